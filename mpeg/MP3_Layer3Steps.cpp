/*
 * Does the arithmetic of a Layer III granule between the decoded integers and the synthesis
 * filter. Data pass through requantize, process_stereo, reorder_short for short blocks, and
 * hybrid_stage, which joins alias reduction, inverse MDCT with overlap-add, and frequency
 * inversion. The functions share a read-only constant table and cached processor checks; the
 * overlap between granules belongs to the caller. Several steps exist in scalar, four-lane and
 * eight-lane forms that add and round in the same order, so a change to one form must be repeated
 * in the others.
 */
#include "mpeg/MP3_Layer3Steps.h"

#include "mpeg/MP3_Layer3Tables.h"
#include "mpeg/MP3_ScaleFactors.h"
#include "mpeg/MP3_SideInfo.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace trackmend::mpeg::layer3 {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr unsigned kMaxMagnitude = 8206;  // 15 + 2^13 - 1, the largest escape value
// Fits an unsigned char and lies above the largest real position, 31.
constexpr unsigned kNotIntensity = 255;

// Values are computed in double and rounded once to float. The padding of the kernel and window
// rows is zero, so whole-vector loads past the last used column add nothing to the sums.
struct Constants {
    float pow43[kMaxMagnitude + 1];
    // 2^(-i/2). Indices above 58 come only from intensity positions used as scale factors
    // of the (silent) right channel, up to (31 << 1) + 28 = 90.
    float pow2_neg_half[128];
    // Left to right amplitude ratio for an MPEG-1 intensity position, tan(position * 15 degrees).
    float intensity_ratio[16];
    float lsf_intensity_scale[2][32];
    float alias_cs[8];
    float alias_ca[8];
    // DCT-IV kernels of the inverse MDCT, rows padded to a multiple of 4 lines.
    float dct18[18][24];
    float dct6[6][8];
    // Window times the output's sign, by block type 0, 1, 3 (long) and the short window.
    float long_window[4][36];
    float short_window[12];
    // The long windows in halves, for outputs 0..17 and 18..35, each padded to 24 lanes.
    alignas(32) float window_first[4][24];
    // A row is 24 floats, 96 bytes, so with the array aligned to 32 every row is aligned as well;
    // the aligned loads in hybrid_inverted8 depend on that.
    alignas(32) float window_second[4][24];
    // The 6-value DCT-IV kernel with its columns in the order the short window takes the
    // sums (3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1, 2), padded to 16 lanes, and that window.
    alignas(32) float dct6_windowed[6][16];
    alignas(32) float short_window16[16];

    Constants()
    {
        for (unsigned i = 0; i <= kMaxMagnitude; ++i)
            pow43[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
        for (unsigned i = 0; i < 128; ++i)
            pow2_neg_half[i] = static_cast<float>(std::pow(2.0, -0.5 * i));
        for (unsigned i = 0; i < 16; ++i)
            intensity_ratio[i] = static_cast<float>(std::tan(i * kPi / 12.0));
        // At 90 degrees the ratio has no finite value. With this large one, l = 1 gives right
        // 1e-11 and left about 1, where an infinity would give 0 times infinity, a NaN.
        intensity_ratio[6] = 1.0e11f;
        for (unsigned i = 0; i < 32; ++i) {
            // Two step sizes: index 4 gives 0.5 in the first row and 0.25 in the second.
            lsf_intensity_scale[0][i] = static_cast<float>(std::pow(2.0, -0.25 * i));
            lsf_intensity_scale[1][i] = static_cast<float>(std::pow(2.0, -0.5 * i));
        }
        static constexpr double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (unsigned i = 0; i < 8; ++i) {
            // cs squared plus ca squared is 1, so each butterfly is a rotation and keeps the
            // energy of its pair. For c = -0.6, cs is about 0.857 and ca about -0.514.
            double root = std::sqrt(1.0 + c[i] * c[i]);
            alias_cs[i] = static_cast<float>(1.0 / root);
            alias_ca[i] = static_cast<float>(c[i] / root);
        }
        std::memset(dct18, 0, sizeof dct18);
        std::memset(dct6, 0, sizeof dct6);
        // Row k holds what input k adds to each of the 18 outputs, so one input can be multiplied
        // across a whole row of lanes.
        for (unsigned k = 0; k < 18; ++k)
            for (unsigned n = 0; n < 18; ++n)
                dct18[k][n] = static_cast<float>(std::cos(kPi / 18.0 * (n + 0.5) * (k + 0.5)));
        for (unsigned k = 0; k < 6; ++k)
            for (unsigned n = 0; n < 6; ++n)
                dct6[k][n] = static_cast<float>(std::cos(kPi / 6.0 * (n + 0.5) * (k + 0.5)));
        double window[4][36];
        for (unsigned i = 0; i < 36; ++i)
            window[0][i] = std::sin(kPi / 36.0 * (i + 0.5));
        for (unsigned i = 0; i < 36; ++i) {
            // Type 1 has the long rise, a flat part at 18..23, the short fall at 24..29 and zeros.
            // Type 3 is its mirror image. Their short slopes match those of the neighbouring short
            // blocks, so the overlapping halves add up correctly.
            window[1][i] = i < 18 ? window[0][i] : i < 24 ? 1.0 : i < 30 ? std::sin(kPi / 12.0 * (i - 18 + 0.5)) : 0.0;
            window[3][i] = i < 6 ? 0.0 : i < 12 ? std::sin(kPi / 12.0 * (i - 6 + 0.5)) : i < 18 ? 1.0 : window[0][i];
            window[2][i] = 0.0;
        }
        // The 36 outputs of the 18-value inverse MDCT are the DCT-IV outputs 9..17, then
        // 17..0 negated, then 0..8 negated.
        for (unsigned type : {0u, 1u, 3u})
            for (unsigned i = 0; i < 36; ++i)
                long_window[type][i] = static_cast<float>(i < 9 ? window[type][i] : -window[type][i]);
        std::memset(long_window[2], 0, sizeof long_window[2]);
        // The same folding as in the long blocks: the first quarter of the outputs, here 3 of 12,
        // keeps its sign and the rest is negated.
        for (unsigned i = 0; i < 12; ++i) {
            double w = std::sin(kPi / 12.0 * (i + 0.5));
            short_window[i] = static_cast<float>(i < 3 ? w : -w);
        }
        std::memset(window_first, 0, sizeof window_first);
        std::memset(window_second, 0, sizeof window_second);
        std::memset(dct6_windowed, 0, sizeof dct6_windowed);
        std::memset(short_window16, 0, sizeof short_window16);
        // Must stay equal to kShortIndex: the AVX2 form has the order built into its kernel
        // columns, the four-lane form applies it after the sums.
        static constexpr unsigned order[12] = {3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1, 2};
        for (unsigned j = 0; j < 12; ++j) {
            for (unsigned i = 0; i < 6; ++i)
                dct6_windowed[i][j] = dct6[i][order[j]];
            short_window16[j] = short_window[j];
        }
        for (unsigned j = 0; j < 18; ++j) {
            for (unsigned type = 0; type < 4; ++type) {
                window_first[type][j] = long_window[type][j];
                window_second[type][j] = long_window[type][18 + j];
            }
        }
    }
};

// Built on the first call. Initialisation of a function-local static is thread-safe in C++, and
// the reference stays valid while the program runs.
const Constants& constants()
{
    static const Constants table;
    return table;
}

// Four floats operated on at once (SSE on x86-64, NEON on ARM; plain code elsewhere).
typedef float Lanes __attribute__((vector_size(16)));

// Copying with memcpy lets p have any float alignment.
inline Lanes load_lanes(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The 18 sums of the DCT-IV of the long-block inverse MDCT, side by side in lanes; each
// sum adds its products in the order k = 0..17 in every form, so all forms give the same
// values bit for bit.
void long_dct_lanes4(const float in[18], const float (*dct)[24], float y[24])
{
    // Five vectors cover 20 columns; 18 and 19 are zero padding. y[20..23] are not written here,
    // so callers may use just y[0..17].
    Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {};
    for (unsigned i = 0; i < 18; ++i) {
        const Lanes x = {in[i], in[i], in[i], in[i]};
        const float* row = dct[i];
        a0 += x * load_lanes(row);
        a1 += x * load_lanes(row + 4);
        a2 += x * load_lanes(row + 8);
        a3 += x * load_lanes(row + 12);
        a4 += x * load_lanes(row + 16);
    }
    std::memcpy(y, &a0, sizeof a0);
    std::memcpy(y + 4, &a1, sizeof a1);
    std::memcpy(y + 8, &a2, sizeof a2);
    std::memcpy(y + 12, &a3, sizeof a3);
    std::memcpy(y + 16, &a4, sizeof a4);
}

#if defined(__x86_64__) || defined(__i386__)
// Defined for x86 builds alone; the AVX functions and the run-time choice between forms depend on
// it.
#define TRACKMEND_LANES8 1
typedef float Lanes8 __attribute__((vector_size(32)));

// Eight lanes where the processor has them (no fused multiply-add: the same roundings).
__attribute__((target("avx"))) void long_dct_lanes8(const float in[18], const float (*dct)[24], float y[24])
{
    Lanes8 a0 = {}, a1 = {}, a2 = {};
    for (unsigned i = 0; i < 18; ++i) {
        const Lanes8 x = {in[i], in[i], in[i], in[i], in[i], in[i], in[i], in[i]};
        const float* row = dct[i];
        Lanes8 r0, r1, r2;
        std::memcpy(&r0, row, sizeof r0);
        std::memcpy(&r1, row + 8, sizeof r1);
        std::memcpy(&r2, row + 16, sizeof r2);
        a0 += x * r0;
        a1 += x * r1;
        a2 += x * r2;
    }
    std::memcpy(y, &a0, sizeof a0);
    std::memcpy(y + 8, &a1, sizeof a1);
    std::memcpy(y + 16, &a2, sizeof a2);
}
#endif

#ifdef TRACKMEND_LANES8
// The processor is asked once. A function built for AVX must not be called before this has said
// yes, or it may stop on an illegal instruction.
bool wide_lanes()
{
    static const bool wide = trackmend::cpuHasAvx();
    return wide;
}
#endif

// Which of the six DCT-IV sums each of the 12 short-block outputs takes: output 0 takes sum 3,
// output 9 takes sum 0.
constexpr unsigned kShortIndex[12] = {3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1, 2};

// Gives sign(x) * |x|^(4/3) * gain: x = -8 with gain 1 becomes -16. The magnitude indexes pow43
// directly and must not exceed kMaxMagnitude.
inline float requantized_value(std::int32_t x, float gain, const float* pow43)
{
    // pow43[0] is 0: a zero value gives 0 without a branch.
    float magnitude = gain * pow43[x < 0 ? -x : x];
    return x < 0 ? -magnitude : magnitude;
}

// Lines [from, to) of one scale: four at a time, with the same two roundings per line
// (gain times |x|^(4/3), then times the scale) as requantized_value.
void requantize_run(const std::int32_t* values, unsigned from, unsigned to, float gain, float scale,
                    const float* pow43, float* out)
{
    typedef std::int32_t IntLanes __attribute__((vector_size(16)));
    const Lanes gains = {gain, gain, gain, gain};
    const Lanes scales = {scale, scale, scale, scale};
    unsigned j = from;
    for (; j + 4 <= to; j += 4) {
        IntLanes x;
        std::memcpy(&x, values + j, sizeof x);
        IntLanes sign = x >> 31;  // all ones for negative values
        // Absolute value without a branch: for -3 the sign is -1, -3 ^ -1 is 2, and 2 - (-1) is 3.
        IntLanes magnitude = (x ^ sign) - sign;
        Lanes m = {pow43[magnitude[0]], pow43[magnitude[1]], pow43[magnitude[2]], pow43[magnitude[3]]};
        m = m * gains;
        IntLanes bits;
        std::memcpy(&bits, &m, sizeof bits);
        // Flips the float's sign bit where the integer was negative. Doing it between the two
        // products keeps the order of the scalar form.
        bits ^= sign & static_cast<std::int32_t>(0x80000000u);
        std::memcpy(&m, &bits, sizeof m);
        m = m * scales;
        std::memcpy(out + j, &m, sizeof m);
    }
    // The last one to three lines of the run; an empty run, with from not below to, writes
    // nothing.
    for (; j < to; ++j)
        out[j] = requantized_value(values[j], gain, pow43) * scale;
}

// Index into the 576 lines of window w, line f of short band b (bitstream order).
inline unsigned short_line(const short* short_bounds, unsigned b, unsigned w, unsigned f)
{
    unsigned start = static_cast<unsigned>(short_bounds[b]);
    unsigned width = static_cast<unsigned>(short_bounds[b + 1]) - start;
    return 3 * start + w * width + f;
}

}  // namespace

void requantize(const std::int32_t values[576], int count, const MP3_GranuleInfo& gi,
                const MP3_ScaleFactors& sf, const BandBounds& bands, bool mpeg1, float out[576])
{
    const Constants& k = constants();
    const unsigned n = static_cast<unsigned>(std::clamp(count, 0, 576));
    // Four steps of global_gain double the amplitude: 210 gives 1, 214 gives 2, 206 gives 0.5.
    const float gain = static_cast<float>(std::pow(2.0, (static_cast<double>(gi.global_gain) - 210.0) / 4.0));
    // One scale factor step is a factor 2^(-1/2), or 2^(-1) with scalefac_scale set; shifting the
    // index left by one reaches that coarser step in the same table.
    const unsigned shift = gi.scalefac_scale ? 1 : 0;
    const bool pre = gi.preflag != 0;

    auto long_part = [&](unsigned bandEnd, unsigned lineEnd) {
        unsigned j = 0;
        for (unsigned b = 0; b < bandEnd && j < lineEnd; ++b) {
            unsigned bound = static_cast<unsigned>(bands.long_bounds[b + 1]);
            unsigned stop = bound < lineEnd ? bound : lineEnd;
            int pretab = pre ? static_cast<int>(kPretab[b]) : 0;
            // Scale factor 3 plus pretab 2, shifted by one, gives index 10 and a scale of 2^-5.
            unsigned index = static_cast<unsigned>(sf.scalefac_l[b] + pretab) << shift;
            float scale = k.pow2_neg_half[index < 128 ? index : 127];
            requantize_run(values, j, stop, gain, scale, k.pow43, out);
            j = std::max(j, stop);
        }
    };
    auto short_part = [&](unsigned firstBand) {
        for (unsigned b = firstBand; b < 13; ++b) {
            // Lines are still in bitstream order here: the three windows of a band follow one
            // another, each width lines long.
            unsigned start = 3 * static_cast<unsigned>(bands.short_bounds[b]);
            if (start >= n)
                break;
            unsigned width = static_cast<unsigned>(bands.short_bounds[b + 1] - bands.short_bounds[b]);
            for (unsigned w = 0; w < 3; ++w) {
                // A step of subblock_gain adds 4 to the index, a factor of one quarter for that
                // window. It is added after the shift, so scalefac_scale does not change its size.
                unsigned index = (static_cast<unsigned>(sf.scalefac_s[w][b]) << shift) + 4 * gi.subblock_gain[w];
                float scale = k.pow2_neg_half[index < 128 ? index : 127];
                unsigned from = start + w * width;
                unsigned to = std::min(from + width, n);
                // A window that starts beyond n has to below from; the max turns it into an empty
                // run.
                requantize_run(values, from, std::max(from, to), gain, scale, k.pow43, out);
            }
        }
    };

    if (!gi.short_blocks()) {
        long_part(22, n);
    } else if (!gi.mixed_block_flag) {
        short_part(0);
    } else {
        // Long bands below line 36 (8 in MPEG-1, 6 in LSF), then short bands 3..12.
        long_part(mixed_long_bands(mpeg1), std::min(n, 36u));
        short_part(3);
    }
    for (unsigned j = n; j < 576; ++j)
        out[j] = 0.0f;
}

// Rebuilds left and right from the coded pair. Intensity positions come from the right channel's
// scale factors, while the left channel's block type decides the band layout for both. Without
// intensity stereo the whole spectrum is treated alike; otherwise a position is set for each line
// first and applied afterwards.
void process_stereo(const StereoFrame& frame, const MP3_GranuleInfo& gi0, const MP3_GranuleInfo& gi1,
                    const MP3_ScaleFactors& sf1, const BandBounds& bands, const float in[2][576],
                    float out[2][576])
{
    if (frame.channels == 1) {
        std::memcpy(out[0], in[0], sizeof(float) * 576);
        return;
    }
    const bool joint = frame.mode == 1;
    // The two bits are independent: extension 3 uses intensity above the right channel's last
    // coded band and mid/side below it.
    const bool ms = joint && (frame.mode_extension & 2) != 0;
    const bool is = joint && (frame.mode_extension & 1) != 0;
    if (!is) {
        if (ms) {
            // The factor is 1 / sqrt(2): a mid of 1 with a side of 0 gives about 0.707 in both
            // channels.
            const Lanes half = {0.70710677f, 0.70710677f, 0.70710677f, 0.70710677f};
            for (unsigned i = 0; i < 576; i += 4) {
                const Lanes l = load_lanes(in[0] + i);
                const Lanes r = load_lanes(in[1] + i);
                const Lanes sum = (l + r) * half;
                const Lanes difference = (l - r) * half;
                std::memcpy(out[0] + i, &sum, sizeof sum);
                std::memcpy(out[1] + i, &difference, sizeof difference);
            }
        } else {
            std::memcpy(out[0], in[0], sizeof(float) * 576);
            std::memcpy(out[1], in[1], sizeof(float) * 576);
        }
        return;
    }

    const Constants& k = constants();
    const float* right = in[1];
    unsigned char position[576];
    std::memset(position, kNotIntensity, sizeof position);
    // A band's coded position, or kNotIntensity where the value is the illegal one
    // (7 in MPEG-1; in LSF the largest value of the band's width, ISO/IEC 13818-3).
    auto long_position = [&](unsigned b) -> unsigned {
        int p = sf1.scalefac_l[b];
        if (frame.mpeg1)
            return p == 7 ? kNotIntensity : static_cast<unsigned>(p & 15);
        return p == sf1.max_l[b] ? kNotIntensity : static_cast<unsigned>(p & 31);
    };
    auto short_position = [&](unsigned w, unsigned b) -> unsigned {
        int p = sf1.scalefac_s[w][b];
        if (frame.mpeg1)
            return p == 7 ? kNotIntensity : static_cast<unsigned>(p & 15);
        return p == sf1.max_s[b] ? kNotIntensity : static_cast<unsigned>(p & 31);
    };
    auto long_region = [&](unsigned bandEnd, unsigned lineEnd) {
        // Finds the right channel's last non-zero line. If that channel is empty, last stays -1
        // and each band takes intensity.
        int last = -1;
        for (int i = static_cast<int>(lineEnd) - 1; i >= 0; --i)
            if (right[i] != 0.0f) {
                last = i;
                break;
            }
        for (unsigned b = 0; b < bandEnd; ++b) {
            if (bands.long_bounds[b] <= last)
                continue;
            // The band above the last coded one takes the position of band 20.
            unsigned p = long_position(std::min(b, 20u));
            unsigned stop = std::min<unsigned>(static_cast<unsigned>(bands.long_bounds[b + 1]), lineEnd);
            for (unsigned i = static_cast<unsigned>(bands.long_bounds[b]); i < stop; ++i)
                position[i] = static_cast<unsigned char>(p);
        }
    };
    // Returns the first short band of window w's intensity region.
    auto short_region = [&](unsigned w, unsigned lowest) -> unsigned {
        // Each window is searched by itself from the top band down, so the three windows may start
        // intensity at different bands. If band 12 has a value, start becomes 13 and no position
        // is set.
        unsigned start = lowest;
        for (int b = 12; b >= static_cast<int>(lowest); --b) {
            bool nonzero = false;
            unsigned width = static_cast<unsigned>(bands.short_bounds[b + 1] - bands.short_bounds[b]);
            unsigned first = short_line(bands.short_bounds, static_cast<unsigned>(b), w, 0);
            for (int f = static_cast<int>(width) - 1; f >= 0 && !nonzero; --f)
                nonzero = right[first + static_cast<unsigned>(f)] != 0.0f;
            if (nonzero) {
                start = static_cast<unsigned>(b) + 1;
                break;
            }
        }
        for (unsigned b = start; b < 13; ++b) {
            // Band 12 has no coded position: it takes band 11's.
            unsigned p = short_position(w, std::min(b, 11u));
            unsigned width = static_cast<unsigned>(bands.short_bounds[b + 1] - bands.short_bounds[b]);
            unsigned first = short_line(bands.short_bounds, b, w, 0);
            for (unsigned f = 0; f < width; ++f)
                position[first + f] = static_cast<unsigned char>(p);
        }
        return start;
    };

    if (!gi0.short_blocks()) {
        long_region(22, 576);
    } else if (!gi0.mixed_block_flag) {
        for (unsigned w = 0; w < 3; ++w)
            short_region(w, 0);
    } else {
        unsigned highest = 0;
        for (unsigned w = 0; w < 3; ++w)
            highest = std::max(highest, short_region(w, 3));
        // short_region returns at least 3, so 3 here means that the right channel is empty in the
        // short bands of all three windows. Only then can intensity reach down into the long
        // bands.
        if (highest <= 3)
            long_region(mixed_long_bands(frame.mpeg1), 36);
    }

    // LSF intensity scale: the lowest bit of the right channel's scalefac_compress
    // (whose upper bits are the intensity layout).
    const float* lsfScale = k.lsf_intensity_scale[gi1.scalefac_compress & 1];
    for (unsigned i = 0; i < 576; ++i) {
        float l = in[0][i];
        float r = in[1][i];
        unsigned p = position[i];
        if (p == kNotIntensity) {
            if (ms) {
                out[0][i] = (l + r) * 0.70710677f;
                out[1][i] = (l - r) * 0.70710677f;
            } else {
                out[0][i] = l;
                out[1][i] = r;
            }
        } else if (!frame.mpeg1) {
            float gainLeft = 1.0f;
            float gainRight = 1.0f;
            // Odd positions weaken the left channel and even ones the right: 3 scales left by
            // entry 2, 4 scales right by entry 2, and 0 leaves both at full level.
            if (p & 1)
                gainLeft = lsfScale[(p + 1) / 2];
            else if (p != 0)
                gainRight = lsfScale[p / 2];
            out[0][i] = l * gainLeft;
            out[1][i] = l * gainRight;
        } else {
            // Splits l so that left plus right is l again: position 3 has ratio 1 and gives each
            // side half, position 0 puts everything on the right.
            float ratio = k.intensity_ratio[p];
            float value = l / (1.0f + ratio);
            out[1][i] = value;
            out[0][i] = value * ratio;
        }
    }
}

void reorder_short(const float in[576], const MP3_GranuleInfo& gi, const BandBounds& bands, float out[576])
{
    if (!gi.short_blocks()) {
        std::memcpy(out, in, sizeof(float) * 576);
        return;
    }
    unsigned firstBand = 0;
    // In a mixed block the two lowest subbands are long and are already in frequency order.
    if (gi.mixed_block_flag) {
        std::memcpy(out, in, sizeof(float) * 36);
        firstBand = 3;
    }
    for (unsigned b = firstBand; b < 13; ++b) {
        unsigned start = static_cast<unsigned>(bands.short_bounds[b]);
        unsigned width = static_cast<unsigned>(bands.short_bounds[b + 1]) - start;
        const float* src = in + 3 * start;
        float* dst = out + 3 * start;
        for (unsigned f = 0; f < width; ++f) {
            dst[3 * f] = src[f];
            dst[3 * f + 1] = src[width + f];
            dst[3 * f + 2] = src[2 * width + f];
        }
    }
}

// Works on reordered lines, before the inverse MDCT. Pure short blocks are left alone; a mixed
// block gets just the boundary between its two long subbands.
void reduce_aliasing(float x[576], const MP3_GranuleInfo& gi)
{
    if (gi.short_blocks() && !gi.mixed_block_flag)
        return;
    const Constants& k = constants();
    unsigned boundaries = gi.mixed_blocks() ? 1 : 31;
    for (unsigned sb = 0; sb < boundaries; ++sb) {
        float* low = x + 18 * sb + 17;
        float* high = x + 18 * (sb + 1);
        for (unsigned i = 0; i < 8; ++i) {
            float a = low[-static_cast<int>(i)];
            float b = high[i];
            low[-static_cast<int>(i)] = a * k.alias_cs[i] - b * k.alias_ca[i];
            high[i] = b * k.alias_cs[i] + a * k.alias_ca[i];
        }
    }
}

// Turns the 18 lines of a subband into 36 windowed time values, of which the caller adds the first
// half to the stored overlap and keeps the second. For block type 2 the input must hold three
// interleaved windows of six lines. lanes picks the width of the long-block sums and does not
// change the result.
void inverse_mdct_lanes(const float in[18], float out[36], unsigned block_type, unsigned lanes)
{
    const Constants& k = constants();
    if (block_type != 2) {
        float y[24];
#ifdef TRACKMEND_LANES8
        if (lanes == 8 && wide_lanes())
            long_dct_lanes8(in, k.dct18, y);
        else
#endif
            long_dct_lanes4(in, k.dct18, y);
        // Outputs 0..8 are DCT-IV outputs 9..17, then 17..0 and 0..8 negated (the signs
        // are in the window).
        const float* window = k.long_window[block_type & 3];
        for (unsigned i = 0; i < 9; ++i)
            out[i] = window[i] * y[9 + i];
        for (unsigned i = 9; i < 27; ++i)
            out[i] = window[i] * y[26 - i];
        for (unsigned i = 27; i < 36; ++i)
            out[i] = window[i] * y[i - 27];
        return;
    }
    // Three 6-value DCT-IVs side by side, each sum in the order k = 0..5.
    Lanes low[3] = {}, high[3] = {};
    for (unsigned i = 0; i < 6; ++i) {
        const Lanes rowLow = load_lanes(k.dct6[i]);
        const Lanes rowHigh = load_lanes(k.dct6[i] + 4);
        for (unsigned w = 0; w < 3; ++w) {
            // Line i of window w, in the interleaved order that reorder_short writes.
            const float v = in[3 * i + w];
            const Lanes x = {v, v, v, v};
            low[w] += x * rowLow;
            high[w] += x * rowHigh;
        }
    }
    float y[3][8];
    float part[3][12];
    for (unsigned w = 0; w < 3; ++w) {
        std::memcpy(y[w], &low[w], sizeof low[w]);
        std::memcpy(y[w] + 4, &high[w], sizeof high[w]);
        for (unsigned i = 0; i < 12; ++i)
            part[w][i] = y[w][kShortIndex[i]] * k.short_window[i];
    }
    // The windows overlap by half: 0, then window 0, windows 0 + 1, 1 + 2, window 2, 0.
    for (unsigned i = 0; i < 6; ++i) {
        out[i] = 0.0f;
        // Adding 0.0f turns -0 into +0. hybrid_inverted8 has the same terms, so both forms agree
        // even in the sign of a zero.
        out[6 + i] = 0.0f + part[0][i];
        out[12 + i] = (0.0f + part[0][6 + i]) + part[1][i];
        out[18 + i] = (0.0f + part[1][6 + i]) + part[2][i];
        out[24 + i] = 0.0f + part[2][6 + i];
        out[30 + i] = 0.0f;
    }
}

// Asks for eight lanes; without AVX the call falls back to four.
void inverse_mdct(const float in[18], float out[36], unsigned block_type)
{
    inverse_mdct_lanes(in, out, block_type, 8);
}

// Returns the first subband whose input is certain to be zero, given that lines from the given
// count upwards are zero. Too small a result would drop signal, too large a one just costs time.
unsigned silent_subbands_from(unsigned lines, const MP3_GranuleInfo& gi, const BandBounds& bands)
{
    if (lines == 0)
        return 0;
    unsigned last = std::min(lines, 576u);
    if (gi.short_blocks()) {
        // Reordering moves lines only within their short band's three windows.
        for (unsigned b = gi.mixed_block_flag ? 3 : 0; b < 13; ++b) {
            // Reordering can move a value to any place in its band, so the count grows to the end
            // of the band in which it falls.
            unsigned end = 3 * static_cast<unsigned>(bands.short_bounds[b + 1]);
            if (end >= last) {
                last = end;
                break;
            }
        }
        last = std::max(last, 36u);
    }
    // Alias reduction carries a subband's last lines into the next subband.
    unsigned subbands = (last + 17) / 18 + 1;
    // 576 lines would give 33, one more than there are subbands.
    return std::min(subbands, 32u);
}

// Replaces each subband's 18 lines by 18 time samples: the first half of the transform plus the
// overlap left by the previous granule. The second half becomes the new overlap, so a channel must
// use the same overlap buffer in every granule.
void hybrid_synthesis(float x[576], float overlap[576], const MP3_GranuleInfo& gi, unsigned silent_from)
{
    const unsigned type = gi.window_switching_flag ? gi.block_type : 0;
    for (unsigned sb = 0; sb < 32; ++sb) {
        float* band = x + 18 * sb;
        float* over = overlap + 18 * sb;
        if (sb >= silent_from) {
            // The transform of zeros is zero: only the overlap remains.
            std::memcpy(band, over, sizeof(float) * 18);
            std::memset(over, 0, sizeof(float) * 18);
            continue;
        }
        // In a mixed block the two lowest subbands are transformed as long blocks with the normal
        // window, whatever block_type says.
        unsigned blockType = (gi.window_switching_flag && gi.mixed_block_flag && sb < 2) ? 0 : type;
        float raw[36];
        inverse_mdct(band, raw, blockType);
        for (unsigned i = 0; i < 18; ++i) {
            band[i] = raw[i] + over[i];
            over[i] = raw[18 + i];
        }
    }
}

// Negates the odd time samples of the odd subbands. The polyphase filter bank mirrors the spectrum
// in those subbands, and this turns it back before synthesis.
void frequency_inversion(float x[576])
{
    for (unsigned sb = 1; sb < 32; sb += 2)
        for (unsigned s = 1; s < 18; s += 2)
            x[18 * sb + s] = -x[18 * sb + s];
}

namespace {

#ifdef TRACKMEND_LANES8

// Swaps the two halves, then reverses inside each: 01234567 becomes 45670123, then 76543210.
[[gnu::target("avx")]] inline __m256 reversed8(__m256 v)
{
    return _mm256_permute_ps(_mm256_permute2f128_ps(v, v, 1), _MM_SHUFFLE(0, 1, 2, 3));
}

// Lane n of the result is lane i-n of v. It can cross the 128-bit halves, for which AVX2 is
// needed.
[[gnu::target("avx2")]] inline __m256 pick(__m256 v, int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7)
{
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(i0, i1, i2, i3, i4, i5, i6, i7));
}

// The butterflies of the 31 (or, for mixed blocks, 1) subband boundaries, eight at a time:
// the same products and sums as reduce_aliasing. Boundaries touch disjoint lines.
[[gnu::target("avx")]] void reduce_aliasing8(float x[576], unsigned boundaries, const Constants& k)
{
    const __m256 cs = _mm256_loadu_ps(k.alias_cs);
    const __m256 ca = _mm256_loadu_ps(k.alias_ca);
    for (unsigned sb = 0; sb < boundaries; ++sb) {
        float* low = x + 18 * sb + 10;   // lines 17 down to 10 of subband sb, reversed
        float* high = x + 18 * (sb + 1);
        const __m256 a = reversed8(_mm256_loadu_ps(low));
        const __m256 b = _mm256_loadu_ps(high);
        const __m256 newLow = _mm256_sub_ps(_mm256_mul_ps(a, cs), _mm256_mul_ps(b, ca));
        const __m256 newHigh = _mm256_add_ps(_mm256_mul_ps(b, cs), _mm256_mul_ps(a, ca));
        // Reversed back into memory order; both sides were loaded before either is stored, so each
        // butterfly uses the old values.
        _mm256_storeu_ps(low, reversed8(newLow));
        _mm256_storeu_ps(high, newHigh);
    }
}

// Inverse MDCT, windowing, overlap-add and frequency inversion of all 32 subbands with the
// sums of the long blocks in lanes (eight lanes and their permutations: AVX2), each sum in the order k = 0..17 as in every form, each
// windowed output and each overlap sum rounded as in hybrid_synthesis.
[[gnu::target("avx2")]] void hybrid_inverted8(float x[576], float overlap[576], const MP3_GranuleInfo& gi,
                                             unsigned silent_from, const Constants& k)
{
    const unsigned type = gi.window_switching_flag ? gi.block_type : 0;
    const __m256i firstTwo = _mm256_setr_epi32(-1, -1, 0, 0, 0, 0, 0, 0);
    const __m256 oddSigns = _mm256_castsi256_ps(_mm256_setr_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
    for (unsigned sb = 0; sb < 32; ++sb) {
        float* band = x + 18 * sb;
        float* over = overlap + 18 * sb;
        const __m256 signs = (sb & 1) ? oddSigns : _mm256_setzero_ps();
        __m256 out0, out1, out2;
        // With zero input the output is the old overlap, which is then cleared. The sign change at
        // the end of the loop still applies to it.
        if (sb >= silent_from) {
            out0 = _mm256_loadu_ps(over);
            out1 = _mm256_loadu_ps(over + 8);
            out2 = _mm256_maskload_ps(over + 16, firstTwo);
            _mm256_storeu_ps(over, _mm256_setzero_ps());
            _mm256_storeu_ps(over + 8, _mm256_setzero_ps());
            _mm256_maskstore_ps(over + 16, firstTwo, _mm256_setzero_ps());
        } else {
            const unsigned blockType = (gi.window_switching_flag && gi.mixed_block_flag && sb < 2) ? 0 : type;
            if (blockType == 2) {
                // The three windows' sums in the order their outputs take them, each in the
                // order k = 0..5, windowed, then overlapped as inverse_mdct_lanes does.
                alignas(32) float part[3][16];
                for (unsigned w = 0; w < 3; ++w) {
                    __m256 low = _mm256_setzero_ps(), high = low;
                    for (unsigned i = 0; i < 6; ++i) {
                        // All lines of the subband are read into the sums before the output loop
                        // overwrites band.
                        const __m256 v = _mm256_set1_ps(band[3 * i + w]);
                        low = _mm256_add_ps(low, _mm256_mul_ps(v, _mm256_load_ps(k.dct6_windowed[i])));
                        high = _mm256_add_ps(high, _mm256_mul_ps(v, _mm256_load_ps(k.dct6_windowed[i] + 8)));
                    }
                    _mm256_store_ps(part[w], _mm256_mul_ps(low, _mm256_load_ps(k.short_window16)));
                    _mm256_store_ps(part[w] + 8, _mm256_mul_ps(high, _mm256_load_ps(k.short_window16 + 8)));
                }
                // Written line by line (a wide load of these would wait for the stores).
                const std::uint32_t sign = (sb & 1) ? 0x80000000u : 0u;
                auto flipped = [](float v, std::uint32_t bit) {
                    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) ^ bit);
                };
                for (unsigned i = 0; i < 6; ++i) {
                    const std::uint32_t odd = (i & 1) ? sign : 0u;
                    // The first six outputs of a short block are zero, so just the old overlap is
                    // left. Each overlap value is read here before its replacement is stored
                    // below.
                    band[i] = flipped(0.0f + over[i], odd);
                    band[6 + i] = flipped((0.0f + part[0][i]) + over[6 + i], odd);
                    band[12 + i] = flipped(((0.0f + part[0][6 + i]) + part[1][i]) + over[12 + i], odd);
                    over[i] = (0.0f + part[1][6 + i]) + part[2][i];
                    over[6 + i] = 0.0f + part[2][6 + i];
                    over[12 + i] = 0.0f;
                }
                // This branch has written band with its signs already applied, so the common
                // stores below must be skipped.
                continue;
            } else {
                // The 18 sums in natural order, then put in the order the two halves of the
                // windowed outputs take them: 9..17, 17..9 and 8..0, 0..8.
                __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0;
                for (unsigned i = 0; i < 18; ++i) {
                    const __m256 v = _mm256_set1_ps(band[i]);
                    const float* row = k.dct18[i];
                    a0 = _mm256_add_ps(a0, _mm256_mul_ps(v, _mm256_loadu_ps(row)));
                    a1 = _mm256_add_ps(a1, _mm256_mul_ps(v, _mm256_loadu_ps(row + 8)));
                    a2 = _mm256_add_ps(a2, _mm256_mul_ps(v, _mm256_loadu_ps(row + 16)));
                }
                // Sums 9..15 come from a1 and 16 from a2, for outputs 0..7. f1 then holds 17, 17,
                // 16 down to 11, and f2 holds 10 and 9.
                const __m256 f0 = _mm256_blend_ps(pick(a1, 1, 2, 3, 4, 5, 6, 7, 0), pick(a2, 0, 0, 0, 0, 0, 0, 0, 0), 0x80);
                const __m256 f1 = _mm256_blend_ps(pick(a2, 1, 1, 0, 0, 0, 0, 0, 0), pick(a1, 0, 0, 0, 7, 6, 5, 4, 3), 0xF8);
                const __m256 f2 = pick(a1, 2, 1, 0, 0, 0, 0, 0, 0);
                // The second half: b0 holds sums 8 down to 1, b1 holds 0, 0, 1 up to 6, and b2
                // holds 7 and 8. These are the same indices as in inverse_mdct_lanes for outputs
                // 18..35.
                const __m256 b0 = _mm256_blend_ps(pick(a0, 0, 7, 6, 5, 4, 3, 2, 1), pick(a1, 0, 0, 0, 0, 0, 0, 0, 0), 0x01);
                const __m256 b1 = pick(a0, 0, 0, 1, 2, 3, 4, 5, 6);
                const __m256 b2 = _mm256_blend_ps(pick(a0, 7, 7, 7, 7, 7, 7, 7, 7), pick(a1, 0, 0, 0, 0, 0, 0, 0, 0), 0x02);
                a0 = f0;
                a1 = f1;
                a2 = f2;
                const float* w1 = k.window_first[blockType & 3];
                const float* w2 = k.window_second[blockType & 3];
                // The old overlap must be added to the outputs before the stores to over below
                // replace it.
                out0 = _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(w1), a0), _mm256_loadu_ps(over));
                out1 = _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(w1 + 8), a1), _mm256_loadu_ps(over + 8));
                out2 = _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(w1 + 16), a2), _mm256_maskload_ps(over + 16, firstTwo));
                _mm256_storeu_ps(over, _mm256_mul_ps(_mm256_load_ps(w2), b0));
                _mm256_storeu_ps(over + 8, _mm256_mul_ps(_mm256_load_ps(w2 + 8), b1));
                _mm256_maskstore_ps(over + 16, firstTwo, _mm256_mul_ps(_mm256_load_ps(w2 + 16), b2));
            }
        }
        // Frequency inversion happens on the way out and leaves over untouched, since the stored
        // half gets its signs when the next granule uses it.
        _mm256_storeu_ps(band, _mm256_xor_ps(out0, signs));
        _mm256_storeu_ps(band + 8, _mm256_xor_ps(out1, signs));
        _mm256_maskstore_ps(band + 16, firstTwo, _mm256_xor_ps(out2, signs));
    }
}

#endif

}  // namespace

// Runs alias reduction, inverse MDCT with overlap-add, and frequency inversion in place, in that
// order. Short blocks must have been reordered before. With fastest false, or without AVX2, the
// separate functions do the same work.
void hybrid_stage(float x[576], float overlap[576], const MP3_GranuleInfo& gi, unsigned silent_from, bool fastest)
{
#ifdef TRACKMEND_LANES8
    static const bool avx2 = trackmend::cpuHasAvx2AndFma();
    if (fastest && avx2) {
        const Constants& k = constants();
        // The same condition as the early return in reduce_aliasing, which this path does not
        // call.
        if (!gi.short_blocks() || gi.mixed_block_flag)
            reduce_aliasing8(x, gi.mixed_blocks() ? 1 : 31, k);
        hybrid_inverted8(x, overlap, gi, silent_from, k);
        return;
    }
#endif
    reduce_aliasing(x, gi);
    hybrid_synthesis(x, overlap, gi, silent_from);
    frequency_inversion(x);
}

}  // namespace trackmend::mpeg::layer3
