/*
 * Parses an MPEG audio frame down to its Huffman or sample codes and reports the first kind of
 * damage found, without producing sound. The layer bits send a frame to the Layer III path or to
 * the shared Layer I/II path, and both use the same CRC test. The Layer III path keeps state
 * between calls: a bit reservoir and a running count of the main data bytes put into it, which is
 * why frames must arrive in stream order. The Layer I/II path needs only the frame itself.
 */
#include "check/DeepFrameCheck.h"

#include <algorithm>
#include <cstring>

#include "mpeg/MP3_BitReservoir.h"
#include "mpeg/MP3_Crc16.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Layer2Tables.h"
#include "mpeg/MP3_Layer3Tables.h"
#include "mpeg/MP3_ScaleFactors.h"
#include "mpeg/MP3_SideInfo.h"
#include "mpeg/MP3_Layer3DataCheck.h"
#include "mpeg/MP3_Subband.h"

namespace layer3 = trackmend::mpeg::layer3;

namespace trackmend {

namespace {

// Bits of a frame, most significant first; reads past the frame give zeros and are seen
// by the caller through position().
class FrameBits {
public:
    FrameBits(const unsigned char* bytes, std::size_t length, std::size_t bit) : m_bytes(bytes), m_length(length), m_pos(bit) {}
    unsigned get(unsigned n)
    {
        // Past the end the position still advances although the bits are zeros, so a parser can
        // run to its end and compare positions once instead of testing each read.
        unsigned value = 0;
        for (unsigned i = 0; i < n; ++i, ++m_pos) {
            const std::size_t byte = m_pos >> 3;
            const unsigned bit = byte < m_length ? (m_bytes[byte] >> (7 - (m_pos & 7))) & 1u : 0u;
            value = value << 1 | bit;
        }
        return value;
    }
    std::size_t position() const { return m_pos; }

private:
    const unsigned char* m_bytes;
    std::size_t m_length;
    std::size_t m_pos;
};

std::uint32_t headerWord(const unsigned char* frame)
{
    return static_cast<std::uint32_t>(frame[0]) << 24 | static_cast<std::uint32_t>(frame[1]) << 16 |
           static_cast<std::uint32_t>(frame[2]) << 8 | frame[3];
}

}  // namespace

bool frameCrcMatches(const unsigned char* frame, std::size_t length, std::size_t endBit)
{
    // The stored checksum occupies bytes 4 and 5, so a shorter frame cannot carry one, and a range
    // that ends beyond the frame counts as a mismatch.
    if (length < 6 || endBit > 8 * length)
        return false;
    MP3_Crc16 crc;
    crc.add_bits(static_cast<std::uint32_t>(frame[2]) << 8 | frame[3], 16);
    // Bit 48 is the first one behind the four header bytes and the two checksum bytes, which are
    // not part of their own sum.
    std::size_t bit = 48;
    for (; bit + 8 <= endBit && (bit & 7) == 0; bit += 8)
        crc.add_bits(frame[bit >> 3], 8);
    // At most seven bits remain here. With endBit 61, the loop above takes bits 48 to 55 as a
    // byte, and the last five go in through FrameBits.
    if (bit < endBit) {
        FrameBits rest(frame, length, bit);
        while (rest.position() < endBit) {
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(16, endBit - rest.position()));
            crc.add_bits(rest.get(n), n);
        }
    }
    const std::uint16_t stored = static_cast<std::uint16_t>(frame[4] << 8 | frame[5]);
    return crc.checksum() == stored;
}

DeepFrameCheck::DeepFrameCheck() : m_reservoir(std::make_unique<MP3_BitReservoir>()) {}

// Defined here because the header only forward-declares MP3_BitReservoir, and unique_ptr needs the
// complete type to delete it.
DeepFrameCheck::~DeepFrameCheck() = default;

bool DeepFrameCheck::check(const unsigned char* frame, std::size_t length, Finding& finding)
{
    const unsigned layerCode = (frame[1] >> 1) & 3;
    if (layerCode == 1)
        return checkLayer3(frame, length, finding);
    return checkLayer12(frame, length, finding);
}

bool DeepFrameCheck::checkLayer3(const unsigned char* frame, std::size_t length, Finding& finding)
{
    const bool mpeg1 = (frame[1] & 0x08) != 0;
    const bool isProtected = (frame[1] & 1) == 0;
    const unsigned mode = frame[3] >> 6;
    const unsigned modeExtension = (frame[3] >> 4) & 3;
    const unsigned channels = mode == 3 ? 1 : 2;
    const unsigned sideBytes = MP3_SideInfo::byte_count(mpeg1, channels);
    const std::size_t sideStart = isProtected ? 6 : 4;
    // Nothing has entered the reservoir yet at this return, so such a frame adds no bytes to
    // m_frameStart either.
    if (length < sideStart + sideBytes) {
        finding = {ProblemKind::BadFrame, ProblemDetail::SideInfo, 0};
        return false;
    }
    // In Layer III the checksum covers the header's last 16 bits and the whole side information,
    // but no main data.
    const bool crcOk = !isProtected || frameCrcMatches(frame, length, 8 * (sideStart + sideBytes));

    MP3_SideInfo side;
    const bool sideOk = side.read(frame + sideStart, mpeg1, channels);
    const std::size_t mainStart = sideStart + sideBytes;
    const int mainBytes = static_cast<int>(length - mainStart);
    // The main data go into the reservoir before any verdict below is returned. A later frame may
    // reach back into them even when this one is damaged, and skipping them would shift each
    // following start position.
    for (int i = 0; i < mainBytes; ++i)
        m_reservoir->put_byte(frame[mainStart + static_cast<std::size_t>(i)]);
    const std::int64_t frameStart = m_frameStart;
    m_frameStart += mainBytes;

    if (!crcOk) {
        finding = {ProblemKind::CrcMismatch, ProblemDetail::None, 0};
        return false;
    }
    if (!sideOk) {
        finding = {ProblemKind::BadFrame, ProblemDetail::SideInfo, 0};
        return false;
    }
    // The frame's main data begin main_data_begin bytes before its own: those bytes must
    // have come with earlier frames.
    const std::int64_t begin = side.main_data_begin;
    // With 400 bytes gathered before this frame and a main_data_begin of 511, 111 bytes are
    // missing and become the finding's value. This is how a stream cut out of a longer one shows
    // at its start.
    if (begin > frameStart) {
        finding = {ProblemKind::MissingMainData, ProblemDetail::None, begin - frameStart};
        return false;
    }
    const unsigned granules = mpeg1 ? 2 : 1;
    std::uint32_t claimed = 0;
    for (unsigned g = 0; g < granules; ++g)
        for (unsigned c = 0; c < channels; ++c)
            claimed += side.ch[c].gr[g].part2_3_length;
    // The granules together may not claim more bits than the bytes reached back for plus this
    // frame's own. With begin 100 and 300 own bytes the limit is 3200 bits.
    if (claimed > 8 * static_cast<std::uint64_t>(begin + mainBytes)) {
        finding = {ProblemKind::BadFrame, ProblemDetail::MainDataOverrun, 0};
        return false;
    }

    // The reservoir reads from the frame's first main data byte on.
    const auto startByte = static_cast<std::int32_t>((frameStart - begin) % MP3_BitReservoir::kSize);
    // Positions in the reservoir wrap at kSize while m_frameStart counts on, hence the remainder.
    // Setting the position for each frame also drops stuffing bits or a bad end left by the frame
    // before.
    m_reservoir->set_bits_read(8 * startByte);

    const unsigned sampleFrequency = (frame[2] >> 2) & 3;
    // The table holds the three LSF rates first and the MPEG-1 rates from index 3, so MPEG-1 with
    // frequency code 1 uses entry 4. The min keeps the reserved code 3 from indexing past its
    // group.
    const layer3::BandBounds& bands = layer3::kBandBounds[std::min(sampleFrequency, 2u) + (mpeg1 ? 3 : 0)];
    // Declared outside the granule loop because the second MPEG-1 granule may reuse scale factors
    // of the first, as its scfsi bits say.
    MP3_ScaleFactors scaleFactors[2];
    for (unsigned g = 0; g < granules; ++g) {
        for (unsigned c = 0; c < channels; ++c) {
            MP3_GranuleInfo& gi = side.ch[c].gr[g];
            const std::int32_t part2Start = m_reservoir->bits_read();
            if (mpeg1) {
                read_scalefactors_mpeg1(*m_reservoir, gi, side.ch[c].scfsi, g, scaleFactors[c]);
            } else {
                const bool intensityRight = c == 1 && (modeExtension == 1 || modeExtension == 3);
                read_scalefactors_lsf(*m_reservoir, gi, intensityRight, scaleFactors[c]);
            }
            // part2_3_length counts scale factors and Huffman data together, so scale factors
            // alone must not use more than that.
            if (m_reservoir->bits_read() - part2Start > static_cast<std::int32_t>(gi.part2_3_length)) {
                finding = {ProblemKind::BadFrame, ProblemDetail::ScaleFactors, 0};
                return false;
            }
            // Takes part2Start, not the current position, because the granule's length is measured
            // from its scale factors. The position it leaves is where the next channel's
            // part2Start is taken.
            const MP3_SpectrumFault fault = check_spectrum(*m_reservoir, gi, part2Start, bands.long_bounds);
            if (fault != MP3_SpectrumFault::none) {
                finding = {ProblemKind::BadFrame, ProblemDetail::Huffman, 0};
                return false;
            }
        }
    }
    return true;
}

bool DeepFrameCheck::checkLayer12(const unsigned char* frame, std::size_t length, Finding& finding)
{
    MP3_Header header;
    header.decode(headerWord(frame));
    const int layer = header.layer();
    const bool isProtected = header.protection_bit() == 0;
    // The arrays below have 32 rows, so the count is capped before it is used as a loop limit.
    const unsigned subbands = std::min(header.number_of_subbands(), 32u);
    const bool mono = header.mode() == MP3_Header::single_channel;
    const unsigned channels = mono ? 1 : 2;
    // From this subband on, joint stereo sends one allocation and one set of samples for both
    // channels. Mono and the other stereo modes have no such part, so the bound equals the subband
    // count.
    const unsigned bound = mono ? subbands
                           : header.mode() == MP3_Header::joint_stereo ? std::min(header.intensity_stereo_bound(), subbands)
                                                                        : subbands;
    FrameBits bits(frame, length, isProtected ? 48 : 32);
    const std::size_t frameBits = 8 * length;

    // Allocation per subband and channel (beyond the bound one for both channels).
    int allocation[32][2] = {};
    const MP3_Layer2Class* quantiser[32][2] = {};
    bool forbidden = false;
    const MP3_Layer2AllocTable* table = layer == 2 ? &layer2_alloc_table(header) : nullptr;
    for (unsigned sb = 0; sb < subbands; ++sb) {
        const unsigned coded = sb < bound ? channels : 1;
        for (unsigned c = 0; c < coded; ++c) {
            if (layer == 1) {
                allocation[sb][c] = static_cast<int>(bits.get(4));
                // Code 15 is forbidden in Layer I. It is only noted here so that a checksum
                // mismatch, tested further down, is reported first.
                if (allocation[sb][c] == 15)
                    forbidden = true;
            } else {
                const unsigned row = sb < table->sblimit ? sb : table->sblimit - 1;
                const MP3_Layer2AllocRow& alloc = table->rows[row];
                allocation[sb][c] = static_cast<int>(bits.get(static_cast<unsigned>(alloc.nbal)));
                const int cls = alloc.class_of_code[allocation[sb][c]];
                quantiser[sb][c] = cls >= 0 ? &kLayer2Classes[cls] : nullptr;
                // A code without a quantiser class means no samples. Zeroing the allocation lets
                // the loops below test that one value before they dereference the quantiser.
                if (quantiser[sb][c] == nullptr)
                    allocation[sb][c] = 0;
            }
        }
        if (coded == 1 && channels == 2) {
            // Scale factors stay separate for each channel even where samples are shared, so the
            // second channel needs the allocation too.
            allocation[sb][1] = allocation[sb][0];
            quantiser[sb][1] = quantiser[sb][0];
        }
    }
    int scfsi[32][2] = {};
    if (layer == 2)
        for (unsigned sb = 0; sb < subbands; ++sb)
            for (unsigned c = 0; c < channels; ++c)
                if (allocation[sb][c] != 0)
                    scfsi[sb][c] = static_cast<int>(bits.get(2));
    // This must stay ahead of the scale factor reads: the checksum covers the bits up to the
    // current position, which here is the end of the allocation and, for Layer II, of the scfsi
    // codes.
    if (isProtected && !frameCrcMatches(frame, length, bits.position())) {
        finding = {ProblemKind::CrcMismatch, ProblemDetail::None, 0};
        return false;
    }
    if (forbidden) {
        finding = {ProblemKind::BadFrame, ProblemDetail::Allocation, 0};
        return false;
    }
    bool badScaleFactor = false;
    for (unsigned sb = 0; sb < subbands; ++sb)
        for (unsigned c = 0; c < channels; ++c) {
            if (allocation[sb][c] == 0)
                continue;
            // Number of scale factors sent for the three parts of a Layer II frame, by scfsi: 0
            // sends three, 1 and 3 send two, 2 sends one for all parts.
            static constexpr unsigned kScaleFactorCount[4] = {3, 2, 1, 2};
            const unsigned count = layer == 1 ? 1 : kScaleFactorCount[scfsi[sb][c]];
            for (unsigned k = 0; k < count; ++k)
                if (bits.get(6) == 63)
                    badScaleFactor = true;
        }
    if (badScaleFactor) {
        finding = {ProblemKind::BadFrame, ProblemDetail::ScaleFactorIndex, 0};
        return false;
    }
    // Samples: Layer I 12 per subband, Layer II 12 granules of three.
    bool badCode = false;
    const unsigned rounds = 12;
    for (unsigned round = 0; round < rounds; ++round)
        for (unsigned sb = 0; sb < subbands; ++sb) {
            const unsigned coded = sb < bound ? channels : 1;
            for (unsigned c = 0; c < coded; ++c) {
                if (allocation[sb][c] == 0)
                    continue;
                if (layer == 1) {
                    bits.get(static_cast<unsigned>(allocation[sb][c] + 1));
                    continue;
                }
                const MP3_Layer2Class& q = *quantiser[sb][c];
                if (q.grouped) {
                    const unsigned code = bits.get(static_cast<unsigned>(q.bits));
                    // A grouped code packs three samples as digits in base `levels`. With 3 levels
                    // there are 27 combinations, so the 5-bit codes 27 to 31 are invalid.
                    if (code >= static_cast<unsigned>(q.levels * q.levels * q.levels))
                        badCode = true;
                } else {
                    bits.get(static_cast<unsigned>(3 * q.bits));
                }
            }
        }
    // An allocation that asks for more bits than the frame has shows only now, as a position
    // beyond its end.
    if (bits.position() > frameBits) {
        finding = {ProblemKind::BadFrame, ProblemDetail::Allocation, 0};
        return false;
    }
    if (badCode) {
        finding = {ProblemKind::BadFrame, ProblemDetail::SampleCode, 0};
        return false;
    }
    return true;
}

}  // namespace trackmend
