// The polyphase synthesis filter of one channel, the last stage of all three layers:
// 32 subband samples in, 32 PCM samples out into the output buffer.
#pragma once

#include <cstdint>

class MP3_OutputBuffer;

class MP3_SynthesisFilter {
public:
    MP3_SynthesisFilter(unsigned channel, float scale);

    void put_subband_sample(float value, unsigned subband) { m_samples[subband] = value; }
    // All 32 subband samples of the next step at once.
    void put_subband_samples(const float values[32])
    {
        for (unsigned k = 0; k < 32; ++k)
            m_samples[k] = values[k];
    }
    // Computes one step and appends its 32 PCM samples for this filter's channel (as
    // 16-bit samples, or as the values before their conversion where the buffer takes
    // those); the subband samples then start again from zero.
    void synthesize(MP3_OutputBuffer& buffer);
    // One step into 32 PCM values without an output buffer (tests and the step itself).
    void synthesize_into(std::int16_t pcm[32]);
    // The same step's values before the output conversion (to_pcm of each is the sample).
    void synthesize_into(float pcm[32]);
    // Several steps at once (kMinSteps to kMaxSteps: the 18 of a Layer III granule, the 36 of
    // a Layer II frame, the 12 of a Layer I frame), lines[steps * subband + step]: the same
    // PCM as that many rounds of put_subband_samples and synthesize, the transforms run side
    // by side.
    static constexpr unsigned kMinSteps = 4;
    static constexpr unsigned kMaxSteps = 36;
    void synthesize_steps(const float* lines, unsigned steps, MP3_OutputBuffer& buffer);
    void synthesize_steps_into(const float* lines, unsigned steps, std::int16_t* pcm);
    void synthesize_steps_into(const float* lines, unsigned steps, float* pcm);
    void synthesize_steps18(const float lines[576], MP3_OutputBuffer& buffer) { synthesize_steps(lines, 18, buffer); }
    // Two filters' steps at once (the two channels of a frame or granule): the same PCM as
    // each one's synthesize_steps, the window's values read once for both.
    static void synthesize_steps_pair(MP3_SynthesisFilter& first, MP3_SynthesisFilter& second, const float* lines1,
                                      const float* lines2, unsigned steps, MP3_OutputBuffer& buffer);
    static void synthesize_steps_pair_into(MP3_SynthesisFilter& first, MP3_SynthesisFilter& second,
                                           const float* lines1, const float* lines2, unsigned steps,
                                           std::int16_t* pcm1, std::int16_t* pcm2);
    // Forgets the history, as after construction (and after a seek).
    void clear();

    unsigned channel() const { return m_channel; }
    unsigned write_pos() const { return m_writePos; }
    unsigned current_v() const { return m_current; }

    // The window step of the filter on its own, for tests: the history arrays in the
    // filter's layout (v[array][slot][value], single-precision values held as doubles), the
    // current array and the write position. `fastest` picks the form the processor runs
    // best (as the filter does); false the baseline form.
    static void window(const double (*v)[16][32], unsigned current, unsigned writePos, float scale,
                       std::int16_t pcm[32], bool fastest = true);
    // The 32-point cosine transform of the matrixing, X[m] = sum_k in[k] cos(m (2k + 1) pi / 64),
    // in single precision: the filter's form, or with `fastest` false the plain one.
    static void cosine_transform(const float in[32], float out[32], bool fastest = true);
    // The output conversion: clipping, truncation toward zero, not-a-number to -32768.
    static std::int16_t to_pcm(float s)
    {
        if (s > 32767.0f)
            return 32767;
        if (!(s >= -32768.0f))
            return -32768;
        return static_cast<std::int16_t>(s);
    }

private:
    // The matrixing's values of one step into the history, and the window step after it.
    void store_step(const float x[32]);
    template <typename Sample>
    void window_step(Sample pcm[32]);
    template <typename Sample>
    void synthesize_step(Sample pcm[32]);
    template <typename Sample>
    void synthesize_steps_of(const float* lines, unsigned steps, Sample* pcm);
    template <typename Sample>
    static void synthesize_pair_of(MP3_SynthesisFilter& first, MP3_SynthesisFilter& second, const float* lines1,
                                   const float* lines2, unsigned steps, Sample* pcm1, Sample* pcm2);

    // V history: 16 vectors; at each write position the current array takes values 0..31 of
    // the new vector and the other array values 32..63. The values are single-precision
    // results, kept as doubles so that the window sums need no conversion.
    alignas(64) double m_v[2][16][32];
    float m_samples[32];
    unsigned m_current = 0;
    unsigned m_writePos = 15;
    unsigned m_channel;
    float m_scale;
};

// The synthesis window D[i] of the MPEG audio standard, i = 0..511.
extern const float kSynthesisWindow[512];
