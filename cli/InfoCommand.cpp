#include <memory>
#include <ostream>
#include <vector>

#include "audio/CAudioMpegFile.h"
#include "cli/Cli.h"
#include "cli/Commands.h"
#include "mpeg/MP3_Header.h"
#include "platform/DisplayText.h"
#include "platform/FileOps.h"
#include "platform/Signals.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

namespace {

const char* orEmpty(const char* text)
{
    return text ? text : "";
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
        out << "path: " << displayText(path) << '\n';
        const MP3_Header* header = valid ? file.GetStreamHeader() : nullptr;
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
            << "length_ms: " << file.GetLength() << '\n'
            << "frames: " << file.GetFrameCount() << '\n'
            << "title: " << displayText(file.GetTitle()) << '\n'
            << "artist: " << displayText(file.GetArtist()) << "\n\n";
    }
    out.flush();
    return interruptCount() > 0 ? kExitInterrupted : status;
}

}  // namespace

CLI::App* addInfoCommand(CLI::App& app, CommandContext& context)
{
    CLI::App* command = app.add_subcommand("info", loadString(62104));
    auto files = std::make_shared<std::vector<std::string>>();
    command->add_option("FILE", *files, loadString(62108))->required();
    command->callback([files, &context] { context.exitCode = runInfo(*files, context); });
    return command;
}

}  // namespace trackmend::cli
