/*
 * Turns the four header bytes of an MPEG audio frame into fields, a payload length and display
 * names. Frame lengths come from tables built at compile time, so decoding a frame is bit shifts
 * plus one lookup. DecodeHeader has the scanner find the next header and does extra work for the
 * frame with index 0, while DecodeLaterFrame takes a header the caller already has. Both go
 * through DecodeFields, which must succeed before FrameLength or the names mean anything.
 */
#include "check/CMp3FrameInfo.h"

#include <algorithm>

#include "check/CMp3FrameScanner.h"
#include "mpeg/MP3_HeaderTables.h"
#include "mpeg/VbrHeader.h"

namespace {

using trackmend::mpeg::kBitratesKbps;
using trackmend::mpeg::kLayerNames;
using trackmend::mpeg::kSampleRateNames;
using trackmend::mpeg::kSampleRatesHz;

// Enough of the first frame to hold a whole "Xing"/"Info" tag: offset, tag, flags, four fields.
constexpr std::size_t kVbrProbeLength = 36 + 8 + 4 + 4 + 100 + 4;

// Whole frame in bytes, header included, with each division rounding down. Layer III with version
// 1 at 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417, or 418 with padding.
constexpr int computeFrameLength(int version, int layer, int bitrateIndex, int sampleRateIndex, int padding)
{
    // Layer 0 has no row in the bit-rate table, so it must not reach the layer - 1 index.
    const int br = layer == 0 ? 0 : static_cast<int>(kBitratesKbps[version][layer - 1][bitrateIndex]) * 1000;
    const int fs = static_cast<int>(kSampleRatesHz[version][sampleRateIndex]);
    switch (layer) {
    case 1:
        return (12 * br / fs + padding) * 4;
    case 3:
        // Padding is added after the halving so that it stays a whole byte: 64 kbit/s at 22050 Hz
        // gives 417 / 2 = 208, padded 209.
        if (version == 0)
            return (144 * br / fs) / 2 + padding;
        return 144 * br / fs + padding;
    default:
        // Layer II, and the reserved layer code, which has no bit rate.
        return 144 * br / fs + padding;
    }
}

// Every frame length by version, layer, bit-rate index, frequency index and padding, so that
// the walk costs no division per frame.
struct FrameLengthTable {
    // The frequency dimension has three entries, so index 3 must be rejected before any lookup.
    int length[2][4][16][3][2];
    constexpr FrameLengthTable() : length{}
    {
        for (int v = 0; v < 2; ++v)
            for (int l = 0; l < 4; ++l)
                for (int b = 0; b < 16; ++b)
                    for (int f = 0; f < 3; ++f)
                        for (int p = 0; p < 2; ++p)
                            length[v][l][b][f][p] = computeFrameLength(v, l, b, f, p);
    }
};
constexpr FrameLengthTable kFrameLengths;

// The index is header bits 9 to 19: padding, frequency, bit rate, protection, layer and version.
// Protection does not change the length, so each length is stored under both of its values.
constexpr std::array<std::int16_t, 2048> payloadLengthsByHeaderBits()
{
    std::array<std::int16_t, 2048> table{};
    for (std::uint32_t bits = 0; bits < 2048; ++bits) {
        const std::uint32_t header = bits << 9;
        const std::uint32_t frequency = (header >> 10) & 3;
        // Entries of the reserved frequency stay 0.
        if (frequency == 3)
            continue;
        // The header codes layers backwards: 3 becomes Layer I, 2 Layer II, 1 Layer III, and the
        // reserved 0 stays 0. A reserved layer therefore stores -4, or -3 with padding.
        const std::uint32_t layer = (4 - ((header >> 17) & 3)) % 4;
        table[bits] = static_cast<std::int16_t>(
            kFrameLengths.length[(header >> 19) & 1][layer][(header >> 12) & 0xF][frequency][(header >> 9) & 1] - 4);
    }
    return table;
}

}  // namespace

constinit const std::array<std::int16_t, 2048> CMp3FrameInfo::s_payloadLengths = payloadLengthsByHeaderBits();

CMp3FrameInfo::CMp3FrameInfo(std::int64_t searchStart, int index) : m_nSearchStart(searchStart), m_nIndex(index)
{
}

// Clears everything a previous frame left, so that one object can serve frame after frame.
void CMp3FrameInfo::Reset(std::int64_t searchStart, int index)
{
    m_nLayer = m_nProtection = m_nBitrateIndex = m_nPadding = 0;
    m_nMode = m_nModeExtension = m_nVersion = m_nSampleRateIndex = 0;
    m_bCopyright = m_bOriginal = 0;
    m_nSearchStart = searchStart;
    m_nIndex = index;
    m_nPayloadLength = 0;
    m_bHeaderDecoded = false;
    m_bUnusableLength = false;
    m_nVbrFrames = 0;
    m_firstFrame.reset();
}



int CMp3FrameInfo::FrameLength() const
{
    return kFrameLengths.length[m_nVersion][m_nLayer][m_nBitrateIndex][m_nSampleRateIndex][m_nPadding];
}

// Returns -1 for the reserved frequency before m_bHeaderDecoded is set; version and frequency
// index are already overwritten then.
int CMp3FrameInfo::DecodeFields(std::uint32_t header)
{
    m_nVersion = (header >> 19) & 1;
    m_nSampleRateIndex = (header >> 10) & 3;
    if (m_nSampleRateIndex == 3)
        return -1;

    m_nProtection = (header >> 16) & 1;
    m_nPadding = (header >> 9) & 1;
    m_nLayer = (4 - ((header >> 17) & 3)) % 4;
    m_nBitrateIndex = (header >> 12) & 0xF;
    m_nMode = (header >> 6) & 3;
    m_nModeExtension = (header >> 4) & 3;
    m_bCopyright = static_cast<unsigned char>((header >> 3) & 1);
    m_bOriginal = static_cast<unsigned char>((header >> 2) & 1);
    m_bHeaderDecoded = true;
    return 1;
}

int CMp3FrameInfo::DecodeLaterFrame(std::int64_t searchStart, int index, std::uint32_t header)
{
    Reset(searchStart, index);
    if (DecodeFields(header) < 0)
        return -1;
    m_nPayloadLength = FrameLength() - 4;
    return 1;
}

// Gives 1 for a decoded header, -1 for the reserved frequency, and 0 when no sync is found or the
// first frame's body cannot be read.
int CMp3FrameInfo::DecodeHeader(CMp3FrameScanner& scanner)
{
    std::uint32_t header = 0;
    if (!scanner.FindSync(header))
        return 0;
    if (DecodeFields(header) < 0)
        return -1;

    const int frameLength = FrameLength();
    if (m_nIndex != 0) {
        m_nPayloadLength = frameLength - 4;
        return 1;
    }

    // The first frame: a length that cannot be computed is never read or skipped by.
    if (m_nLayer == 0 || m_nBitrateIndex == 0 || m_nBitrateIndex == 15) {
        // The result is still 1, so the caller has to ask for this flag; CMp3Checker::Analyze does
        // so on its first step and ends with kUnknownFormat.
        m_bUnusableLength = true;
        return 1;
    }
    m_nPayloadLength = frameLength - 4;

    // FindSync leaves the position just behind the four header bytes.
    const std::int64_t headerPosition = scanner.GetPosition() - 4;
    unsigned char probe[kVbrProbeLength];
    // The probe stops at the frame's end, so a short frame never has bytes of the next one taken
    // for its tag.
    const std::size_t probeLength = std::min<std::size_t>(kVbrProbeLength, static_cast<std::size_t>(frameLength));
    if (scanner.ReadAt(headerPosition, probeLength, probe)) {
        if (auto vbr = trackmend::mpeg::parseVbrHeader(probe, probeLength); vbr && vbr->hasFrames())
            m_nVbrFrames = static_cast<std::uint32_t>(vbr->frames);
    }

    // The first frame's body is read from where its search began, not from its header.
    unsigned char body[2048];
    // The payload must fit the 2048 bytes of body; Layer II at 384 kbit/s and 32 kHz with padding
    // is 1729 bytes long, a payload of 1725.
    const std::size_t length = static_cast<std::size_t>(m_nPayloadLength);
    if (!scanner.ReadAt(m_nSearchStart, length, body))
        return 0;
    // The array starts zeroed, so a shorter body is followed by zeros.
    m_firstFrame = std::make_unique<std::array<unsigned char, kFirstFrameBufferSize>>();
    std::copy_n(body, std::min(length, kFirstFrameBufferSize), m_firstFrame->begin());
    return 1;
}

std::string CMp3FrameInfo::GetLayerName() const
{
    return LayerNameOf(m_bHeaderDecoded, m_nLayer);
}

std::string CMp3FrameInfo::GetBitrateName() const
{
    return BitrateNameOf(m_bHeaderDecoded, m_nVersion, m_nLayer, m_nBitrateIndex);
}

std::string CMp3FrameInfo::GetSampleRateName() const
{
    return SampleRateNameOf(m_bHeaderDecoded, m_nVersion, m_nSampleRateIndex);
}

std::string CMp3FrameInfo::LayerNameOf(bool decoded, std::uint32_t layer)
{
    return decoded ? kLayerNames[layer & 3] : "";
}

std::string CMp3FrameInfo::BitrateNameOf(bool decoded, std::uint32_t version, std::uint32_t layer, std::uint32_t bitrateIndex)
{
    // Layer 0 would wrap the unsigned layer - 1 below, so it leaves here with an empty name.
    if (!decoded || layer == 0 || layer > 3)
        return "";
    if (bitrateIndex == 0)
        return "free format";
    if (bitrateIndex == 15)
        return "forbidden";
    return std::to_string(kBitratesKbps[version & 1][layer - 1][bitrateIndex & 15]) + " kbit/s";
}

std::string CMp3FrameInfo::SampleRateNameOf(bool decoded, std::uint32_t version, std::uint32_t sampleRateIndex)
{
    if (!decoded || sampleRateIndex > 2)
        return "";
    return kSampleRateNames[version & 1][sampleRateIndex];
}
