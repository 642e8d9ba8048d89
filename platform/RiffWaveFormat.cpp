/*
 * Converts wave format descriptions to and from little-endian bytes, and builds the PCM and IMA
 * ADPCM ones with their derived fields. The bytes are assembled one at a time, so neither host
 * byte order nor struct padding matters. The samples-per-block count travels in the extra bytes,
 * where imaAdpcm() puts it and samplesPerBlock() finds it.
 */
#include "platform/RiffWaveFormat.h"

#include <algorithm>

#include "platform/ImaAdpcm.h"

namespace trackmend {

namespace {

std::uint16_t get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Only the low 16 bits are kept, which lets put32 pass the halves of its value, low half first.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

}  // namespace

// The low byte comes first: F9 07 reads as 0x07F9, which is 2041.
std::uint16_t WaveFormat::samplesPerBlock() const
{
    return extra.size() >= 2 ? get16(extra.data()) : 0;
}

// The count of extra bytes is written even when it is 0, so a PCM format takes 18 bytes here, not
// the 16 that fromBytes also accepts.
std::vector<std::uint8_t> WaveFormat::toBytes() const
{
    std::vector<std::uint8_t> out;
    out.reserve(fixedBytes + extra.size());
    put16(out, formatTag);
    put16(out, channels);
    put32(out, samplesPerSecond);
    put32(out, averageBytesPerSecond);
    put16(out, blockAlign);
    put16(out, bitsPerSample);
    put16(out, static_cast<std::uint32_t>(extra.size()));
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::optional<WaveFormat> WaveFormat::fromBytes(const std::uint8_t* bytes, std::size_t length)
{
    if (length < 16)
        return std::nullopt;
    WaveFormat format;
    format.formatTag = get16(bytes);
    format.channels = get16(bytes + 2);
    format.samplesPerSecond = get32(bytes + 4);
    format.averageBytesPerSecond = get32(bytes + 8);
    format.blockAlign = get16(bytes + 12);
    format.bitsPerSample = get16(bytes + 14);
    if (length >= fixedBytes) {
        // Testing the length first keeps the subtraction from wrapping. A 20-byte chunk that
        // claims 22 extra bytes yields 2.
        std::size_t count = std::min<std::size_t>(get16(bytes + 16), length - fixedBytes);
        format.extra.assign(bytes + fixedBytes, bytes + fixedBytes + count);
    }
    return format;
}

// Samples are 16-bit, so a block is one sample for each channel: stereo at 44100 Hz gives blocks
// of 4 bytes and 176400 bytes per second.
WaveFormat WaveFormat::pcm(std::uint16_t channels, std::uint32_t rate)
{
    WaveFormat format;
    format.formatTag = tagPcm;
    format.channels = channels;
    format.samplesPerSecond = rate;
    format.blockAlign = static_cast<std::uint16_t>(channels * 2);
    format.averageBytesPerSecond = rate * format.blockAlign;
    format.bitsPerSample = 16;
    return format;
}

// The block size is the caller's choice and the sample count follows from it. A count of 0 gives
// an average of 0 instead of a division by zero, and the product is taken in 64 bits because a
// large block times a high rate can exceed 32.
WaveFormat WaveFormat::imaAdpcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign)
{
    WaveFormat format;
    format.formatTag = tagImaAdpcm;
    format.channels = channels;
    format.samplesPerSecond = rate;
    format.blockAlign = blockAlign;
    format.bitsPerSample = 4;
    auto samples = static_cast<std::uint16_t>(imaSamplesPerBlock(blockAlign, channels));
    // Truncated as the published format does: 2048 × 44100 / 2041 gives 44251.
    format.averageBytesPerSecond =
        samples == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t(blockAlign) * rate / samples);
    format.extra = {static_cast<std::uint8_t>(samples & 0xFF), static_cast<std::uint8_t>(samples >> 8)};
    return format;
}

WaveFormat uncompressedFormat()
{
    return WaveFormat::pcm(2, 44100);
}

WaveFormat compressedFormat()
{
    return WaveFormat::imaAdpcm(2, 44100, 2048);
}

}  // namespace trackmend
