// Layer I and II decoding: one subband object per coded subband of a frame, by layer and by
// how it carries its channels (one channel, two independent ones, or two sharing their
// samples above the intensity-stereo bound), and the frame procedure that runs them.
#pragma once

#include "mpeg/MP3_Layer2Tables.h"

class MP3_Crc16;
class MP3_Header;
class MP3_Ibitstream;
class MP3_OutputBuffer;
class MP3_SynthesisFilter;

class MP3_Subband {
public:
    virtual ~MP3_Subband() = default;
    virtual void read_bit_allocation(MP3_Ibitstream& stream, const MP3_Header& header, MP3_Crc16* crc) = 0;
    virtual void read_scale_factors(MP3_Ibitstream& stream, const MP3_Header& header) = 0;
    // The next sample (Layer I) or granule of three (Layer II) of each transmitted channel;
    // true after the twelfth.
    virtual bool read_samples(MP3_Ibitstream& stream) = 0;
    // Hands the next dequantised sample of each channel to its filter; true when the
    // samples read last are used up.
    virtual bool emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2) = 0;
};

// Scale factor of Layers I and II by index: 2 * 2^(-i/3); index 63, unassigned, gives 0.
float layer12_scale_factor(unsigned index);

class MP3_Layer1Subband : public MP3_Subband {
public:
    explicit MP3_Layer1Subband(int subband = 0) : m_subband(subband) {}
    void read_bit_allocation(MP3_Ibitstream& stream, const MP3_Header& header, MP3_Crc16* crc) override;
    void read_scale_factors(MP3_Ibitstream& stream, const MP3_Header& header) override;
    bool read_samples(MP3_Ibitstream& stream) override;
    bool emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2) override;
    // The frame procedure's form of read_samples and emit_sample together: the next sample of
    // each transmitted channel, dequantised, into line1[0] (the first channel) and line2[0]
    // (the second); a channel that is not transmitted leaves its line alone. The same values.
    void read_lines(MP3_Ibitstream& stream, float* line1, float* line2);

protected:
    bool nextSampleNumber();
    float value() const { return m_sample * m_factor + m_offset; }

    int m_subband;
    int m_sampleNumber = 0;
    int m_allocation = 0;
    float m_scaleFactor = 0.0f;
    int m_sampleLength = 0;
    float m_sample = 0.0f;
    float m_factor = 0.0f;
    float m_offset = 0.0f;
};

class MP3_Layer1IntensitySubband final : public MP3_Layer1Subband {
public:
    using MP3_Layer1Subband::MP3_Layer1Subband;
    void read_scale_factors(MP3_Ibitstream& stream, const MP3_Header& header) override;
    bool emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2) override;
    void read_lines(MP3_Ibitstream& stream, float* line1, float* line2);

private:
    float m_channel2ScaleFactor = 0.0f;
};

class MP3_Layer1StereoSubband final : public MP3_Layer1Subband {
public:
    using MP3_Layer1Subband::MP3_Layer1Subband;
    void read_bit_allocation(MP3_Ibitstream& stream, const MP3_Header& header, MP3_Crc16* crc) override;
    void read_scale_factors(MP3_Ibitstream& stream, const MP3_Header& header) override;
    bool read_samples(MP3_Ibitstream& stream) override;
    bool emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2) override;
    void read_lines(MP3_Ibitstream& stream, float* line1, float* line2);

private:
    int m_allocation2 = 0;
    float m_scaleFactor2 = 0.0f;
    int m_sampleLength2 = 0;
    float m_sample2 = 0.0f;
    float m_factor2 = 0.0f;
    float m_offset2 = 0.0f;
};

// One channel's quantiser and samples in a Layer II subband.
struct MP3_Layer2Channel {
    int allocation = 0;                  // the allocation code; 0 = not transmitted
    int nbal = 0;                        // bits of the allocation code
    int scfsi = 0;
    float scale_factor[3] = {0.0f, 0.0f, 0.0f};
    int code_length = 0;
    const float* group_table = nullptr;  // finished values for grouped quantisers
    float factor = 0.0f;                 // 2^(1 - code length) for ungrouped ones
    float samples[3] = {0.0f, 0.0f, 0.0f};   // dequantised, before the scale factor
    float c = 0.0f;
    float d = 0.0f;
    const MP3_Layer2Class* quantiser = nullptr;
};

class MP3_Layer2Subband : public MP3_Subband {
public:
    explicit MP3_Layer2Subband(int subband = 0) : m_subband(subband) {}
    void read_bit_allocation(MP3_Ibitstream& stream, const MP3_Header& header, MP3_Crc16* crc) override;
    void read_scale_factors(MP3_Ibitstream& stream, const MP3_Header& header) override;
    bool read_samples(MP3_Ibitstream& stream) override;
    bool emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2) override;
    virtual void read_scfsi(MP3_Ibitstream& stream, MP3_Crc16* crc);
    // The frame procedure's form of read_samples and the three emit_sample calls after it:
    // the next granule of each transmitted channel, dequantised and scaled, into line1[0..2]
    // (the first channel's three steps) and line2[0..2]; a channel that is not transmitted
    // leaves its lines alone. The same values.
    void read_lines(MP3_Ibitstream& stream, float* line1, float* line2);

    // The first channel's allocation, quantiser and scale factors (after read_scale_factors).
    const MP3_Layer2Channel& first_channel() const { return m_ch1; }

protected:
    void readAllocation(MP3_Ibitstream& stream, const MP3_Header& header, MP3_Layer2Channel& channel);
    static void readScaleFactors(MP3_Ibitstream& stream, int scfsi, float out[3]);
    static void prepareQuantiser(MP3_Layer2Channel& channel);
    static void readGranule(MP3_Ibitstream& stream, MP3_Layer2Channel& channel);
    float dequantised(const MP3_Layer2Channel& channel, int position) const;
    bool nextGranule();
    bool nextSample();

    int m_subband;
    MP3_Layer2Channel m_ch1;
    int m_groupNumber = 0;
    int m_sampleNumber = 0;
    int m_scaleIndex = 0;   // the scale factor of the granule read last
};

class MP3_Layer2IntensitySubband final : public MP3_Layer2Subband {
public:
    using MP3_Layer2Subband::MP3_Layer2Subband;
    void read_scfsi(MP3_Ibitstream& stream, MP3_Crc16* crc) override;
    void read_scale_factors(MP3_Ibitstream& stream, const MP3_Header& header) override;
    bool emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2) override;
    void read_lines(MP3_Ibitstream& stream, float* line1, float* line2);
    // The second channel's scale factors, applied to the first channel's samples.
    const float* second_scale_factors() const { return m_scaleFactor2; }

private:
    int m_scfsi2 = 0;
    float m_scaleFactor2[3] = {0.0f, 0.0f, 0.0f};
};

class MP3_Layer2StereoSubband final : public MP3_Layer2Subband {
public:
    using MP3_Layer2Subband::MP3_Layer2Subband;
    void read_bit_allocation(MP3_Ibitstream& stream, const MP3_Header& header, MP3_Crc16* crc) override;
    void read_scfsi(MP3_Ibitstream& stream, MP3_Crc16* crc) override;
    void read_scale_factors(MP3_Ibitstream& stream, const MP3_Header& header) override;
    bool read_samples(MP3_Ibitstream& stream) override;
    bool emit_sample(MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2) override;
    void read_lines(MP3_Ibitstream& stream, float* line1, float* line2);
    const MP3_Layer2Channel& second_channel() const { return m_ch2; }

private:
    MP3_Layer2Channel m_ch2;
};

// The Layer II allocation table of a frame: ISO/IEC 11172-3 B.2a to B.2d by sampling
// frequency and bit rate per channel, ISO/IEC 13818-3 B.1 for every LSF frame.
const MP3_Layer2AllocTable& layer2_alloc_table(const MP3_Header& header);

// Decodes the Layer I or II frame whose body is in the stream's frame buffer (after
// read_header): the frame's samples go through the filters into the buffer, which is then
// completed. A protected frame whose CRC does not match gives silence of its length
// instead. Returns whether the frame was decoded from its own data. The frame's samples are gathered first and
// synthesised in one go per channel; with `fastest` false they go sample by sample through
// read_samples, emit_sample and single synthesis steps (the plain form: the same PCM).
bool decode_layer12_frame(MP3_Header& header, MP3_Ibitstream& stream, MP3_Crc16* crc,
                          MP3_SynthesisFilter& filter1, MP3_SynthesisFilter& filter2,
                          MP3_OutputBuffer& buffer, bool fastest = true);
