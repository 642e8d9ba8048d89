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

class FloatStream {
public:
    // `file` was given SetFloatOutput(true) and initRead; it is used, not owned. Gapless
    // as the 16-bit conversion is: the same trims, at the stream's rate.
    FloatStream(CAudioMpegFile& file, bool gapless);
    ~FloatStream();
    FloatStream(const FloatStream&) = delete;
    FloatStream& operator=(const FloatStream&) = delete;

    // The next interleaved stereo frames, valid until the next call; empty at the end.
    const std::vector<float>& next();
    // Values the decoder delivered so far (before the channels and the rate were adapted).
    std::int64_t decodedValues() const { return m_decoded; }

private:
    struct Resampler;
    std::unique_ptr<CGaplessReader> m_reader;
    unsigned m_channels;
    std::uint32_t m_rate;
    std::unique_ptr<Resampler> m_resampler;
    std::vector<float> m_decodedBlock;
    std::vector<float> m_stereo;
    std::vector<float> m_out;
    std::int64_t m_decoded = 0;
    bool m_ended = false;
};

}  // namespace trackmend
