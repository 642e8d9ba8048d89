// The format block of a WAVE file (the contents of its "fmt " chunk): 18 bytes of
// fields, little-endian, followed by `extra` bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace trackmend {

struct WaveFormat {
    static constexpr std::uint16_t tagPcm = 1;
    static constexpr std::uint16_t tagImaAdpcm = 17;
    static constexpr std::size_t fixedBytes = 18;

    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSecond = 0;
    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::vector<std::uint8_t> extra;   // its count is the 16-bit field at offset 16

    bool operator==(const WaveFormat&) const = default;

    // The 16-bit samples-per-block value that IMA ADPCM keeps in the extra bytes; 0
    // when the extra bytes are too short to hold it.
    std::uint16_t samplesPerBlock() const;

    std::vector<std::uint8_t> toBytes() const;
    // A chunk's contents of at least 16 bytes; a 16-byte chunk has no extra bytes, and
    // a count of extra bytes beyond the chunk is cut to what the chunk holds.
    static std::optional<WaveFormat> fromBytes(const std::uint8_t* bytes, std::size_t length);

    static WaveFormat pcm(std::uint16_t channels, std::uint32_t rate);
    static WaveFormat imaAdpcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign);
};

// The two formats of the conversion options: "1:1" (16-bit PCM, 44100 Hz, stereo)
// and "1:4" (IMA ADPCM, 44100 Hz, stereo, 2048-byte blocks of 2041 samples).
WaveFormat uncompressedFormat();
WaveFormat compressedFormat();

}  // namespace trackmend
