/*
 * Unpacks a 32-bit frame header into fields and derives from them the body size, the Layer III
 * main-data size, the subband limits, display texts and times. read_header drives the work: it
 * finds a word, decodes it, reads the body and, for a protected frame, takes the stored CRC and
 * starts the accumulator that checksum_ok later compares. The first header fixes version and
 * sampling frequency for the object's life. Table look-ups check layer and frequency index first
 * and give zero or null outside the tables.
 */
#include "mpeg/MP3_Header.h"

#include <algorithm>
#include <array>
#include <string>

#include "mpeg/MP3_HeaderTables.h"
#include "mpeg/MP3_Ibitstream.h"

namespace {

using trackmend::mpeg::kBitratesKbps;
using trackmend::mpeg::kSampleRateNames;
using trackmend::mpeg::kSampleRatesHz;

// Rows are layer - 1, columns the sampling-frequency index, at MPEG-1 rates: 1152 samples at 44100
// Hz last 26.12245 ms. Layer III needs no LSF correction, since half the samples at half the rate
// last equally long.
constexpr float kMsPerFrame[3][3] = {
    {8.707483f, 8.0f, 12.0f},
    {26.12245f, 24.0f, 36.0f},
    {26.12245f, 24.0f, 36.0f},
};

}  // namespace

MP3_Header::MP3_Header() = default;
MP3_Header::~MP3_Header() = default;

unsigned MP3_Header::bitrate() const
{
    if (m_layer < 1 || m_layer > 3)
        return 0;
    // Indexes 0 and 15 give 0 here, which calculate_framesize takes as having no computable size.
    return kBitratesKbps[m_version ? 1 : 0][m_layer - 1][m_bitrateIndex & 15] * 1000;
}

unsigned MP3_Header::frequency() const
{
    if (m_sampleFrequency < 0 || m_sampleFrequency > 2)
        return 0;
    return kSampleRatesHz[m_version ? 1 : 0][m_sampleFrequency];
}

unsigned MP3_Header::samples_per_frame() const
{
    switch (m_layer) {
    case 1:
        return 384;
    case 2:
        return 1152;
    case 3:
        return m_version ? 1152 : 576;
    default:
        return 0;
    }
}

unsigned MP3_Header::bitrate_index_per_channel() const
{
    unsigned k = static_cast<unsigned>(m_bitrateIndex);
    // Two channels share the rate: MPEG-1 Layer II index 10 (192 kbit/s) becomes 6, the index of
    // 96 kbit/s. Index 4 (64 kbit/s) is set apart because subtracting would give 0, while 32
    // kbit/s has index 1.
    if (m_mode != single_channel)
        k = m_bitrateIndex == 4 ? 1u : static_cast<unsigned>(m_bitrateIndex) - 4u;
    return k;
}

void MP3_Header::decode(std::uint32_t header)
{
    // Once the first header is accepted, these two fields stay fixed even if a later word carries
    // other bits.
    if (!m_firstFound) {
        m_version = static_cast<int>((header >> 19) & 1);
        m_sampleFrequency = static_cast<int>((header >> 10) & 3);
    }
    // The code runs backwards: 3 is Layer I, 2 is II, 1 is III, and the mask turns the reserved 0
    // into 0 instead of 4.
    m_layer = static_cast<int>((4 - ((header >> 17) & 3)) & 3);
    m_protectionBit = static_cast<int>((header >> 16) & 1);
    m_bitrateIndex = static_cast<int>((header >> 12) & 15);
    m_paddingBit = static_cast<int>((header >> 9) & 1);
    m_mode = static_cast<int>((header >> 6) & 3);
    m_modeExtension = static_cast<int>((header >> 4) & 3);
    m_copyright = ((header >> 3) & 1) != 0;
    m_original = ((header >> 2) & 1) != 0;

    // Mode extensions 0 to 3 give the bounds 4, 8, 12 and 16.
    m_intensityStereoBound = m_mode == joint_stereo ? static_cast<unsigned>(m_modeExtension) * 4 + 4 : 0;

    if (m_layer == 1) {
        m_numberOfSubbands = 32;
    } else if (m_layer == 2 && m_version == 0) {
        // ISO/IEC 13818-3 Table B.1 carries 30 subbands at every bit rate.
        m_numberOfSubbands = 30;
    } else {
        // Subband limits of the MPEG-1 Layer II allocation tables B.2a to B.2d.
        unsigned k = bitrate_index_per_channel();
        // A single channel at index 1 gets 12 subbands at 32 kHz and 8 at the other rates. Wrapped
        // values of k match neither range and fall through to the frequency test or to 30.
        if (k == 1 || k == 2)
            m_numberOfSubbands = m_sampleFrequency == 2 ? 12 : 8;
        else if (m_sampleFrequency == 1 || (k >= 3 && k <= 5))
            m_numberOfSubbands = 27;
        else
            m_numberOfSubbands = 30;
    }
    // With 8 subbands and mode extension 3, the bound of 16 comes down to 8.
    if (m_intensityStereoBound > m_numberOfSubbands)
        m_intensityStereoBound = m_numberOfSubbands;
    calculate_framesize();
}

void MP3_Header::calculate_framesize()
{
    const unsigned rate = bitrate();
    const unsigned freq = frequency();
    if (rate == 0 || freq == 0) {
        m_framesize = 0;
        m_mainDataSlots = 0;
        return;
    }
    unsigned full;
    if (m_layer == 1) {
        full = (12 * rate / freq + static_cast<unsigned>(m_paddingBit)) * 4;
    } else {
        // 128 kbit/s at 44100 Hz gives 417 bytes, 418 with padding. The halving for LSF Layer III
        // must come before the padding byte is added.
        full = 144 * rate / freq;
        if (m_layer == 3 && m_version == 0)
            full >>= 1;
        full += static_cast<unsigned>(m_paddingBit);
    }
    m_mainDataSlots = 0;
    if (m_layer == 3) {
        int side;
        if (m_version == 1)
            side = m_mode == single_channel ? 17 : 32;
        else
            side = m_mode == single_channel ? 9 : 17;
        // Takes off side information, CRC word and header: 417 bytes in MPEG-1 stereo leave 381,
        // or 379 when protected.
        int slots = static_cast<int>(full) - side - (m_protectionBit == 0 ? 2 : 0) - 4;
        m_mainDataSlots = slots < 0 ? 0 : slots;
    }
    m_framesize = static_cast<int>(full) - 4;
}

bool MP3_Header::read_header(MP3_Ibitstream& stream, MP3_Crc16*& crc)
{
    crc = nullptr;
    std::uint32_t word = 0;
    if (!m_firstFound) {
        if (!stream.find_header(MP3_Ibitstream::SearchMode::initial, word))
            return false;
        stream.lock_sync(word);
    } else if (!stream.find_header(MP3_Ibitstream::SearchMode::strict, word)) {
        return false;
    }
    decode(word);
    // The flag is set only after decode, which needs it unset to take version and frequency. The
    // VBR header is looked for once, with the frame size just computed and before the body is
    // read.
    if (!m_firstFound) {
        m_firstFound = true;
        stream.read_vbr_header(static_cast<unsigned>(m_framesize));
    }
    // The sign test guards the conversion to unsigned, where a negative size would become a huge
    // one.
    if (m_framesize < 0 || !stream.read_frame(static_cast<unsigned>(m_framesize)))
        return false;
    if (m_protectionBit == 0) {
        m_checksum = static_cast<std::uint16_t>(stream.get_bits(16));
        if (!m_crc)
            m_crc = std::make_unique<MP3_Crc16>();
        // Only the word's low 16 bits enter the CRC. The layer decoder must add its own protected
        // bits before calling checksum_ok.
        m_crc->add_bits(word, 16);
        crc = m_crc.get();
    }
    return true;
}

bool MP3_Header::checksum_ok()
{
    if (!m_crc)
        return true;
    // Taking the checksum restarts the accumulator, so this can be asked only once per frame; a
    // second call would compare with the initial value.
    return m_checksum == m_crc->checksum();
}

const char* MP3_Header::layer_name() const
{
    return m_layer >= 1 && m_layer <= 3 ? trackmend::mpeg::kLayerNames[m_layer] : nullptr;
}

const char* MP3_Header::bitrate_name() const
{
    if (m_layer < 1 || m_layer > 3)
        return nullptr;
    // The names made once from the bit-rate table.
    static const auto names = [] {
        std::array<std::array<std::array<std::string, 16>, 3>, 2> all;
        for (int v = 0; v < 2; ++v)
            for (int l = 0; l < 3; ++l)
                for (int i = 0; i < 16; ++i)
                    all[v][l][i] = i == 0    ? "free format"
                                   : i == 15 ? "forbidden"
                                             : std::to_string(kBitratesKbps[v][l][i]) + " kbit/s";
        return all;
    }();
    // The strings live in a static array, so the pointer stays valid after the call and after this
    // header is gone.
    return names[m_version ? 1 : 0][m_layer - 1][m_bitrateIndex & 15].c_str();
}

const char* MP3_Header::sample_frequency_name() const
{
    if (m_sampleFrequency < 0 || m_sampleFrequency > 2)
        return nullptr;
    return kSampleRateNames[m_version ? 1 : 0][m_sampleFrequency];
}

const char* MP3_Header::mode_name() const
{
    static constexpr const char* kNames[] = {"Stereo", "Joint stereo", "Dual channel", "Single channel"};
    return kNames[m_mode & 3];
}

const char* MP3_Header::version_name() const
{
    return m_version ? "MPEG-1" : "MPEG-2 LSF";
}

float MP3_Header::ms_per_frame() const
{
    if (m_layer < 1 || m_layer > 3 || m_sampleFrequency < 0 || m_sampleFrequency > 2)
        return 0.0f;
    float ms = kMsPerFrame[m_layer - 1][m_sampleFrequency];
    // An LSF Layer I or II frame holds as many samples as an MPEG-1 one at half the rate.
    if (m_version == 0 && m_layer != 3)
        ms *= 2.0f;
    return ms;
}

float MP3_Header::total_ms(const MP3_Ibitstream& stream) const
{
    return static_cast<float>(stream.frame_count()) * ms_per_frame();
}

int MP3_Header::current_ms(const MP3_Ibitstream& stream) const
{
    int frames = stream.frame_count();
    if (frames <= 0 || stream.current_frame() <= 0)
        return 0;
    // A VBR header's frame count may be anything: keep the result within an int.
    double ms = static_cast<double>(total_ms(stream)) * stream.current_frame() / frames;
    // The upper limit is exact in a double, whereas a float would round it to 2147483648, one too
    // many for an int.
    return static_cast<int>(std::clamp(ms, 0.0, 2147483647.0));
}
