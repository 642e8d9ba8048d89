#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <vector>

#include "audio/CAudioMpegFile.h"
#include "cli/Cli.h"
#include "cli/Commands.h"
#include "convert/CGaplessReader.h"
#include "platform/FileOps.h"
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
constexpr std::uint64_t kMaxRiffData = 0xFFFFFFFFu - 36;

void put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// The canonical 44-byte header of a 16-bit PCM WAVE file. A data size beyond what RIFF can
// state is written as the largest it can.
void waveHeader(unsigned char header[kWaveHeaderSize], std::uint32_t rate, unsigned channels, std::uint64_t dataBytes)
{
    auto data = static_cast<std::uint32_t>(std::min(dataBytes, kMaxRiffData));
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, 36 + data);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);   // PCM
    put16(header + 22, channels);
    put32(header + 24, rate);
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
        context.err << formatText(62002, options.file) << '\n';
        return kExitRefused;
    case PathKind::RegularFile:
        break;
    default:
        context.err << formatText(62003, options.file) << '\n';
        return kExitRefused;
    }

    CAudioMpegFile file;
    file.SetFileName(options.file);
    if (!file.initRead()) {
        context.err << formatText(62101, options.file) << '\n';
        return kExitAttention;
    }
    const std::uint32_t rate = file.GetSampleRate();
    const unsigned channels = file.GetChannels();

    std::ofstream fileOut;
    std::ostream* out = &context.out;
    if (!options.output.empty()) {
        fileOut.open(options.output, std::ios::binary | std::ios::trunc);
        if (!fileOut) {
            context.err << formatText(62102, options.output, systemErrorText(errno)) << '\n';
            return kExitRefused;
        }
        out = &fileOut;
    }

    // A WAVE header states the data size first: to a file it is written afterwards, to a
    // stream that cannot go back the whole PCM is held until the end.
    const bool holdAll = options.wav && options.output.empty();
    std::vector<char> held;
    unsigned char header[kWaveHeaderSize];
    if (options.wav && !holdAll) {
        waveHeader(header, rate, channels, 0);
        out->write(reinterpret_cast<const char*>(header), kWaveHeaderSize);
    }

    std::vector<char> block(32768);
    std::uint64_t total = 0;
    CGaplessReader reader(file, !options.noGapless);
    reader.Begin();
    for (;;) {
        long got = reader.Read(block.data(), static_cast<long>(block.size()));
        if (got > 0) {
            if (holdAll)
                held.insert(held.end(), block.begin(), block.begin() + got);
            else
                out->write(block.data(), got);
            total += static_cast<std::uint64_t>(got);
        }
        if (got < static_cast<long>(block.size()) || !*out)
            break;
    }
    file.exitRead();

    if (options.wav) {
        waveHeader(header, rate, channels, total);
        if (holdAll) {
            out->write(reinterpret_cast<const char*>(header), kWaveHeaderSize);
            out->write(held.data(), static_cast<std::streamsize>(held.size()));
        } else {
            out->seekp(0);
            out->write(reinterpret_cast<const char*>(header), kWaveHeaderSize);
        }
    }
    out->flush();
    if (!*out) {
        const std::string& target = options.output.empty() ? std::string("-") : options.output;
        context.err << formatText(62102, target, systemErrorText(errno ? errno : EIO)) << '\n';
        return kExitRefused;
    }
    return kExitOk;
}

}  // namespace

CLI::App* addDecodeCommand(CLI::App& app, CommandContext& context)
{
    CLI::App* command = app.add_subcommand("decode", loadString(62103));
    auto options = std::make_shared<DecodeOptions>();
    command->add_option("FILE", options->file, loadString(62107))->required();
    command->add_option("-o,--output", options->output, loadString(62105));
    command->add_flag("--wav", options->wav, loadString(62106));
    command->add_flag("--no-gapless", options->noGapless, loadString(63100));
    command->callback([options, &context] { context.exitCode = runDecode(*options, context); });
    return command;
}

}  // namespace trackmend::cli
