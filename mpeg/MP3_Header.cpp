#include "mpeg/MP3_Header.h"

#include <algorithm>

#include "mpeg/MP3_Ibitstream.h"

namespace {

// Header bit-rate tables of ISO/IEC 11172-3 and ISO/IEC 13818-3 (bitrates.tsv), kbit/s,
// by version (0 = LSF, 1 = MPEG-1), layer - 1 and bit-rate index; 0 at 0 and 15.
constexpr unsigned kBitrates[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};

constexpr unsigned kFrequencies[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

constexpr const char* kBitrateNames[2][3][16] = {
    {{"free format", "32 kbit/s", "48 kbit/s", "56 kbit/s", "64 kbit/s", "80 kbit/s", "96 kbit/s",
      "112 kbit/s", "128 kbit/s", "144 kbit/s", "160 kbit/s", "176 kbit/s", "192 kbit/s", "224 kbit/s",
      "256 kbit/s", "forbidden"},
     {"free format", "8 kbit/s", "16 kbit/s", "24 kbit/s", "32 kbit/s", "40 kbit/s", "48 kbit/s",
      "56 kbit/s", "64 kbit/s", "80 kbit/s", "96 kbit/s", "112 kbit/s", "128 kbit/s", "144 kbit/s",
      "160 kbit/s", "forbidden"},
     {"free format", "8 kbit/s", "16 kbit/s", "24 kbit/s", "32 kbit/s", "40 kbit/s", "48 kbit/s",
      "56 kbit/s", "64 kbit/s", "80 kbit/s", "96 kbit/s", "112 kbit/s", "128 kbit/s", "144 kbit/s",
      "160 kbit/s", "forbidden"}},
    {{"free format", "32 kbit/s", "64 kbit/s", "96 kbit/s", "128 kbit/s", "160 kbit/s", "192 kbit/s",
      "224 kbit/s", "256 kbit/s", "288 kbit/s", "320 kbit/s", "352 kbit/s", "384 kbit/s", "416 kbit/s",
      "448 kbit/s", "forbidden"},
     {"free format", "32 kbit/s", "48 kbit/s", "56 kbit/s", "64 kbit/s", "80 kbit/s", "96 kbit/s",
      "112 kbit/s", "128 kbit/s", "160 kbit/s", "192 kbit/s", "224 kbit/s", "256 kbit/s", "320 kbit/s",
      "384 kbit/s", "forbidden"},
     {"free format", "32 kbit/s", "40 kbit/s", "48 kbit/s", "56 kbit/s", "64 kbit/s", "80 kbit/s",
      "96 kbit/s", "112 kbit/s", "128 kbit/s", "160 kbit/s", "192 kbit/s", "224 kbit/s", "256 kbit/s",
      "320 kbit/s", "forbidden"}},
};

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
    return kBitrates[m_version ? 1 : 0][m_layer - 1][m_bitrateIndex & 15] * 1000;
}

unsigned MP3_Header::frequency() const
{
    if (m_sampleFrequency < 0 || m_sampleFrequency > 2)
        return 0;
    return kFrequencies[m_version ? 1 : 0][m_sampleFrequency];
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
    if (m_mode != single_channel)
        k = m_bitrateIndex == 4 ? 1u : static_cast<unsigned>(m_bitrateIndex) - 4u;
    return k;
}

void MP3_Header::decode(std::uint32_t header)
{
    if (!m_firstFound) {
        m_version = static_cast<int>((header >> 19) & 1);
        m_sampleFrequency = static_cast<int>((header >> 10) & 3);
    }
    m_layer = static_cast<int>((4 - ((header >> 17) & 3)) & 3);
    m_protectionBit = static_cast<int>((header >> 16) & 1);
    m_bitrateIndex = static_cast<int>((header >> 12) & 15);
    m_paddingBit = static_cast<int>((header >> 9) & 1);
    m_mode = static_cast<int>((header >> 6) & 3);
    m_modeExtension = static_cast<int>((header >> 4) & 3);
    m_copyright = ((header >> 3) & 1) != 0;
    m_original = ((header >> 2) & 1) != 0;

    m_intensityStereoBound = m_mode == joint_stereo ? static_cast<unsigned>(m_modeExtension) * 4 + 4 : 0;

    if (m_layer == 1) {
        m_numberOfSubbands = 32;
    } else if (m_layer == 2 && m_version == 0) {
        // ISO/IEC 13818-3 Table B.1 carries 30 subbands at every bit rate.
        m_numberOfSubbands = 30;
    } else {
        // Subband limits of the MPEG-1 Layer II allocation tables B.2a to B.2d.
        unsigned k = bitrate_index_per_channel();
        if (k == 1 || k == 2)
            m_numberOfSubbands = m_sampleFrequency == 2 ? 12 : 8;
        else if (m_sampleFrequency == 1 || (k >= 3 && k <= 5))
            m_numberOfSubbands = 27;
        else
            m_numberOfSubbands = 30;
    }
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
    if (!m_firstFound) {
        m_firstFound = true;
        stream.read_vbr_header(static_cast<unsigned>(m_framesize));
    }
    if (m_framesize < 0 || !stream.read_frame(static_cast<unsigned>(m_framesize)))
        return false;
    if (m_protectionBit == 0) {
        m_checksum = static_cast<std::uint16_t>(stream.get_bits(16));
        if (!m_crc)
            m_crc = std::make_unique<MP3_Crc16>();
        m_crc->add_bits(word, 16);
        crc = m_crc.get();
    }
    return true;
}

bool MP3_Header::checksum_ok()
{
    if (!m_crc)
        return true;
    return m_checksum == m_crc->checksum();
}

const char* MP3_Header::layer_name() const
{
    static constexpr const char* kNames[] = {"I", "II", "III"};
    return m_layer >= 1 && m_layer <= 3 ? kNames[m_layer - 1] : nullptr;
}

const char* MP3_Header::bitrate_name() const
{
    if (m_layer < 1 || m_layer > 3)
        return nullptr;
    return kBitrateNames[m_version ? 1 : 0][m_layer - 1][m_bitrateIndex & 15];
}

const char* MP3_Header::sample_frequency_name() const
{
    static constexpr const char* kNames[2][3] = {{"22.05 kHz", "24 kHz", "16 kHz"},
                                                 {"44.1 kHz", "48 kHz", "32 kHz"}};
    if (m_sampleFrequency < 0 || m_sampleFrequency > 2)
        return nullptr;
    return kNames[m_version ? 1 : 0][m_sampleFrequency];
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
    return static_cast<int>(std::clamp(ms, 0.0, 2147483647.0));
}
