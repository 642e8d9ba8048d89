// Shared by the compliance-stream tests: a stream decoded through the MPEG audio file
// reader, its reference PCM, and their difference at the best alignment by whole frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trackmend::test {

struct DecodedStream {
    std::vector<std::int16_t> pcm;
    unsigned channels = 0;
    unsigned samplesPerFrame = 0;
    std::size_t frameSamples() const { return std::size_t(samplesPerFrame) * channels; }
};

// Everything CAudioMpegFile::Read delivers, in 32768-byte requests.
DecodedStream decodeThroughReader(const std::string& path);
// Raw signed 16-bit little-endian samples.
std::vector<std::int16_t> readReferencePcm(const std::string& path);
// Frame headers the decoder's bitstream finds.
std::size_t countFrameHeaders(const std::string& path);

struct Difference {
    double rms = 1e9;
    int max = 1 << 30;
    long shiftFrames = 0;      // > 0: ours starts later by that many frames
    std::size_t compared = 0;
};

// The alignment by up to `maxShift` whole frames either way with the lowest RMS, on the
// common length.
Difference bestAlignment(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& reference,
                         std::size_t frameSamples, long maxShift);

}  // namespace trackmend::test
