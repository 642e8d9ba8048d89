// The Layer III decoder of one open stream: takes each frame's side information and main
// data, keeps the bit reservoir, scale factors and filter-bank overlap across frames, and
// hands 18 x 32 subband samples per granule and channel to the synthesis filters.
#pragma once

#include "mpeg/MP3_BitReservoir.h"
#include "mpeg/MP3_ScaleFactors.h"
#include "mpeg/MP3_SideInfo.h"

#include <cstdint>
#include <memory>

class MP3_Header;
class MP3_Ibitstream;
class MP3_OutputBuffer;
class MP3_SynthesisFilter;

class MP3_Layer3Decoder {
public:
    // The stream layout the decoder is built for: version and channels are fixed by the
    // strict sync of the stream.
    struct Format {
        bool mpeg1 = true;
        unsigned channels = 2;
        unsigned sample_frequency = 0;  // the header's index 0..2
    };

    MP3_Layer3Decoder(MP3_Ibitstream* bitstream, MP3_Header* header, MP3_SynthesisFilter* filter0,
                      MP3_SynthesisFilter* filter1, MP3_OutputBuffer* output);
    // Without a bitstream: frames are given to decode_frame_body (tests, tools).
    MP3_Layer3Decoder(const Format& format, MP3_SynthesisFilter* filter0, MP3_SynthesisFilter* filter1,
                      MP3_OutputBuffer* output);
    ~MP3_Layer3Decoder();
    MP3_Layer3Decoder(const MP3_Layer3Decoder&) = delete;
    MP3_Layer3Decoder& operator=(const MP3_Layer3Decoder&) = delete;

    // Decodes the frame that read_header has just put into the frame buffer. The output
    // buffer is marked complete when the frame yielded PCM, and left alone otherwise.
    void decode_frame();
    // The frame procedure on a frame body: side information (MP3_SideInfo::byte_count
    // bytes), then `main_bytes` bytes of main data. True when the frame yielded PCM.
    bool decode_frame_body(unsigned mode, unsigned mode_extension, const std::uint8_t* side_info,
                           const std::uint8_t* main_data, int main_bytes);
    // After a seek: empty reservoir, no overlap.
    void reset_after_seek();

    const MP3_SideInfo& side_info() const { return *m_sideInfo; }

private:
    void decode_granule(unsigned g, unsigned mode, unsigned mode_extension);

    Format m_format;
    unsigned m_granules;
    unsigned m_sfreqIndex;
    MP3_Ibitstream* m_bitstream = nullptr;
    MP3_Header* m_header = nullptr;
    MP3_SynthesisFilter* m_filter[2];
    MP3_OutputBuffer* m_output;

    std::unique_ptr<MP3_BitReservoir> m_reservoir;
    std::unique_ptr<MP3_SideInfo> m_sideInfo;
    MP3_ScaleFactors m_scaleFactors[2];
    std::int32_t m_frameStart = 0;
    // Reservoir byte just past the last bits a frame's granules read (same count as
    // m_frameStart).
    std::int32_t m_dataEnd = 0;

    alignas(32) std::int32_t m_spectrumValues[576];
    alignas(32) float m_requantized[2][576];
    alignas(32) float m_stereoOut[2][576];
    alignas(32) float m_hybridOut[2][576];
    alignas(32) float m_overlap[2][576];
    int m_nonzeroCount[2] = {576, 576};
};
