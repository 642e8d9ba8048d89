// The "Xing" / "Info" header that encoders put into the first frame of a stream: frame
// count, byte count, seek table and quality.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace trackmend::mpeg {

struct VbrHeader {
    static constexpr int kFramesFlag = 1;
    static constexpr int kBytesFlag = 2;
    static constexpr int kTocFlag = 4;
    static constexpr int kScaleFlag = 8;

    int id = 0;               // the frame's ID bit (1 = MPEG-1)
    int sampleRate = 0;       // 44100, 48000, 32000 or 99999, halved for MPEG-2 LSF
    int flags = 0;
    int frames = 0;
    int bytes = 0;
    std::array<unsigned char, 100> toc{};
    int vbrScale = -1;        // -1 when absent
    bool isInfo = false;      // written as "Info" (constant bit rate)

    bool hasFrames() const { return (flags & kFramesFlag) != 0; }
    bool hasToc() const { return (flags & kTocFlag) != 0; }
};

// Offset of the tag from the frame's first header byte: 36, 21 or 13 by version and mode.
std::size_t vbrHeaderOffset(const unsigned char frameHeader[4]);

// Parses the header from the bytes of a frame (header included); nullopt when the frame
// carries none or the bytes end before its fields.
std::optional<VbrHeader> parseVbrHeader(const unsigned char* frame, std::size_t length);

}  // namespace trackmend::mpeg
