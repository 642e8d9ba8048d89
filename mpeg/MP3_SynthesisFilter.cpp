#include "mpeg/MP3_SynthesisFilter.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#include "mpeg/MP3_OutputBuffer.h"
#include "platform/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

#include "mpeg/MP3_FastCosine.h"

// 1 / (2 cos(k pi / 64)) for k = 1..31 (entry 0 unused): the multipliers of the fast cosine
// transform, built once; and the same multipliers in the order each stage of the transform
// takes them, (2n + 1) * 32 / N for the n-th difference of an N-point stage.
struct CosMultipliers {
    float value[32];
    alignas(16) float stage32[16];
    alignas(16) float stage16[8];
    alignas(16) float stage8[4];
    CosMultipliers()
    {
        value[0] = 0.0f;
        for (int k = 1; k < 32; ++k)
            value[k] = static_cast<float>(1.0 / (2.0 * std::cos(k * std::numbers::pi / 64.0)));
        for (int n = 0; n < 16; ++n)
            stage32[n] = value[2 * n + 1];
        for (int n = 0; n < 8; ++n)
            stage16[n] = value[2 * (2 * n + 1)];
        for (int n = 0; n < 4; ++n)
            stage8[n] = value[4 * (2 * n + 1)];
    }
};

const CosMultipliers& cosTable()
{
    static const CosMultipliers table;
    return table;
}

const float* cosMultipliers()
{
    return cosTable().value;
}

#if defined(__SSE2__)

// Lee's transform with the stages of 32, 16 and 8 points four lanes at a time. Every value
// goes through the same additions and multiplications, in the same order, as in the plain
// form (MP3_FastCosine.h), so the results are the same.
template <int N>
[[gnu::always_inline]] inline void leeStage(const float* x, float* out, const CosMultipliers& c);

template <>
[[gnu::always_inline]] inline void leeStage<4>(const float* x, float* out, const CosMultipliers& c)
{
    const float* m = c.value;
    const float s0 = x[0] + x[3];
    const float s1 = x[1] + x[2];
    const float d0 = (x[0] - x[3]) * m[8];
    const float d1 = (x[1] - x[2]) * m[24];
    const float e0 = s0 + s1;
    const float e1 = (s0 - s1) * m[16];
    const float o0 = d0 + d1;
    const float o1 = (d0 - d1) * m[16];
    out[0] = e0;
    out[1] = o0 + o1;
    out[2] = e1;
    out[3] = o1;
}

template <int N>
[[gnu::always_inline]] inline void leeStage(const float* x, float* out, const CosMultipliers& c)
{
    constexpr int half = N / 2;
    const float* mult = N == 32 ? c.stage32 : (N == 16 ? c.stage16 : c.stage8);
    alignas(16) float sums[half];
    alignas(16) float diffs[half];
    for (int n = 0; n < half; n += 4) {
        __m128 a = _mm_loadu_ps(x + n);
        __m128 b = _mm_loadu_ps(x + N - 4 - n);
        b = _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 1, 2, 3));   // x[N-1-n], x[N-2-n], ...
        _mm_store_ps(sums + n, _mm_add_ps(a, b));
        _mm_store_ps(diffs + n, _mm_mul_ps(_mm_sub_ps(a, b), _mm_load_ps(mult + n)));
    }
    alignas(16) float even[half];
    alignas(16) float odd[half + 4] = {};
    leeStage<half>(sums, even, c);
    leeStage<half>(diffs, odd, c);
    for (int m = 0; m < half; m += 4) {
        __m128 o = _mm_load_ps(odd + m);
        __m128 next = _mm_loadu_ps(odd + m + 1);
        __m128 e = _mm_load_ps(even + m);
        __m128 joined = _mm_add_ps(o, next);
        _mm_storeu_ps(out + 2 * m, _mm_unpacklo_ps(e, joined));
        _mm_storeu_ps(out + 2 * m + 4, _mm_unpackhi_ps(e, joined));
    }
    out[N - 1] = odd[half - 1];   // the last odd output has no successor to add
}

inline void cosineTransform(const float* x, float* out)
{
    leeStage<32>(x, out, cosTable());
}

#else

inline void cosineTransform(const float* x, float* out)
{
    fastCosine32(x, out, cosMultipliers());
}

#endif

// Several steps' transforms side by side, one step per lane: every lane goes through the
// operations of fastCosine32 in its order, so each step's values are those of the plain form.
typedef float Lanes4 __attribute__((vector_size(16)));

template <typename Lanes>
struct LaneMultipliers {
    Lanes value[32];
    LaneMultipliers()
    {
        const float* m = cosMultipliers();
        for (unsigned k = 0; k < 32; ++k)
            for (unsigned j = 0; j < sizeof(Lanes) / sizeof(float); ++j)
                value[k][j] = m[k];
    }
};

// The transforms of `steps` steps (4 to kMaxSteps), lines[steps * subband + step], into
// x[step][m], each step's 32 values together as the history wants them. Blocks of lanes run
// from step 0 on; when the steps do not fill the last block, it starts `lanes` before the
// end and recomputes some values of its predecessor.
template <typename Lanes, typename Transpose>
[[gnu::always_inline]] inline void cosineSteps(const float* lines, unsigned steps, float (*x)[32], const Lanes* m,
                                               Transpose transpose)
{
    constexpr unsigned lanes = sizeof(Lanes) / sizeof(float);
    for (unsigned first = 0; first < steps; first += lanes) {
        if (first + lanes > steps)
            first = steps - lanes;
        Lanes in[32];
        Lanes out[32];
        for (unsigned k = 0; k < 32; ++k)
            std::memcpy(&in[k], lines + steps * k + first, sizeof(Lanes));
        fastCosine32(in, out, m);
        transpose(out, x + first);
    }
}

// out[k][j] (lane j of output k) into x[j][k].
template <typename Lanes>
[[gnu::always_inline]] inline void transposePlain(const Lanes* out, float (*x)[32])
{
    for (unsigned k = 0; k < 32; ++k)
        for (unsigned j = 0; j < sizeof(Lanes) / sizeof(float); ++j)
            x[j][k] = out[k][j];
}

void cosineSteps4(const float* lines, unsigned steps, float (*x)[32])
{
    static const LaneMultipliers<Lanes4> multipliers;
#if defined(__SSE2__)
    cosineSteps(lines, steps, x, multipliers.value, [](const Lanes4* out, float (*to)[32]) {
        for (unsigned k = 0; k < 32; k += 4) {
            __m128 r0, r1, r2, r3;
            std::memcpy(&r0, &out[k], 16);
            std::memcpy(&r1, &out[k + 1], 16);
            std::memcpy(&r2, &out[k + 2], 16);
            std::memcpy(&r3, &out[k + 3], 16);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(to[0] + k, r0);
            _mm_storeu_ps(to[1] + k, r1);
            _mm_storeu_ps(to[2] + k, r2);
            _mm_storeu_ps(to[3] + k, r3);
        }
    });
#else
    cosineSteps(lines, steps, x, multipliers.value, transposePlain<Lanes4>);
#endif
}

#if defined(__x86_64__) || defined(__i386__)
typedef float Lanes8 __attribute__((vector_size(32)));

// out[k][j] into x[j][k] by 8 x 8 blocks: pairs, then quadruples, then the halves of the
// eight rows swapped into place.
[[gnu::target("avx")]] inline void transpose8(const Lanes8* out, float (*x)[32])
{
    for (unsigned k = 0; k < 32; k += 8) {
        __m256 r[8];
        for (unsigned i = 0; i < 8; ++i)
            std::memcpy(&r[i], &out[k + i], 32);
        __m256 t[8];
        for (unsigned i = 0; i < 8; i += 2) {
            t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
            t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
        }
        __m256 u[8];
        for (unsigned i = 0; i < 8; i += 4) {
            u[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
            u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
            u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
            u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
        }
        for (unsigned i = 0; i < 4; ++i) {
            _mm256_storeu_ps(x[i] + k, _mm256_permute2f128_ps(u[i], u[i + 4], 0x20));
            _mm256_storeu_ps(x[i + 4] + k, _mm256_permute2f128_ps(u[i], u[i + 4], 0x31));
        }
    }
}

struct Transpose8 {
    [[gnu::target("avx")]] void operator()(const Lanes8* out, float (*x)[32]) const
    {
        transpose8(out, x);
    }
};

// Eight lanes where the processor has them (no fused multiply-add: the same roundings).
[[gnu::target("avx"), gnu::flatten]] void cosineSteps8(const float* lines, unsigned steps, float (*x)[32])
{
    static const LaneMultipliers<Lanes8> multipliers;
    if (steps < 8)
        return cosineSteps4(lines, steps, x);
    cosineSteps(lines, steps, x, multipliers.value, Transpose8{});
}
#endif

using StepsFunction = void (*)(const float*, unsigned, float (*)[32]);

StepsFunction stepsFunction()
{
    static const StepsFunction chosen = []() -> StepsFunction {
#if defined(__x86_64__) || defined(__i386__)
        if (trackmend::cpuHasAvx())
            return &cosineSteps8;
#endif
        return &cosineSteps4;
    }();
    return chosen;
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

// Each output sums its 16 taps in tap order in double precision. The products of two
// single-precision values are exact in double, so a fused multiply-add rounds exactly as the
// separate multiply and add do, and the outputs may be computed side by side in any vector
// width: the wider form below gives the same samples as the baseline one.

// The output conversion of a window sum: to 16 bits, or the single-precision value itself
// (which to_pcm turns into the same 16-bit sample).
inline void putSample(std::int16_t& out, float value)
{
    out = MP3_SynthesisFilter::to_pcm(value);
}
inline void putSample(float& out, float value)
{
    out = value;
}

// The baseline form: eight outputs at a time, their sums kept in registers across the taps.
template <typename Sample>
void windowPlain(const double (*a)[32], unsigned writePos, float scale, const double* d, Sample pcm[32])
{
    const double s = scale;
    for (unsigned block = 0; block < 32; block += 8) {
        double sum[8] = {};
        for (unsigned t = 0; t < 16; ++t) {
            const double* history = a[(writePos - t) & 15] + block;
            const double* taps = d + 32 * t + block;
            for (unsigned j = 0; j < 8; ++j)
                sum[j] += history[j] * taps[j];
        }
        for (unsigned j = 0; j < 8; ++j)
            putSample(pcm[block + j], static_cast<float>(sum[j] * s));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// All 32 sums in eight registers of four, so that the 16 taps of each run in parallel chains.
// Sixteen window sums: scaled, rounded to single precision, and for 16-bit samples clipped
// (not-a-number to the lower limit) and truncated.
template <typename Sample>
[[gnu::target("avx2,fma")]] inline void storeWindowed(const __m256d acc[4], float scale, Sample pcm[16])
{
    const __m256d s = _mm256_set1_pd(scale);
    if constexpr (std::is_same_v<Sample, float>) {
        for (int k = 0; k < 4; ++k)
            _mm_storeu_ps(pcm + 4 * k, _mm256_cvtpd_ps(_mm256_mul_pd(acc[k], s)));
    } else {
        const __m128 low = _mm_set1_ps(-32768.0f);
        const __m128 high = _mm_set1_ps(32767.0f);
        for (int k = 0; k < 4; k += 2) {
            __m128 f0 = _mm256_cvtpd_ps(_mm256_mul_pd(acc[k], s));
            __m128 f1 = _mm256_cvtpd_ps(_mm256_mul_pd(acc[k + 1], s));
            f0 = _mm_min_ps(_mm_max_ps(f0, low), high);
            f1 = _mm_min_ps(_mm_max_ps(f1, low), high);
            __m128i packed = _mm_packs_epi32(_mm_cvttps_epi32(f0), _mm_cvttps_epi32(f1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + 4 * k), packed);
        }
    }
}

template <typename Sample>
[[gnu::target("avx2,fma")]] void windowFused(const double (*a)[32], unsigned writePos, float scale, const double* d,
                                             Sample pcm[32])
{
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (unsigned t = 0; t < 16; ++t) {
        const double* h = a[(writePos - t) & 15];
        const double* w = d + 32 * t;
        a0 = _mm256_fmadd_pd(_mm256_loadu_pd(h), _mm256_loadu_pd(w), a0);
        a1 = _mm256_fmadd_pd(_mm256_loadu_pd(h + 4), _mm256_loadu_pd(w + 4), a1);
        a2 = _mm256_fmadd_pd(_mm256_loadu_pd(h + 8), _mm256_loadu_pd(w + 8), a2);
        a3 = _mm256_fmadd_pd(_mm256_loadu_pd(h + 12), _mm256_loadu_pd(w + 12), a3);
        a4 = _mm256_fmadd_pd(_mm256_loadu_pd(h + 16), _mm256_loadu_pd(w + 16), a4);
        a5 = _mm256_fmadd_pd(_mm256_loadu_pd(h + 20), _mm256_loadu_pd(w + 20), a5);
        a6 = _mm256_fmadd_pd(_mm256_loadu_pd(h + 24), _mm256_loadu_pd(w + 24), a6);
        a7 = _mm256_fmadd_pd(_mm256_loadu_pd(h + 28), _mm256_loadu_pd(w + 28), a7);
    }
    const __m256d acc[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    storeWindowed(acc, scale, pcm);
    storeWindowed(acc + 4, scale, pcm + 16);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Both channels of a step at once: each window row is loaded once for the two histories, and
// every sum takes its 16 taps in tap order as in windowFused, so each channel's samples are
// the same. Half the outputs at a time keep the sums and the row in registers.
template <typename Sample>
[[gnu::target("avx2,fma")]] void windowFusedPair(const double (*a)[32], unsigned writeA, float scaleA,
                                                 const double (*b)[32], unsigned writeB, float scaleB,
                                                 const double* d, Sample pcmA[32], Sample pcmB[32])
{
    for (unsigned half = 0; half < 32; half += 16) {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        __m256d b0 = a0, b1 = a0, b2 = a0, b3 = a0;
        for (unsigned t = 0; t < 16; ++t) {
            const double* ha = a[(writeA - t) & 15] + half;
            const double* hb = b[(writeB - t) & 15] + half;
            const double* w = d + 32 * t + half;
            const __m256d w0 = _mm256_loadu_pd(w);
            const __m256d w1 = _mm256_loadu_pd(w + 4);
            const __m256d w2 = _mm256_loadu_pd(w + 8);
            const __m256d w3 = _mm256_loadu_pd(w + 12);
            a0 = _mm256_fmadd_pd(_mm256_loadu_pd(ha), w0, a0);
            a1 = _mm256_fmadd_pd(_mm256_loadu_pd(ha + 4), w1, a1);
            a2 = _mm256_fmadd_pd(_mm256_loadu_pd(ha + 8), w2, a2);
            a3 = _mm256_fmadd_pd(_mm256_loadu_pd(ha + 12), w3, a3);
            b0 = _mm256_fmadd_pd(_mm256_loadu_pd(hb), w0, b0);
            b1 = _mm256_fmadd_pd(_mm256_loadu_pd(hb + 4), w1, b1);
            b2 = _mm256_fmadd_pd(_mm256_loadu_pd(hb + 8), w2, b2);
            b3 = _mm256_fmadd_pd(_mm256_loadu_pd(hb + 12), w3, b3);
        }
        const __m256d accA[4] = {a0, a1, a2, a3};
        const __m256d accB[4] = {b0, b1, b2, b3};
        storeWindowed(accA, scaleA, pcmA + half);
        storeWindowed(accB, scaleB, pcmB + half);
    }
}
#endif

template <typename Sample>
using PairFunction = void (*)(const double (*)[32], unsigned, float, const double (*)[32], unsigned, float,
                              const double*, Sample*, Sample*);

// The paired window step where the processor has it, else null (each channel on its own).
template <typename Sample>
PairFunction<Sample> pairFunction()
{
    static const PairFunction<Sample> chosen = []() -> PairFunction<Sample> {
#if defined(__x86_64__) || defined(__i386__)
        if (trackmend::cpuHasAvx2AndFma())
            return &windowFusedPair<Sample>;
#endif
        return nullptr;
    }();
    return chosen;
}

template <typename Sample>
using WindowFunction = void (*)(const double (*)[32], unsigned, float, const double*, Sample*);

template <typename Sample>
WindowFunction<Sample> windowFunction()
{
    static const WindowFunction<Sample> chosen = []() -> WindowFunction<Sample> {
#if defined(__x86_64__) || defined(__i386__)
        if (trackmend::cpuHasAvx2AndFma())
            return &windowFused<Sample>;
#endif
        return &windowPlain<Sample>;
    }();
    return chosen;
}

template <typename Sample>
void windowSums(const double (*v)[16][32], unsigned current, unsigned writePos, float scale, const double* d,
                Sample pcm[32])
{
    windowFunction<Sample>()(v[current], writePos, scale, d, pcm);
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
        windowPlain<std::int16_t>(v[current], writePos, scale, windowTable(), pcm);
}

void MP3_SynthesisFilter::cosine_transform(const float in[32], float out[32], bool fastest)
{
    if (fastest)
        cosineTransform(in, out);
    else
        fastCosine32(in, out, cosMultipliers());
}

[[gnu::always_inline]] inline void MP3_SynthesisFilter::store_step(const float x[32])
{
    // V[0..31] into the current array, V[32..63] into the other one, from the symmetries of
    // the matrixing: V[i] = X[16 + i], V[16] = 0, V[17..31] = -V[15..1], V[32] = -V[0],
    // V[33 + j] = -X[15 - j], V[49..63] = V[47..33].
    double* low = m_v[m_current][m_writePos];
    double* high = m_v[m_current ^ 1][m_writePos];
#if defined(__SSE2__)
    // The same values two at a time; negation is exact in either precision.
    const __m128d sign = _mm_set1_pd(-0.0);
    auto pair = [](const float* p) { return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)))); };
    auto swapped = [](__m128d v) { return _mm_shuffle_pd(v, v, 1); };
    for (int i = 0; i < 16; i += 2)
        _mm_storeu_pd(low + i, pair(x + 16 + i));
    low[16] = 0.0;
    low[17] = -static_cast<double>(x[31]);
    for (int i = 18; i < 32; i += 2)   // low[i], low[i + 1] = -x[48 - i], -x[47 - i]
        _mm_storeu_pd(low + i, _mm_xor_pd(swapped(pair(x + 47 - i)), sign));
    for (int k = 0; k < 16; k += 2)    // high[k], high[k + 1] = -x[16 - k], -x[15 - k]
        _mm_storeu_pd(high + k, _mm_xor_pd(swapped(pair(x + 15 - k)), sign));
    high[16] = -static_cast<double>(x[0]);
    for (int m = 17; m < 31; m += 2)   // high[m], high[m + 1] = -x[m - 16], -x[m - 15]
        _mm_storeu_pd(high + m, _mm_xor_pd(pair(x + m - 16), sign));
    high[31] = -static_cast<double>(x[15]);
    return;
#endif
    // Written out in terms of X alone: V[17 + j] = -X[31 - j], V[32] = -X[16],
    // V[32 + k] = -X[16 - k] for k = 1..16 and V[32 + m] = -X[m - 16] for m = 17..31.
    for (int i = 0; i < 16; ++i)
        low[i] = x[16 + i];
    low[16] = 0.0;
    for (int i = 17; i < 32; ++i)
        low[i] = -x[48 - i];
    high[0] = -x[16];
    for (int k = 1; k <= 16; ++k)
        high[k] = -x[16 - k];
    for (int m = 17; m < 32; ++m)
        high[m] = -x[m - 16];
}

template <typename Sample>
[[gnu::always_inline]] inline void MP3_SynthesisFilter::window_step(Sample pcm[32])
{
    windowSums(m_v, m_current, m_writePos, m_scale, windowTable(), pcm);
    m_writePos = (m_writePos + 1) & 15;
    m_current ^= 1;
}

template <typename Sample>
void MP3_SynthesisFilter::synthesize_step(Sample pcm[32])
{
    float x[32];
    cosineTransform(m_samples, x);
    store_step(x);
    window_step(pcm);
    std::memset(m_samples, 0, sizeof m_samples);
}

void MP3_SynthesisFilter::synthesize_into(std::int16_t pcm[32])
{
    synthesize_step(pcm);
}

void MP3_SynthesisFilter::synthesize_into(float pcm[32])
{
    synthesize_step(pcm);
}

void MP3_SynthesisFilter::synthesize(MP3_OutputBuffer& buffer)
{
    if (buffer.takes_float()) {
        float pcm[32];
        synthesize_step(pcm);
        buffer.append_float_samples(m_channel, pcm, 32);
        return;
    }
    std::int16_t pcm[32];
    synthesize_step(pcm);
    buffer.append_samples(m_channel, pcm, 32);
}

template <typename Sample>
void MP3_SynthesisFilter::synthesize_steps_of(const float* lines, unsigned steps, Sample* pcm)
{
    alignas(32) float x[kMaxSteps][32];
    stepsFunction()(lines, steps, x);
    for (unsigned s = 0; s < steps; ++s) {
        store_step(x[s]);
        window_step(pcm + 32 * s);
    }
    std::memset(m_samples, 0, sizeof m_samples);
}

void MP3_SynthesisFilter::synthesize_steps_into(const float* lines, unsigned steps, std::int16_t* pcm)
{
    synthesize_steps_of(lines, steps, pcm);
}

void MP3_SynthesisFilter::synthesize_steps_into(const float* lines, unsigned steps, float* pcm)
{
    synthesize_steps_of(lines, steps, pcm);
}

void MP3_SynthesisFilter::synthesize_steps(const float* lines, unsigned steps, MP3_OutputBuffer& buffer)
{
    if (buffer.takes_float()) {
        float pcm[32 * kMaxSteps];
        synthesize_steps_of(lines, steps, pcm);
        buffer.append_float_samples(m_channel, pcm, 32 * steps);
        return;
    }
    std::int16_t pcm[32 * kMaxSteps];
    synthesize_steps_of(lines, steps, pcm);
    buffer.append_samples(m_channel, pcm, 32 * steps);
}

template <typename Sample>
void MP3_SynthesisFilter::synthesize_pair_of(MP3_SynthesisFilter& first, MP3_SynthesisFilter& second,
                                             const float* lines1, const float* lines2, unsigned steps,
                                             Sample* pcm1, Sample* pcm2)
{
    const PairFunction<Sample> pair = pairFunction<Sample>();
    if (!pair) {
        first.synthesize_steps_of(lines1, steps, pcm1);
        second.synthesize_steps_of(lines2, steps, pcm2);
        return;
    }
    alignas(32) float x1[kMaxSteps][32];
    alignas(32) float x2[kMaxSteps][32];
    stepsFunction()(lines1, steps, x1);
    stepsFunction()(lines2, steps, x2);
    const double* d = windowTable();
    for (unsigned s = 0; s < steps; ++s) {
        first.store_step(x1[s]);
        second.store_step(x2[s]);
        pair(first.m_v[first.m_current], first.m_writePos, first.m_scale, second.m_v[second.m_current],
             second.m_writePos, second.m_scale, d, pcm1 + 32 * s, pcm2 + 32 * s);
        for (MP3_SynthesisFilter* filter : {&first, &second}) {
            filter->m_writePos = (filter->m_writePos + 1) & 15;
            filter->m_current ^= 1;
        }
    }
    std::memset(first.m_samples, 0, sizeof first.m_samples);
    std::memset(second.m_samples, 0, sizeof second.m_samples);
}

void MP3_SynthesisFilter::synthesize_steps_pair_into(MP3_SynthesisFilter& first, MP3_SynthesisFilter& second,
                                                     const float* lines1, const float* lines2, unsigned steps,
                                                     std::int16_t* pcm1, std::int16_t* pcm2)
{
    synthesize_pair_of(first, second, lines1, lines2, steps, pcm1, pcm2);
}

void MP3_SynthesisFilter::synthesize_steps_pair(MP3_SynthesisFilter& first, MP3_SynthesisFilter& second,
                                                const float* lines1, const float* lines2, unsigned steps,
                                                MP3_OutputBuffer& buffer)
{
    if (buffer.takes_float()) {
        float pcm1[32 * kMaxSteps];
        float pcm2[32 * kMaxSteps];
        synthesize_pair_of(first, second, lines1, lines2, steps, pcm1, pcm2);
        buffer.append_float_samples(first.m_channel, pcm1, 32 * steps);
        buffer.append_float_samples(second.m_channel, pcm2, 32 * steps);
        return;
    }
    std::int16_t pcm1[32 * kMaxSteps];
    std::int16_t pcm2[32 * kMaxSteps];
    synthesize_pair_of(first, second, lines1, lines2, steps, pcm1, pcm2);
    buffer.append_samples(first.m_channel, pcm1, 32 * steps);
    buffer.append_samples(second.m_channel, pcm2, 32 * steps);
}
