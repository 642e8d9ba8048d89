// Frames that decode to silence and keep a stream's timing: what repair puts where frames
// were lost or cannot be decoded. A silent frame has the header it replaces (or one of the
// stream's), decodes without error, and takes nothing from the frames around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trackmend::mpeg {

// Bytes of a whole frame (header included) whose header word is `header`; 0 for a header
// whose size cannot be computed (free format, forbidden bit rate, reserved fields).
std::size_t frameLengthOf(std::uint32_t header);

// Makes the frame at `frame` (`length` bytes, its header first) silent in place:
// - Layer III: the side information all zero (main_data_begin 0, every part2_3_length 0, no
//   scale factors, no Huffman data); the main-data bytes behind it are left as they are, so
//   that later frames whose main_data_begin reaches back into them decode as before;
// - Layers I and II: every allocation 0 and the rest of the frame zero.
// A protected frame gets the CRC word that its new contents call for. False, with nothing
// changed, when the header is not one of a frame of this length.
bool silenceFrame(unsigned char* frame, std::size_t length);

// A new silent frame with this header word (its CRC bit, bit rate and padding as given);
// the main-data bytes are zero. Empty when the header's size cannot be computed.
std::vector<unsigned char> makeSilentFrame(std::uint32_t header);

// The header word of a frame like `model` but with another bit-rate index and padding bit
// (the CRC bit, mode and the rest kept).
std::uint32_t withBitrate(std::uint32_t model, int bitrateIndex, bool padding);

}  // namespace trackmend::mpeg
