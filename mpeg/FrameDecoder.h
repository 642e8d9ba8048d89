// Decodes a list of whole frames one by one with the system's decoder and hands back each
// frame's PCM on its own: what repair's proof compares between a file and its mended copy.
// The frames are decoded in the order given, as one stream (the bit reservoir, the synthesis
// filters and the Layer III overlap carried from frame to frame), without any sync search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class MP3_Header;
class MP3_Layer3Decoder;
class MP3_PcmFrameBuffer;
class MP3_SynthesisFilter;

namespace trackmend::mpeg {

class FrameDecoder {
public:
    FrameDecoder();
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Decodes the frame (its header first, `length` bytes); the interleaved 16-bit samples it
    // yielded (none for a frame that yields no PCM: a Layer I or II frame failing its CRC, a
    // Layer III frame whose main data are not there, a header that is not one).
    std::vector<std::int16_t> decode(const unsigned char* frame, std::size_t length);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace trackmend::mpeg
