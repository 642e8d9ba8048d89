#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <memory>
#include <ostream>
#include <vector>

#include "audio/CAudioMpegFile.h"
#include "cli/Cli.h"
#include "cli/Commands.h"
#include "platform/Signals.h"
#include "convert/CGaplessReader.h"
#include "platform/DisplayText.h"
#include "platform/FileOps.h"
#include "platform/PrivateFile.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

namespace {

struct DecodeOptions {
    std::string file;
    std::string output;
    bool wav = false;
    bool noGapless = false;
};

constexpr std::size_t kWaveHeaderSize = 44;
// The RIFF size field holds 36 + data in 32 bits, so the data may be at most 4294967295 - 36 =
// 4294967259 bytes. With one byte more the sum in waveHeader would wrap to 0.
constexpr std::uint64_t kMaxRiffData = 0xFFFFFFFFu - 36;

void put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put32(unsigned char* p, std::uint32_t v)
{
    // Lowest byte first, as RIFF wants it whatever the host's byte order: 44100 (0xAC44) gives 44
    // AC 00 00.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// The canonical 44-byte header of a 16-bit PCM WAVE file. A data size beyond what RIFF can
// state is written as the largest it can.
void waveHeader(unsigned char header[kWaveHeaderSize], std::uint32_t rate, unsigned channels, std::uint64_t dataBytes)
{
    auto data = static_cast<std::uint32_t>(std::min(dataBytes, kMaxRiffData));
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 bytes of header, plus the data.
    put32(header + 4, 36 + data);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);   // PCM
    put16(header + 22, channels);
    put32(header + 24, rate);
    // Two bytes per sample and channel: 44100 Hz stereo gives 176400 bytes a second, and a block
    // size of 4 below.
    put32(header + 28, rate * channels * 2);
    put16(header + 32, channels * 2);
    put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, data);
}

int runDecode(const DecodeOptions& options, CommandContext& context)
{
    switch (pathKind(options.file)) {
    case PathKind::Missing:
        context.err << displayText(formatText(62002, options.file)) << '\n';
        return kExitRefused;
    case PathKind::RegularFile:
        break;
    default:
        context.err << displayText(formatText(62003, options.file)) << '\n';
        return kExitRefused;
    }

    installInterruptHandler();
    setCleanupOnSecondInterrupt(removeLivePrivateFiles);
    CAudioMpegFile file;
    file.SetFileName(options.file);
    // The first Ctrl-C also ends a search for frames across a large hole.
    file.SetStopCheck([] { return interruptCount() > 0; });
    if (!file.initRead()) {
        if (file.WasStopped() || interruptCount() > 0)
            return kExitInterrupted;
        context.err << displayText(formatText(62101, options.file)) << '\n';
        return kExitAttention;
    }
    const std::uint32_t rate = file.GetSampleRate();
    const unsigned channels = file.GetChannels();

    // The output is written under a private name and renamed into place when complete: an
    // earlier file of that name stays as it was until then, and a link there is replaced,
    // never followed. An output that is the input itself (also through a link) is refused.
    std::optional<PrivateFile> fileOut;
    if (!options.output.empty()) {
        if (sameFile(options.file, options.output)) {
            context.err << "trackmend-cli: " << displayText(formatText(62703, options.output)) << '\n';
            return kExitRefused;
        }
        int error = 0;
        fileOut = PrivateFile::create(options.output, &error);
        if (!fileOut) {
            context.err << displayText(formatText(62102, options.output, systemErrorText(error))) << '\n';
            return kExitRefused;
        }
    }
    int writeError = 0;
    auto put = [&](const void* data, std::size_t length) {
        if (writeError != 0)
            return;
        if (fileOut) {
            writeError = writeAll(fileOut->descriptor(), data, length);
        } else {
            context.out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
            if (!context.out)
                writeError = errno != 0 ? errno : EIO;
        }
    };

    // A WAVE header states the data size first: to a file it is written afterwards, to a
    // stream that cannot go back the whole PCM is held until the end.
    const bool holdAll = options.wav && !fileOut;
    std::vector<char> held;
    unsigned char header[kWaveHeaderSize];
    if (options.wav && !holdAll) {
        waveHeader(header, rate, channels, 0);
        put(header, kWaveHeaderSize);
    }

    std::vector<char> block(32768);
    std::uint64_t total = 0;
    bool interrupted = false;
    CGaplessReader reader(file, !options.noGapless);
    reader.Begin();
    for (;;) {
        long got = reader.Read(block.data(), static_cast<long>(block.size()));
        if (got > 0) {
            if (holdAll)
                held.insert(held.end(), block.begin(), block.begin() + got);
            else
                put(block.data(), static_cast<std::size_t>(got));
            total += static_cast<std::uint64_t>(got);
        }
        if (interruptCount() > 0) {
            interrupted = true;
            break;
        }
        if (got < static_cast<long>(block.size()) || writeError != 0)
            break;
    }
    file.exitRead();
    if (interrupted)
        return kExitInterrupted;   // the private file goes with its object

    if (options.wav) {
        waveHeader(header, rate, channels, total);
        if (holdAll) {
            put(header, kWaveHeaderSize);
            put(held.data(), held.size());
        } else if (writeError == 0 && ::pwrite(fileOut->descriptor(), header, kWaveHeaderSize, 0) !=
                                          static_cast<ssize_t>(kWaveHeaderSize)) {
            writeError = errno != 0 ? errno : EIO;
        }
    }
    if (fileOut && writeError == 0)
        writeError = fileOut->commit(PrivateFile::Placement::Replace);
    if (!fileOut) {
        context.out.flush();
        if (!context.out && writeError == 0)
            writeError = errno != 0 ? errno : EIO;
    }
    if (writeError != 0) {
        const std::string& target = options.output.empty() ? std::string("-") : options.output;
        context.err << displayText(formatText(62102, target, placementErrorText(writeError))) << '\n';
        // A full disk is the end for lack of space, whatever else went wrong is refused.
        return isLackOfSpace(writeError) ? kExitNoSpace : kExitRefused;
    }
    return kExitOk;
}

}  // namespace

CLI::App* addDecodeCommand(CLI::App& app, CommandContext& context, bool named)
{
    CLI::App* command = app.add_subcommand("decode", loadString(62103));
    if (!named)
        return command;
    auto options = std::make_shared<DecodeOptions>();
    command->add_option("FILE", options->file, loadString(62107))->required();
    command->add_option("-o,--output", options->output, loadString(62105));
    command->add_flag("--wav", options->wav, loadString(62106));
    command->add_flag("--no-gapless", options->noGapless, loadString(63100));
    command->callback([options, &context] { context.exitCode = runDecode(*options, context); });
    return command;
}

}  // namespace trackmend::cli
