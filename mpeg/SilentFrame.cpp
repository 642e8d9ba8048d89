/*
 * Turns MPEG audio frames silent in place, or builds silent ones from a header word alone. Every
 * path first derives the frame length from the header, and a length of 0 means the header is
 * unusable. Silencing then zeroes the allocations or side information, so that the decoder finds
 * nothing to decode, and recomputes the CRC if the frame carries one. A new frame is a zeroed
 * buffer with its header written in, passed through the same silencing step.
 */
#include "mpeg/SilentFrame.h"

#include <algorithm>
#include <cstring>

#include "mpeg/MP3_Crc16.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Layer2Tables.h"
#include "mpeg/MP3_SideInfo.h"
#include "mpeg/MP3_Subband.h"

namespace trackmend::mpeg {

namespace {

std::uint32_t bigEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// Besides the 11 sync bits, this rejects the reserved layer, bitrate index 0 (free format, whose
// length the header does not give), index 15 and the reserved sample rate index.
bool plausible(std::uint32_t header)
{
    return (header >> 21) == 0x7FF && ((header >> 17) & 3) != 0 && ((header >> 12) & 15) != 0 &&
           ((header >> 12) & 15) != 15 && ((header >> 10) & 3) != 3;
}

// Bits that follow the header (and CRC word) and are covered by the frame's CRC: the side
// information of Layer III, the allocations of Layers I and II (with every allocation 0
// there is no selection information and no scale factor).
unsigned protectedBits(const MP3_Header& header)
{
    const bool twoChannels = header.mode() != MP3_Header::single_channel;
    if (header.layer() == 3)
        return 8 * MP3_SideInfo::byte_count(header.version() == 1, twoChannels ? 2 : 1);
    const unsigned subbands = std::min(header.number_of_subbands(), 32u);
    const unsigned bound = header.mode() == MP3_Header::joint_stereo ? header.intensity_stereo_bound() : subbands;
    if (header.layer() == 1)
        return twoChannels ? bound * 8 + (subbands - bound) * 4 : subbands * 4;
    const MP3_Layer2AllocTable& table = layer2_alloc_table(header);
    unsigned bits = 0;
    for (unsigned sb = 0; sb < subbands; ++sb) {
        unsigned row = std::min(sb, table.sblimit - 1);
        unsigned nbal = static_cast<unsigned>(table.rows[row].nbal);
        bits += nbal * (twoChannels && sb < bound ? 2 : 1);
    }
    return bits;
}

}  // namespace

std::size_t frameLengthOf(std::uint32_t word)
{
    if (!plausible(word))
        return 0;
    MP3_Header header;
    header.decode(word);
    // framesize() leaves out the 4 header bytes, so they are added here.
    return header.framesize() > 0 ? static_cast<std::size_t>(header.framesize()) + 4 : 0;
}

// All checks come before the first write, so a false return leaves the frame untouched.
bool silenceFrame(unsigned char* frame, std::size_t length)
{
    if (length < 4)
        return false;
    const std::uint32_t word = bigEndian32(frame);
    if (frameLengthOf(word) != length)
        return false;
    MP3_Header header;
    header.decode(word);
    const bool isProtected = header.protection_bit() == 0;
    const std::size_t body = 4 + (isProtected ? 2 : 0);
    const unsigned bits = protectedBits(header);
    if (body + (bits + 7) / 8 > length)
        return false;
    // In Layer III only the side information is cleared: the bytes behind it can be main data of
    // later frames, reached through the bit reservoir.
    if (header.layer() == 3)
        std::memset(frame + body, 0, bits / 8);
    else
        std::memset(frame + body, 0, length - body);
    if (isProtected) {
        MP3_Crc16 crc;
        // The CRC covers the header's low 16 bits, then the protected bits, all zero by now.
        crc.add_bits(word, 16);
        for (unsigned left = bits; left > 0;) {
            unsigned n = std::min(left, 32u);
            crc.add_bits(0, n);
            left -= n;
        }
        std::uint16_t sum = crc.checksum();
        frame[4] = static_cast<unsigned char>(sum >> 8);
        frame[5] = static_cast<unsigned char>(sum & 0xFF);
    }
    return true;
}

std::vector<unsigned char> makeSilentFrame(std::uint32_t header)
{
    std::size_t length = frameLengthOf(header);
    if (length == 0)
        return {};
    std::vector<unsigned char> frame(length, 0);
    frame[0] = static_cast<unsigned char>(header >> 24);
    frame[1] = static_cast<unsigned char>(header >> 16);
    frame[2] = static_cast<unsigned char>(header >> 8);
    frame[3] = static_cast<unsigned char>(header);
    if (!silenceFrame(frame.data(), frame.size()))
        return {};
    return frame;
}

// Index 9 with padding sets 0x9200; the other header bits stay as in the model.
std::uint32_t withBitrate(std::uint32_t model, int bitrateIndex, bool padding)
{
    std::uint32_t word = model & ~(0xFu << 12) & ~(1u << 9);
    return word | (static_cast<std::uint32_t>(bitrateIndex & 15) << 12) | (padding ? 1u << 9 : 0u);
}

}  // namespace trackmend::mpeg
