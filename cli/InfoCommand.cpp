#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "audio/CAudioMpegFile.h"
#include "cli/Cli.h"
#include "cli/Commands.h"
#include "mpeg/FirstFrame.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"
#include "platform/DisplayText.h"
#include "platform/FileOps.h"
#include "platform/Signals.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

namespace {

const char* orEmpty(const char* text)
{
    // Streaming a null character pointer is undefined, so a missing name becomes an empty value.
    return text ? text : "";
}

// The frames of the stream that decoding takes: from the first frame on, as far as the
// stream's own frames go (frames of another format joined on are not its own); nullopt when
// the first Ctrl-C stopped the walk.
std::optional<int> streamFrames(const std::string& path)
{
    MP3_Ibitstream stream(path);
    stream.set_stop_check([] { return interruptCount() > 0; });
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    int frames = 0;
    for (std::int64_t n = 0; header.read_header(stream, crc); ++n) {
        if (frames < std::numeric_limits<int>::max())
            ++frames;
        // A walk over a long file asks now and then too, not only where it crosses a hole.
        if ((n & 0xFFF) == 0xFFF && interruptCount() > 0)
            return std::nullopt;
    }
    if (stream.stopped() || interruptCount() > 0)
        return std::nullopt;
    return frames;
}

int runInfo(const std::vector<std::string>& files, CommandContext& context)
{
    for (const auto& path : files) {
        PathKind kind = pathKind(path);
        if (kind == PathKind::Missing) {
            context.err << formatText(62002, displayText(path)) << '\n';
            return kExitRefused;
        }
        if (kind != PathKind::RegularFile) {
            context.err << formatText(62003, displayText(path)) << '\n';
            return kExitRefused;
        }
    }

    // The first Ctrl-C ends the search for a file's first frame (which may cross a large
    // hole) and the run: the file at hand and those after it get no lines.
    installInterruptHandler();
    int status = kExitOk;
    std::ostream& out = context.out;
    for (const auto& path : files) {
        if (interruptCount() > 0)
            break;
        CAudioMpegFile file;
        file.SetFileName(path);
        file.SetStopCheck([] { return interruptCount() > 0; });
        const bool valid = file.IsValid();
        if (file.WasStopped() || interruptCount() > 0)
            break;
        const MP3_Header* header = valid ? file.GetStreamHeader() : nullptr;
        // A first frame that counts the audio frames gives frames and length; otherwise they
        // are counted, up to where frames of another format begin (decoding ends there).
        std::uint32_t lengthMs = header ? file.GetLength() : 0;
        int frames = header ? file.GetFrameCount() : 0;
        const trackmend::mpeg::FirstFrame* first = header ? file.GetFirstFrame() : nullptr;
        if (header && !(first && first->frames)) {
            const std::optional<int> counted = streamFrames(path);
            if (!counted)
                break;
            // A first frame that holds a header but no count is no audio either.
            frames = first ? std::max(*counted - 1, 0) : *counted;
            lengthMs = static_cast<std::uint32_t>(std::clamp(static_cast<double>(frames) * header->ms_per_frame(), 0.0,
                                                             4294967295.0));
        }
        out << "path: " << displayText(path) << '\n';
        if (!header) {
            out << "error: " << loadString(62100) << "\n\n";
            status = kExitAttention;
            continue;
        }
        out << "layer: " << orEmpty(header->layer_name()) << '\n'
            << "version: " << orEmpty(header->version_name()) << '\n'
            << "bitrate: " << orEmpty(header->bitrate_name()) << '\n'
            << "frequency: " << orEmpty(header->sample_frequency_name()) << '\n'
            << "mode: " << orEmpty(header->mode_name()) << '\n'
            << "length_ms: " << lengthMs << '\n'
            << "frames: " << frames << '\n'
            << "title: " << displayText(file.GetTitle()) << '\n'
            << "artist: " << displayText(file.GetArtist()) << "\n\n";
    }
    out.flush();
    return interruptCount() > 0 ? kExitInterrupted : status;
}

}  // namespace

CLI::App* addInfoCommand(CLI::App& app, CommandContext& context, bool named)
{
    CLI::App* command = app.add_subcommand("info", loadString(62104));
    if (!named)
        return command;
    auto files = std::make_shared<std::vector<std::string>>();
    command->add_option("FILE", *files, loadString(62108))->required();
    command->callback([files, &context] { context.exitCode = runInfo(*files, context); });
    return command;
}

}  // namespace trackmend::cli
