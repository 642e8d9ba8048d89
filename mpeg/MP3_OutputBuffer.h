// Where the synthesis filters put their PCM: the one-frame buffer that the MPEG audio file
// reader empties after each frame, interleaved, channel 0 first; 16-bit little-endian, or
// the filter's single-precision values before their rounding.
#pragma once

#include <cstdint>
#include <memory>

class MP3_Header;

class MP3_OutputBuffer {
public:
    virtual ~MP3_OutputBuffer() = default;
    virtual void append_sample(unsigned channel, std::int16_t value) = 0;
    virtual void frame_complete() = 0;
    // The synthesis filter's 32 samples of one step at once; the same as 32 append_sample calls.
    virtual void append_samples(unsigned channel, const std::int16_t* values, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            append_sample(channel, values[i]);
    }
    // A buffer that takes the filter's values before their conversion to 16 bits (in the
    // same scale: full scale is 32768) gets them through append_float_samples instead.
    virtual bool takes_float() const { return false; }
    virtual void append_float_samples(unsigned /*channel*/, const float* /*values*/, unsigned /*count*/) {}
};

class MP3_PcmFrameBuffer final : public MP3_OutputBuffer {
public:
    // Room for the longest frame of any layer (1152 samples per channel), so that a stream
    // whose layer changes never writes past the block.
    static constexpr unsigned kMaxSamplesPerChannel = 1152;

    // `floating`: the buffer holds floats (native order) instead of 16-bit samples.
    explicit MP3_PcmFrameBuffer(unsigned channels, bool floating = false);

    void append_sample(unsigned channel, std::int16_t value) override;
    void append_samples(unsigned channel, const std::int16_t* values, unsigned count) override;
    bool takes_float() const override { return m_sampleBytes == sizeof(float); }
    void append_float_samples(unsigned channel, const float* values, unsigned count) override;
    // Offers the samples appended since the last frame: the count of the channel that got the
    // most, times the channels (a channel that got fewer is padded with zeros).
    void frame_complete() override;

    unsigned channels() const { return m_channels; }
    unsigned capacity() const { return m_capacity; }
    unsigned bytes_ready() const { return m_bytesReady; }
    const unsigned char* data() const { return m_data.get(); }
    bool frame_ready() const { return m_frameReady; }
    void clear_frame_ready() { m_frameReady = false; }

private:
    unsigned m_channels;
    unsigned m_sampleBytes;
    unsigned m_capacity;          // bytes
    unsigned m_bytesReady = 0;
    unsigned m_written[2] = {0, 0};   // samples appended per channel in this frame
    std::unique_ptr<unsigned char[]> m_data;
    bool m_frameReady = false;
};

// One channel for single channel mode, else two.
std::unique_ptr<MP3_PcmFrameBuffer> create_output_buffer(const MP3_Header& header, bool floating = false);
