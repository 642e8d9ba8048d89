// The decoded stream of an MPEG audio file as the loudness modes take it: the decoder's
// float output (16-bit scale, before any rounding) brought to 44100 Hz stereo in single
// precision (a mono stream in both channels, other rates resampled). The measuring pass and
// the writing pass read it alike, so both see the same values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CAudioMpegFile;
class CGaplessReader;

namespace trackmend {

// Stereo floats of one rate brought to 44100 Hz (high quality, single precision), its
// state carried from call to call: a disc's tracks of one format pass it as one stream.
class FloatResampler {
public:
    explicit FloatResampler(std::uint32_t rate);
    ~FloatResampler();
    FloatResampler(const FloatResampler&) = delete;
    FloatResampler& operator=(const FloatResampler&) = delete;

    std::uint32_t rate() const { return m_rate; }
    // `frames` interleaved stereo frames in (none: the end of the input); `out` becomes
    // what the resampler gives for them.
    void process(const float* stereo, std::size_t frames, std::vector<float>& out);
    // Appends to `out` the samples it still holds, at the end of the stream.
    void finish(std::vector<float>& out);

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::uint32_t m_rate;
};

class FloatStream {
public:
    // `file` was given SetFloatOutput(true) and initRead; it is used, not owned. Gapless
    // as the 16-bit conversion is: the same trims, at the stream's rate. With `carried`
    // (for a stream of its rate, not 44100 Hz) that resampler is used and left holding its
    // last samples, for the next stream of the rate; otherwise the stream has its own and
    // gives out everything it holds at its end.
    FloatStream(CAudioMpegFile& file, bool gapless, FloatResampler* carried = nullptr);
    ~FloatStream();
    FloatStream(const FloatStream&) = delete;
    FloatStream& operator=(const FloatStream&) = delete;

    // The next interleaved stereo frames, valid until the next call; empty at the end.
    const std::vector<float>& next();
    // Values the decoder delivered so far (before the channels and the rate were adapted).
    std::int64_t decodedValues() const { return m_decoded; }

private:
    std::unique_ptr<CGaplessReader> m_reader;
    unsigned m_channels;
    std::uint32_t m_rate;
    std::unique_ptr<FloatResampler> m_ownResampler;
    FloatResampler* m_resampler = nullptr;
    bool m_bFlush = false;
    std::vector<float> m_decodedBlock;
    std::vector<float> m_stereo;
    std::vector<float> m_out;
    std::int64_t m_decoded = 0;
    bool m_ended = false;
};

// The 16-bit values of levelled floats: each value times `gain`, rounded to the nearest
// step once (the limits only guard the type), little-endian into `bytes`.
void RoundToPcm16(const std::vector<float>& values, double gain, std::vector<unsigned char>& bytes);

}  // namespace trackmend
