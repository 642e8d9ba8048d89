// One decoded MPEG audio frame header: fields, frame size and Layer III main-data slots,
// the frame's CRC, display texts and timing. read_header() finds the next frame and reads
// its body into the bitstream's frame buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "mpeg/MP3_Crc16.h"

class MP3_Ibitstream;

class MP3_Header {
public:
    enum Mode { stereo = 0, joint_stereo = 1, dual_channel = 2, single_channel = 3 };

    MP3_Header();
    ~MP3_Header();
    MP3_Header(const MP3_Header&) = delete;
    MP3_Header& operator=(const MP3_Header&) = delete;

    // Finds the next header (the first one with the initial search, later ones strictly),
    // decodes it and reads the frame body; for a protected frame the CRC word has been taken
    // and crc points at the accumulator, fed with the header's low 16 bits; otherwise crc is
    // null. False at the end of the stream or when the body cannot be read whole.
    bool read_header(MP3_Ibitstream& stream, MP3_Crc16*& crc);

    // Decodes a header word without reading anything; version and sampling frequency are
    // taken from it only while no first header was found. Used by read_header and tests.
    void decode(std::uint32_t header);
    void calculate_framesize();

    int layer() const { return m_layer; }                   // 1, 2, 3; 0 for the reserved code
    int protection_bit() const { return m_protectionBit; }  // 0 = protected
    int bitrate_index() const { return m_bitrateIndex; }
    int padding_bit() const { return m_paddingBit; }
    int mode_extension() const { return m_modeExtension; }
    int version() const { return m_version; }               // 1 = MPEG-1, 0 = MPEG-2 LSF
    int mode() const { return m_mode; }
    int sample_frequency() const { return m_sampleFrequency; }  // index 0..3
    unsigned number_of_subbands() const { return m_numberOfSubbands; }
    unsigned intensity_stereo_bound() const { return m_intensityStereoBound; }
    bool copyright_flag() const { return m_copyright; }
    bool original_flag() const { return m_original; }
    std::uint16_t checksum() const { return m_checksum; }
    int framesize() const { return m_framesize; }           // frame bytes after the 4 header bytes
    int main_data_slots() const { return m_mainDataSlots; } // Layer III only, else 0
    bool first_header_found() const { return m_firstFound; }

    unsigned channels() const { return m_mode == single_channel ? 1 : 2; }
    // Bits per second, and the sampling frequency in Hz (0 for the reserved index).
    unsigned bitrate() const;
    unsigned frequency() const;
    // PCM samples per channel that one frame of this layer and version decodes to.
    unsigned samples_per_frame() const;
    // Per-channel bit-rate index of Layer II table selection; indexes below 4 in two
    // channels wrap to large values, as unsigned.
    unsigned bitrate_index_per_channel() const;

    // Whether the frame's stored CRC equals the accumulated one; resets the accumulator.
    bool checksum_ok();

    // Constant texts; null for values outside the tables.
    const char* layer_name() const;
    const char* bitrate_name() const;
    const char* sample_frequency_name() const;
    const char* mode_name() const;
    const char* version_name() const;

    float ms_per_frame() const;
    float total_ms(const MP3_Ibitstream& stream) const;
    int current_ms(const MP3_Ibitstream& stream) const;

private:
    int m_layer = 0;
    int m_protectionBit = 0;
    int m_bitrateIndex = 0;
    int m_paddingBit = 0;
    int m_modeExtension = 0;
    int m_version = 0;
    int m_mode = 0;
    int m_sampleFrequency = 0;
    unsigned m_numberOfSubbands = 0;
    unsigned m_intensityStereoBound = 0;
    bool m_copyright = false;
    bool m_original = false;
    bool m_firstFound = false;
    std::unique_ptr<MP3_Crc16> m_crc;
    std::uint16_t m_checksum = 0;
    int m_framesize = 0;
    int m_mainDataSlots = 0;
};
