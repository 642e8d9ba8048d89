// The thorough check of one stream's audio frames: each frame parsed as the decoder parses
// it (CRC-16 of protected frames; Layer III side information, main data, scale factors and
// Huffman data; Layers I and II bit allocation, scale factors and sample codes), without
// requantising or synthesising anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "run/Problem.h"

class MP3_BitReservoir;

namespace trackmend {

class DeepFrameCheck {
public:
    DeepFrameCheck();
    ~DeepFrameCheck();
    DeepFrameCheck(const DeepFrameCheck&) = delete;
    DeepFrameCheck& operator=(const DeepFrameCheck&) = delete;

    struct Finding {
        ProblemKind kind = ProblemKind::BadFrame;
        ProblemDetail detail = ProblemDetail::None;
        std::int64_t value = 0;   // missing-main-data: the bytes the frame reaches back
    };

    // Checks the frame whose `length` bytes (header first) are at `frame`; false with
    // `finding` set when it is damaged. Frames must come in stream order: Layer III main
    // data are carried from frame to frame.
    bool check(const unsigned char* frame, std::size_t length, Finding& finding);

private:
    bool checkLayer3(const unsigned char* frame, std::size_t length, Finding& finding);
    bool checkLayer12(const unsigned char* frame, std::size_t length, Finding& finding);

    std::unique_ptr<MP3_BitReservoir> m_reservoir;
    std::int64_t m_frameStart = 0;   // main data bytes put into the reservoir so far
};

// The CRC-16 of protected frames (generator 0x8005, start 0xFFFF) over the header's last
// 16 bits and the frame's bits from 48 to `endBit`, against the stored word.
bool frameCrcMatches(const unsigned char* frame, std::size_t length, std::size_t endBit);

}  // namespace trackmend
