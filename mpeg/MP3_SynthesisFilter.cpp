#include "mpeg/MP3_SynthesisFilter.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "mpeg/MP3_OutputBuffer.h"

namespace {

// 1 / (2 cos(k pi / 64)) for k = 1..31 (entry 0 unused): the multipliers of the fast cosine
// transform, built once.
struct CosMultipliers {
    float value[32];
    CosMultipliers()
    {
        value[0] = 0.0f;
        for (int k = 1; k < 32; ++k)
            value[k] = static_cast<float>(1.0 / (2.0 * std::cos(k * std::numbers::pi / 64.0)));
    }
};

const float* cosMultipliers()
{
    static const CosMultipliers table;
    return table.value;
}

// Lee's fast cosine transform X[m] = sum_k x[k] cos(m (2k + 1) pi / 2N), in single precision:
// sums give the even outputs, scaled differences (each output added to the next) the odd
// ones. Stride is 32 / N, the step of the multiplier index at this size.
template <int N>
inline void fastCosine(const float* x, float* out, const float* mult)
{
    if constexpr (N == 1) {
        out[0] = x[0];
    } else {
        constexpr int half = N / 2;
        constexpr int stride = 32 / N;
        float sums[half];
        float diffs[half];
        for (int n = 0; n < half; ++n) {
            sums[n] = x[n] + x[N - 1 - n];
            diffs[n] = (x[n] - x[N - 1 - n]) * mult[(2 * n + 1) * stride];
        }
        float even[half];
        float odd[half];
        fastCosine<half>(sums, even, mult);
        fastCosine<half>(diffs, odd, mult);
        for (int m = 0; m < half - 1; ++m) {
            out[2 * m] = even[m];
            out[2 * m + 1] = odd[m] + odd[m + 1];
        }
        out[N - 2] = even[half - 1];
        out[N - 1] = odd[half - 1];
    }
}

}  // namespace

MP3_SynthesisFilter::MP3_SynthesisFilter(unsigned channel, float scale) : m_channel(channel), m_scale(scale)
{
    clear();
}

void MP3_SynthesisFilter::clear()
{
    std::memset(m_v, 0, sizeof m_v);
    std::memset(m_samples, 0, sizeof m_samples);
    m_current = 0;
    m_writePos = 15;
}

void MP3_SynthesisFilter::window(const float (*v)[16][32], unsigned current, unsigned writePos, float scale,
                                 std::int16_t pcm[32])
{
    // Each output sums its 16 taps in tap order in double precision; the products of two
    // floats are exact in double, so the loop over outputs may run in any vector width.
    const float (*a)[32] = v[current];
    double sum[32] = {};
    for (unsigned t = 0; t < 16; ++t) {
        const float* history = a[(writePos - t) & 15];
        const float* d = kSynthesisWindow + 32 * t;
        for (unsigned j = 0; j < 32; ++j)
            sum[j] += static_cast<double>(history[j]) * static_cast<double>(d[j]);
    }
    const double s = scale;
    for (unsigned j = 0; j < 32; ++j)
        pcm[j] = to_pcm(static_cast<float>(sum[j] * s));
}

void MP3_SynthesisFilter::synthesize_into(std::int16_t pcm[32])
{
    float x[32];
    fastCosine<32>(m_samples, x, cosMultipliers());

    // V[0..31] into the current array, V[32..63] into the other one, from the symmetries of
    // the matrixing: V[i] = X[16 + i], V[16] = 0, V[17..31] = -V[15..1], V[32] = -V[0],
    // V[33 + j] = -X[15 - j], V[49..63] = V[47..33].
    float* low = m_v[m_current][m_writePos];
    float* high = m_v[m_current ^ 1][m_writePos];
    for (int i = 0; i < 16; ++i)
        low[i] = x[16 + i];
    low[16] = 0.0f;
    for (int i = 17; i < 32; ++i)
        low[i] = -low[32 - i];
    high[0] = -low[0];
    for (int j = 0; j < 16; ++j)
        high[1 + j] = -x[15 - j];
    for (int i = 49; i < 64; ++i)
        high[i - 32] = high[96 - i - 32];

    window(m_v, m_current, m_writePos, m_scale, pcm);

    m_writePos = (m_writePos + 1) & 15;
    m_current ^= 1;
    std::memset(m_samples, 0, sizeof m_samples);
}

void MP3_SynthesisFilter::synthesize(MP3_OutputBuffer& buffer)
{
    std::int16_t pcm[32];
    synthesize_into(pcm);
    buffer.append_samples(m_channel, pcm, 32);
}
