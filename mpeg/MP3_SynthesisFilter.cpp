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

// The window in double precision (its values are exact in float, so nothing changes), for
// the windowing's multiply-adds.
struct WindowTable {
    alignas(64) double value[512];
    WindowTable()
    {
        for (int i = 0; i < 512; ++i)
            value[i] = kSynthesisWindow[i];
    }
};

const double* windowTable()
{
    static const WindowTable table;
    return table.value;
}

#include "mpeg/MP3_FastCosine.h"

// Each output sums its 16 taps in tap order in double precision. The products of two
// single-precision values are exact in double, so a fused multiply-add rounds exactly as the
// separate multiply and add do, and the outputs may be computed side by side in any vector
// width: the wider forms below give the same samples as the plain one.
template <bool Fused>
[[gnu::always_inline]] inline void windowBlock(const double (*a)[32], unsigned writePos, float scale, const double* d,
                                               std::int16_t pcm[32])
{
    const double s = scale;
    // Eight outputs at a time, so that their sums stay in registers across the 16 taps.
    for (unsigned block = 0; block < 32; block += 8) {
        double sum[8] = {};
        for (unsigned t = 0; t < 16; ++t) {
            const double* history = a[(writePos - t) & 15] + block;
            const double* taps = d + 32 * t + block;
            for (unsigned j = 0; j < 8; ++j) {
                if constexpr (Fused)
                    sum[j] = __builtin_fma(history[j], taps[j], sum[j]);
                else
                    sum[j] += history[j] * taps[j];
            }
        }
        for (unsigned j = 0; j < 8; ++j)
            pcm[block + j] = MP3_SynthesisFilter::to_pcm(static_cast<float>(sum[j] * s));
    }
}

[[gnu::target("avx2,fma")]] void windowFused(const double (*a)[32], unsigned writePos, float scale, const double* d,
                                             std::int16_t pcm[32])
{
    windowBlock<true>(a, writePos, scale, d, pcm);
}

void windowPlain(const double (*a)[32], unsigned writePos, float scale, const double* d, std::int16_t pcm[32])
{
    windowBlock<false>(a, writePos, scale, d, pcm);
}

using WindowFunction = void (*)(const double (*)[32], unsigned, float, const double*, std::int16_t*);

WindowFunction windowFunction()
{
    static const WindowFunction chosen = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &windowFused : &windowPlain;
    }();
    return chosen;
}

void windowSums(const double (*v)[16][32], unsigned current, unsigned writePos, float scale, const double* d,
                std::int16_t pcm[32])
{
    windowFunction()(v[current], writePos, scale, d, pcm);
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

void MP3_SynthesisFilter::window(const double (*v)[16][32], unsigned current, unsigned writePos, float scale,
                                 std::int16_t pcm[32], bool fastest)
{
    if (fastest)
        windowSums(v, current, writePos, scale, windowTable(), pcm);
    else
        windowPlain(v[current], writePos, scale, windowTable(), pcm);
}

void MP3_SynthesisFilter::synthesize_into(std::int16_t pcm[32])
{
    float x[32];
    fastCosine32(m_samples, x, cosMultipliers());

    // V[0..31] into the current array, V[32..63] into the other one, from the symmetries of
    // the matrixing: V[i] = X[16 + i], V[16] = 0, V[17..31] = -V[15..1], V[32] = -V[0],
    // V[33 + j] = -X[15 - j], V[49..63] = V[47..33].
    double* low = m_v[m_current][m_writePos];
    double* high = m_v[m_current ^ 1][m_writePos];
    for (int i = 0; i < 16; ++i)
        low[i] = x[16 + i];
    low[16] = 0.0;
    for (int i = 17; i < 32; ++i)
        low[i] = -low[32 - i];
    high[0] = -low[0];
    for (int j = 0; j < 16; ++j)
        high[1 + j] = -x[15 - j];
    for (int i = 49; i < 64; ++i)
        high[i - 32] = high[64 - i];

    windowSums(m_v, m_current, m_writePos, m_scale, windowTable(), pcm);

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
