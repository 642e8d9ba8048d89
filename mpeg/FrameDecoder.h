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
    // yielded. A frame that cannot be decoded (a Layer I or II frame failing its CRC, a Layer
    // III frame with invalid side information or whose main data are not there) yields
    // silence of its length, as the file reader gives it. Nothing comes from a header that
    // is not one of a frame of this length, nor from the first frames of a stream cut out of
    // a longer one, whose main data no frame before them brought.
    std::vector<std::int16_t> decode(const unsigned char* frame, std::size_t length);
    // Whether the last frame was decoded from its own data (not silence in its place).
    bool decoded() const { return m_decoded; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_decoded = false;
};

}  // namespace trackmend::mpeg
