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

    // Decodes the frame that read_header has just put into the frame buffer and marks the
    // output buffer complete. A frame that cannot be decoded (invalid side information, main
    // data that are not in the reservoir, a body too short for its side information) gives
    // silence of its length in its place (decode_silence); only before the first frame that
    // decoded (since the start or a seek) does a frame whose main data are not there yet
    // yield nothing and leave the buffer alone: a stream cut out of a longer one begins so.
    // True when the frame was decoded from its own data.
    bool decode_frame();
    // The frame procedure on a frame body: side information (MP3_SideInfo::byte_count
    // bytes), then `main_bytes` bytes of main data. True when the frame yielded PCM; false,
    // with nothing given to the filters, when it cannot be decoded. Its main data go into the
    // reservoir in either case: later frames may reach back into them.
    bool decode_frame_body(unsigned mode, unsigned mode_extension, const std::uint8_t* side_info,
                           const std::uint8_t* main_data, int main_bytes);
    // Whether the last frame given to decode_frame_body failed only for main data that no
    // frame since the start (or a seek) has brought yet, before any frame decoded.
    bool awaiting_first_data() const { return m_awaitingFirstData; }
    // One frame's granules of silence through the hybrid stage and the filters, as a frame
    // without data gives: the last granule's overlap dies away, the filters' memory goes on,
    // and the reservoir is left as it is.
    void decode_silence();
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
    bool m_anyDecoded = false;          // since the start or the last seek
    bool m_awaitingFirstData = false;   // of the last frame

    alignas(32) std::int32_t m_spectrumValues[576];
    alignas(32) float m_requantized[2][576];
    alignas(32) float m_stereoOut[2][576];
    alignas(32) float m_hybridOut[2][576];
    alignas(32) float m_overlap[2][576];
    int m_nonzeroCount[2] = {576, 576};
};
