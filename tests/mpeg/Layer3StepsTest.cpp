/*
 * Checks the numeric steps that turn decoded Layer III integers into subband samples:
 * requantisation, stereo, reordering, alias reduction, inverse MDCT with overlap, and frequency
 * inversion. Small cases compare single lines with values worked out by hand, and random cases
 * compare a fast form with a plain one. Tolerances appear where the reference is in double
 * precision or a gain is irrational; comparisons between two float forms are exact, so the order
 * of sums and roundings in the references matters. The random generators have fixed seeds, which
 * makes a failing round repeatable.
 */
#include "mpeg/MP3_Layer3Steps.h"
#include "mpeg/MP3_Layer3Tables.h"
#include "mpeg/MP3_ScaleFactors.h"
#include "mpeg/MP3_SideInfo.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

using namespace trackmend::mpeg::layer3;

namespace {

// Row 3 is the 44.1 kHz table, and the line numbers in the tests below are worked out from it.
const BandBounds& bands44() { return kBandBounds[3]; }

// The inverse MDCT with windowing as the standard writes it, in double precision.
void direct_imdct(const float in[18], double out[36], unsigned type)
{
    // Type 2 does not use this 36-sample window; its three short windows get their own sine
    // further down.
    const double pi = 3.14159265358979323846;
    double window[36];
    for (unsigned i = 0; i < 36; ++i) {
        double normal = std::sin(pi / 36 * (i + 0.5));
        switch (type) {
        // Start block: the long rise up to 17, flat to 23, a short fall over 24..29, then zeros.
        // The short fall matches the rise of the first short window in the block that follows.
        case 1: window[i] = i < 18 ? normal : i < 24 ? 1 : i < 30 ? std::sin(pi / 12 * (i - 18 + 0.5)) : 0; break;
        // Stop block, the mirror image of type 1: zeros, a short rise over 6..11, flat to 17, then
        // the long fall.
        case 3: window[i] = i < 6 ? 0 : i < 12 ? std::sin(pi / 12 * (i - 6 + 0.5)) : i < 18 ? 1 : normal; break;
        default: window[i] = normal;
        }
    }
    if (type != 2) {
        for (unsigned i = 0; i < 36; ++i) {
            double sum = 0;
            for (unsigned k = 0; k < 18; ++k)
                sum += in[k] * std::cos(pi / 72 * (2 * i + 1 + 18) * (2 * k + 1));
            out[i] = window[i] * sum;
        }
        return;
    }
    // The short windows overlap each other and are added up below, so the output has to start at
    // zero. Samples 0..5 and 30..35 keep that zero.
    for (unsigned i = 0; i < 36; ++i)
        out[i] = 0;
    for (unsigned w = 0; w < 3; ++w)
        for (unsigned i = 0; i < 12; ++i) {
            double sum = 0;
            // The lines of the three windows are interleaved: window w owns in[w], in[w + 3], in[w
            // + 6] and so on, which is the order reorder_short produces.
            for (unsigned k = 0; k < 6; ++k)
                sum += in[3 * k + w] * std::cos(pi / 24 * (2 * i + 1 + 6) * (2 * k + 1));
            // Window w lands on samples 6 + 6w to 17 + 6w, so neighbouring windows share six
            // samples.
            out[6 + 6 * w + i] += sum * std::sin(pi / 12 * (i + 0.5));
        }
}

// A gain of 210 is the neutral one, 2^((210 - 210) / 4) = 1, so the default leaves just the 4/3
// power and the scale factors to be seen in a result.
MP3_GranuleInfo long_granule(unsigned gain = 210)
{
    MP3_GranuleInfo gi;
    gi.global_gain = gain;
    return gi;
}

MP3_GranuleInfo short_granule(bool mixed)
{
    MP3_GranuleInfo gi;
    gi.global_gain = 210;
    gi.window_switching_flag = 1;
    gi.block_type = 2;
    gi.mixed_block_flag = mixed ? 1 : 0;
    return gi;
}

}  // namespace

// The factorised inverse MDCT stays within single-precision rounding of the formula.
TEST(Layer3Imdct, FastFormWithinSinglePrecisionOfTheDirectFormula)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (unsigned type : {0u, 1u, 2u, 3u}) {
        double worst = 0;
        for (int round = 0; round < 2000; ++round) {
            float in[18];
            double magnitude = 0;
            // Scales from 2^-20 to 2^19 show that the error grows with the input and does not hide
            // at one level.
            float scale = std::ldexp(1.0f, static_cast<int>(random() % 40) - 20);
            for (float& x : in) {
                // About half of the lines become exact zeros in each seventh round, which reaches
                // paths that treat zero input separately.
                x = round % 7 == 0 && random() % 2 ? 0.0f : value(random) * scale;
                magnitude += std::fabs(x);
            }
            float fast[36];
            double exact[36];
            inverse_mdct(in, fast, type);
            direct_imdct(in, exact, type);
            for (unsigned i = 0; i < 36; ++i) {
                // The error is measured against the sum of the absolute inputs, not against the
                // output sample, which may be close to zero through cancellation. An all-zero
                // block would divide by zero, so it uses 1.
                double error = std::fabs(fast[i] - exact[i]) / (magnitude > 0 ? magnitude : 1);
                worst = std::max(worst, error);
                // The short windows do not reach these samples, so they have to be exactly zero
                // and not merely small.
                if (type == 2 && (i < 6 || i >= 30)) {
                    EXPECT_EQ(fast[i], 0.0f);
                }
            }
        }
        // Errors of the order of one single-precision rounding of the sum's magnitude.
        EXPECT_LT(worst, 2 * FLT_EPSILON) << "block type " << type;
    }
}

// The four-lane loop against the same sums written as a plain scalar loop: bit for bit.
TEST(Layer3Imdct, LaneLoopEqualsTheScalarLoop)
{
    const double pi = 3.14159265358979323846;
    // The cosines are computed in double and rounded once to float. The comparison is exact, so
    // another rounding of the tables would already make it fail.
    float dct18[18][18], dct6[6][6];
    for (unsigned k = 0; k < 18; ++k)
        for (unsigned n = 0; n < 18; ++n)
            dct18[k][n] = static_cast<float>(std::cos(pi / 18.0 * (n + 0.5) * (k + 0.5)));
    for (unsigned k = 0; k < 6; ++k)
        for (unsigned n = 0; n < 6; ++n)
            dct6[k][n] = static_cast<float>(std::cos(pi / 6.0 * (n + 0.5) * (k + 0.5)));
    // The 36 outputs need just 18 different sums. Output i is the cosine sum at n = i + 9, and
    // past n = 17 the cosines mirror: i = 9 would be n = 18 and takes n = 17 with the sign turned,
    // i = 27 would be n = 36 and takes n = 0, again with the sign turned.
    static const unsigned longIndex[36] = {9, 10, 11, 12, 13, 14, 15, 16, 17, 17, 16, 15, 14, 13, 12, 11, 10, 9,
                                           8, 7,  6,  5,  4,  3,  2,  1,  0,  0,  1,  2,  3,  4,  5,  6,  7, 8};
    // The same folding for 12 outputs from 6 sums, starting at n = i + 3, so the sign turns from i
    // = 3 on.
    static const unsigned shortIndex[12] = {3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1, 2};
    std::mt19937 random(21);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    for (int round = 0; round < 500; ++round) {
        float in[18];
        for (float& x : in)
            x = value(random);
        for (unsigned type : {0u, 1u, 3u}) {
            float y[18] = {};
            // The lines are added in rising k for each output. Float addition is not associative,
            // so another order could change the last bit and break the equality.
            for (unsigned k = 0; k < 18; ++k)
                for (unsigned n = 0; n < 18; ++n)
                    y[n] += in[k] * dct18[k][n];
            float fast[36], four[36];
            inverse_mdct(in, fast, type);
            inverse_mdct_lanes(in, four, type, 4);
            for (unsigned i = 0; i < 36; ++i) {
                ASSERT_EQ(fast[i], four[i]);
                double w = std::sin(pi / 36 * (i + 0.5));
                if (type == 1)
                    w = i < 18 ? w : i < 24 ? 1 : i < 30 ? std::sin(pi / 12 * (i - 18 + 0.5)) : 0;
                if (type == 3)
                    w = i < 6 ? 0 : i < 12 ? std::sin(pi / 12 * (i - 6 + 0.5)) : i < 18 ? 1 : w;
                // The sign from the folding is put into the window before it is rounded, leaving a
                // single multiplication per sample.
                float window = static_cast<float>(i < 9 ? w : -w);
                ASSERT_EQ(fast[i], window * y[longIndex[i]]) << type << " " << i;
            }
        }
        float expected[36] = {};
        for (unsigned w = 0; w < 3; ++w) {
            float y[6] = {};
            for (unsigned k = 0; k < 6; ++k)
                for (unsigned n = 0; n < 6; ++n)
                    y[n] += in[3 * k + w] * dct6[k][n];
            for (unsigned i = 0; i < 12; ++i) {
                double sw = std::sin(pi / 12 * (i + 0.5));
                // Windows are added in the order 0, 1, 2, each product being rounded first;
                // samples 12 to 23 get contributions from two windows.
                expected[6 + 6 * w + i] += y[shortIndex[i]] * static_cast<float>(i < 3 ? sw : -sw);
            }
        }
        float fast[36];
        inverse_mdct(in, fast, 2);
        for (unsigned i = 0; i < 36; ++i)
            ASSERT_EQ(fast[i], expected[i]) << i;
    }
}

TEST(Layer3Imdct, StartShortStopSequenceJoinsWithoutGaps)
{
    // A constant spectrum line through normal, start, short, stop and normal blocks: the
    // overlap-add of the standard's windows, computed both ways.
    const unsigned types[] = {0, 1, 2, 3, 0};
    std::mt19937 random(9);
    std::vector<float> in(18 * 5);
    for (float& x : in)
        x = static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 1000.0f;
    // Before the first block there is nothing to overlap with, so both halves start at zero.
    float overlapFast[18] = {};
    double overlapExact[18] = {};
    for (unsigned block = 0; block < 5; ++block) {
        float fast[36];
        double exact[36];
        inverse_mdct(&in[18 * block], fast, types[block]);
        direct_imdct(&in[18 * block], exact, types[block]);
        for (unsigned i = 0; i < 18; ++i) {
            // An output sample is the first half of this block plus the saved second half of the
            // one before. Inputs stay within 1, so the 18 lines sum to at most 18 and an error of
            // 2 * FLT_EPSILON of that is about 4.3e-6 per block, or 8.6e-6 for the two, still
            // below the limit.
            EXPECT_NEAR(fast[i] + overlapFast[i], exact[i] + overlapExact[i], 1e-5) << block << " " << i;
            // Saved after the comparison, because the sum above still needs the previous block's
            // half.
            overlapFast[i] = fast[18 + i];
            overlapExact[i] = exact[18 + i];
        }
    }
}

TEST(Layer3Requantize, GainScaleFactorsPreflagAndSubblockGain)
{
    std::int32_t values[576] = {};
    values[3] = 1;
    values[1] = -8206;
    values[2] = 8;
    for (unsigned b = 0; b < 22; ++b)
        values[kBandBounds[3].long_bounds[b]] = 8;  // one line per long band
    float out[576];
    MP3_ScaleFactors sf;
    MP3_GranuleInfo gi = long_granule();
    requantize(values, 576, gi, sf, bands44(), true, out);
    EXPECT_EQ(out[3], 1.0f);
    // 8^(4/3) = 16, a power of two, which allows an exact comparison.
    EXPECT_EQ(out[0], 16.0f);
    EXPECT_EQ(out[1], -static_cast<float>(std::pow(8206.0, 4.0 / 3.0)));
    EXPECT_EQ(out[2], 16.0f);

    sf.scalefac_l[1] = 1;
    requantize(values, 576, gi, sf, bands44(), true, out);
    EXPECT_FLOAT_EQ(out[4], 16.0f * 0.70710677f);
    gi.scalefac_scale = 1;
    requantize(values, 576, gi, sf, bands44(), true, out);
    EXPECT_FLOAT_EQ(out[4], 8.0f);

    gi.scalefac_scale = 0;
    gi.preflag = 1;
    // Cleared so that the pretab value alone lowers each band.
    sf.scalefac_l[1] = 0;
    requantize(values, 576, gi, sf, bands44(), true, out);
    for (unsigned b = 0; b < 22; ++b) {
        float expected = 16.0f * static_cast<float>(std::pow(2.0, -0.5 * kPretab[b]));
        EXPECT_FLOAT_EQ(out[kBandBounds[3].long_bounds[b]], expected) << b;
    }

    // Short block: window 2 of each band with subblock_gain 1 is scaled by 0.25 more.
    MP3_GranuleInfo s = short_granule(false);
    s.subblock_gain[2] = 1;
    std::int32_t ones[576];
    std::fill(ones, ones + 576, 1);
    requantize(ones, 576, s, MP3_ScaleFactors{}, bands44(), true, out);
    for (unsigned b = 0; b < 13; ++b) {
        // Before reordering, a short band holds its three windows one after the other. The bounds
        // count lines of one window, hence the factor 3 for the start in the spectrum.
        unsigned start = 3 * kBandBounds[3].short_bounds[b];
        unsigned width = kBandBounds[3].short_bounds[b + 1] - kBandBounds[3].short_bounds[b];
        EXPECT_EQ(out[start], 1.0f);
        // A subblock_gain step is 2^-2, four times the exponent of a single scale factor step.
        EXPECT_EQ(out[start + 2 * width], 0.25f);
        EXPECT_EQ(out[start + 3 * width - 1], 0.25f);
    }
    // Lines past the count are 0.
    requantize(ones, 100, long_granule(), MP3_ScaleFactors{}, bands44(), true, out);
    EXPECT_EQ(out[99], 1.0f);
    EXPECT_EQ(out[100], 0.0f);
}

TEST(Layer3Requantize, MixedBlocksSwitchToShortBandsAtLine36InBothVersions)
{
    for (unsigned row : {3u, 0u}) {
        bool mpeg1 = row == 3;
        MP3_ScaleFactors sf;
        unsigned longBands = mpeg1 ? 8 : 6;
        for (unsigned b = 0; b < longBands; ++b)
            sf.scalefac_l[b] = 2;   // x 0.5
        for (unsigned b = 3; b < 12; ++b)
            for (unsigned w = 0; w < 3; ++w)
                sf.scalefac_s[w][b] = 4;  // x 0.25
        std::int32_t ones[576];
        std::fill(ones, ones + 576, 1);
        float out[576];
        requantize(ones, 576, short_granule(true), sf, kBandBounds[row], mpeg1, out);
        EXPECT_EQ(out[35], 0.5f) << row;
        EXPECT_EQ(out[36], 0.25f) << row;
        EXPECT_EQ(out[3 * kBandBounds[row].short_bounds[12] - 1], 0.25f) << row;
        EXPECT_EQ(out[575], 1.0f) << row;  // band 12 has no scale factor
    }
}

TEST(Layer3Stereo, MiddleSideAndPlainAndMono)
{
    static float in[2][576], out[2][576];
    for (unsigned i = 0; i < 576; ++i) {
        in[0][i] = static_cast<float>(i);
        in[1][i] = 1.0f;
    }
    StereoFrame frame;
    frame.mode = 1;
    // In mode 1, joint stereo, bit 1 of mode_extension turns on middle/side and bit 0 intensity,
    // so 2 is middle/side alone.
    frame.mode_extension = 2;
    MP3_GranuleInfo gi = long_granule();
    process_stereo(frame, gi, gi, MP3_ScaleFactors{}, bands44(), in, out);
    // Middle and side are added and subtracted, then scaled by 1/sqrt(2): (10 + 1) * 0.7071 on the
    // left and (10 - 1) * 0.7071 on the right.
    EXPECT_EQ(out[0][10], (10.0f + 1.0f) * 0.70710677f);
    EXPECT_EQ(out[1][10], (10.0f - 1.0f) * 0.70710677f);
    // Without joint stereo the extension has no meaning. It stays at 2 here, and the channels
    // still have to pass through unchanged.
    frame.mode = 0;
    process_stereo(frame, gi, gi, MP3_ScaleFactors{}, bands44(), in, out);
    EXPECT_EQ(out[0][10], 10.0f);
    EXPECT_EQ(out[1][10], 1.0f);
    frame.channels = 1;
    out[1][10] = 99.0f;
    process_stereo(frame, gi, gi, MP3_ScaleFactors{}, bands44(), in, out);
    EXPECT_EQ(out[0][575], 575.0f);
}

TEST(Layer3Stereo, Mpeg1IntensityPositions)
{
    static float in[2][576], out[2][576];
    // Right channel non-zero up to line 29 (band 6 of 44.1 kHz starts at 24, band 7 at 30).
    for (unsigned i = 0; i < 576; ++i) {
        in[0][i] = 2.0f;
        in[1][i] = i < 30 ? 1.0f : 0.0f;
    }
    // In the intensity region the right channel's scale factors serve as positions. Position p
    // splits the left value in the ratio tan(p * pi / 12), left to right.
    MP3_ScaleFactors sf;
    sf.scalefac_l[7] = 0;   // all to the right
    sf.scalefac_l[8] = 3;   // equal halves
    sf.scalefac_l[9] = 7;   // not intensity: middle/side
    sf.scalefac_l[20] = 2;
    StereoFrame frame;
    frame.mode = 1;
    frame.mode_extension = 3;
    MP3_GranuleInfo gi = long_granule();
    process_stereo(frame, gi, gi, sf, bands44(), in, out);
    EXPECT_EQ(out[0][29], (2.0f + 1.0f) * 0.70710677f);  // below the region
    EXPECT_EQ(out[0][30], 0.0f);
    EXPECT_EQ(out[1][30], 2.0f);
    EXPECT_FLOAT_EQ(out[0][36], 1.0f);
    EXPECT_FLOAT_EQ(out[1][36], 1.0f);
    // Position 7 falls back to middle/side since mode_extension is 3, and with a right channel of
    // 0 that gives 2 * 0.7071.
    EXPECT_EQ(out[0][44], 2.0f * 0.70710677f);
    // Band 21 takes band 20's position.
    EXPECT_FLOAT_EQ(out[0][575] / out[1][575], std::tan(2 * 3.14159265358979 / 12));
    // The two parts add up to the value sent, so intensity coding here moves the sound without
    // changing the sum.
    EXPECT_FLOAT_EQ(out[0][575] + out[1][575], 2.0f);
}

TEST(Layer3Stereo, LsfIntensityGainsAndIllegalPositions)
{
    static float in[2][576], out[2][576];
    for (unsigned i = 0; i < 576; ++i) {
        in[0][i] = 1.0f;
        in[1][i] = 0.0f;  // the whole right channel is intensity-coded, from band 0
    }
    MP3_ScaleFactors sf;
    for (auto& m : sf.max_l)
        m = 7;   // 3-bit positions: 7 is the illegal one
    sf.scalefac_l[0] = 0;
    sf.scalefac_l[1] = 1;
    sf.scalefac_l[2] = 2;
    sf.scalefac_l[3] = 7;
    const BandBounds& bands = kBandBounds[0];
    StereoFrame frame;
    frame.mpeg1 = false;
    frame.mode = 1;
    frame.mode_extension = 1;
    MP3_GranuleInfo left = long_granule();
    MP3_GranuleInfo right = long_granule();
    for (unsigned scale : {0u, 1u}) {
        // The left granule is not touched, so a scale bit taken from it would give the same step
        // in both passes. 200 has bit 0 clear and selects 2^-0.25; 201 selects 2^-0.5.
        right.scalefac_compress = 200 + scale;  // the intensity scale is the right channel's bit 0
        process_stereo(frame, left, right, sf, bands, in, out);
        EXPECT_EQ(out[0][0], 1.0f);
        EXPECT_EQ(out[1][0], 1.0f);
        float step = static_cast<float>(std::pow(2.0, scale ? -0.5 : -0.25));
        // Odd positions lower the left channel by (position + 1) / 2 steps and even ones the right
        // by position / 2, so positions 1 and 2 are one step each.
        EXPECT_EQ(out[0][6], step);    // position 1: left attenuated
        EXPECT_EQ(out[1][6], 1.0f);
        EXPECT_EQ(out[0][12], 1.0f);   // position 2: right attenuated
        EXPECT_EQ(out[1][12], step);
        // With mode_extension 1 there is no middle/side to fall back to, so both channels keep
        // their input values.
        EXPECT_EQ(out[0][18], 1.0f);   // illegal position: plain stereo
        EXPECT_EQ(out[1][18], 0.0f);
    }
}

TEST(Layer3Stereo, ShortBlockIntensityBand12TakesBand11)
{
    static float in[2][576], out[2][576];
    for (unsigned i = 0; i < 576; ++i) {
        in[0][i] = 1.0f;
        in[1][i] = 0.0f;
    }
    MP3_ScaleFactors sf;
    for (unsigned w = 0; w < 3; ++w)
        sf.scalefac_s[w][11] = w == 1 ? 0 : 3;
    StereoFrame frame;
    frame.mode = 1;
    frame.mode_extension = 1;
    MP3_GranuleInfo gi = short_granule(false);
    process_stereo(frame, gi, gi, sf, bands44(), in, out);
    unsigned start = 3 * kBandBounds[3].short_bounds[12];
    unsigned width = kBandBounds[3].short_bounds[13] - kBandBounds[3].short_bounds[12];
    // Position 3 is tan(pi / 4) = 1, equal halves; position 0 puts the whole value on the right.
    EXPECT_FLOAT_EQ(out[1][start], 0.5f);          // window 0: position 3
    EXPECT_EQ(out[1][start + width], 1.0f);        // window 1: position 0
    EXPECT_EQ(out[0][start + width], 0.0f);
}

TEST(Layer3Hybrid, ReorderAliasAndFrequencyInversion)
{
    float in[576], out[576];
    for (unsigned i = 0; i < 576; ++i)
        in[i] = static_cast<float>(i);
    reorder_short(in, short_granule(false), bands44(), out);
    // Band 0 (width 4): window 0 lines 0..3, window 1 lines 4..7, window 2 lines 8..11.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 4.0f);
    EXPECT_EQ(out[2], 8.0f);
    EXPECT_EQ(out[3], 1.0f);
    reorder_short(in, short_granule(true), bands44(), out);
    EXPECT_EQ(out[35], 35.0f);
    EXPECT_EQ(out[37], 40.0f);  // band 3 (width 4) window 1

    float x[576];
    std::copy(in, in + 576, x);
    reduce_aliasing(x, short_granule(false));
    // A pure short block has no alias reduction, so the spectrum has to come back unchanged.
    EXPECT_TRUE(std::equal(x, x + 576, in));
    reduce_aliasing(x, short_granule(true));
    EXPECT_NE(x[17], in[17]);
    EXPECT_EQ(x[35], in[35]);  // only the boundary between subbands 0 and 1
    reduce_aliasing(x, long_granule());
    EXPECT_NE(x[35], in[35]);

    std::copy(in, in + 576, x);
    frequency_inversion(x);
    EXPECT_EQ(x[1], 1.0f);         // subband 0 unchanged
    EXPECT_EQ(x[18], 18.0f);
    EXPECT_EQ(x[19], -19.0f);      // subband 1, odd sample
    EXPECT_EQ(x[20], 20.0f);
}

// Leaving out the transform of the subbands above the coded lines changes nothing.
TEST(Layer3Hybrid, SkippingSilentSubbandsGivesTheSameOutput)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int round = 0; round < 300; ++round) {
        MP3_GranuleInfo gi = round % 3 == 0 ? long_granule() : short_granule(round % 3 == 2);
        // Ranges over 0..576, so both an empty and a completely filled spectrum are possible.
        unsigned lines = random() % 577;
        float spectrum[576] = {};
        for (unsigned i = 0; i < lines; ++i)
            spectrum[i] = value(random);
        float x[576], y[576];
        reorder_short(spectrum, gi, bands44(), x);
        reduce_aliasing(x, gi);
        std::copy(x, x + 576, y);
        float overlapA[576], overlapB[576];
        // A silent subband still has to put out its old overlap and leave the right one behind,
        // which an overlap of zeros would not show.
        for (unsigned i = 0; i < 576; ++i)
            overlapA[i] = overlapB[i] = value(random);
        // Reordering and alias reduction can move energy above the last coded line, so the limit
        // depends on the block type and bands as well as on the line count. 32 in the second call
        // leaves no subband out.
        hybrid_synthesis(x, overlapA, gi, silent_subbands_from(lines, gi, bands44()));
        hybrid_synthesis(y, overlapB, gi, 32);
        for (unsigned i = 0; i < 576; ++i) {
            ASSERT_EQ(x[i], y[i]) << round << " " << i;
            ASSERT_EQ(overlapA[i], overlapB[i]) << round << " " << i;
        }
    }
}

// The four-lane requantisation against the formula line by line, in the same two roundings.
TEST(Layer3Requantize, LaneLoopEqualsThePlainLoop)
{
    std::mt19937 random(23);
    for (int round = 0; round < 200; ++round) {
        MP3_GranuleInfo gi = round % 3 == 0 ? long_granule(random() % 256)
                                            : short_granule(round % 3 == 2);
        // Replaces the gain for long and short granules alike, covering 0 to 255.
        gi.global_gain = random() % 256;
        gi.scalefac_scale = random() & 1;
        gi.preflag = random() & 1;
        for (auto& g : gi.subblock_gain)
            g = random() % 8;
        MP3_ScaleFactors sf;
        for (auto& v : sf.scalefac_l)
            v = static_cast<std::int32_t>(random() % 16);
        // The last long band has no scale factor in the stream, so its entries stay 0.
        sf.scalefac_l[21] = sf.scalefac_l[22] = 0;
        for (auto& window : sf.scalefac_s)
            for (auto& v : window)
                v = static_cast<std::int32_t>(random() % 16);
        std::int32_t values[576];
        // About a third of the values are zero, and the others reach up to 8206 in either sign.
        for (auto& v : values)
            v = random() % 3 == 0 ? 0 : static_cast<std::int32_t>(random() % 8207) * (random() % 2 ? 1 : -1);
        int count = static_cast<int>(random() % 577);
        float out[576];
        requantize(values, count, gi, sf, bands44(), true, out);

        const float gain = static_cast<float>(std::pow(2.0, (gi.global_gain - 210.0) / 4.0));
        const BandBounds& b = bands44();
        for (int j = 0; j < 576; ++j) {
            float expected = 0.0f;
            // Lines from count on are expected to be 0 even though values holds random numbers
            // there.
            if (j < count) {
                unsigned index;
                bool shortLine = gi.short_blocks() && (!gi.mixed_block_flag || j >= 36);
                if (shortLine) {
                    unsigned band = 0;
                    while (3 * b.short_bounds[band + 1] <= j)
                        ++band;
                    unsigned width = b.short_bounds[band + 1] - b.short_bounds[band];
                    // For example, j = 45 is in band 3, which starts at 36 with width 4, so the
                    // window is (45 - 36) / 4 = 2.
                    unsigned window = (j - 3 * b.short_bounds[band]) / width;
                    // The index counts factors of 2^-0.5: a scale factor is one or two of them and
                    // a subblock_gain step four. A scale factor of 3 with scalefac_scale 1 and a
                    // gain of 2 gives 6 + 8 = 14, a factor of 2^-7. Preflag plays no part in short
                    // bands.
                    index = (static_cast<unsigned>(sf.scalefac_s[window][band]) << gi.scalefac_scale) +
                            4 * gi.subblock_gain[window];
                } else {
                    unsigned band = 0;
                    while (b.long_bounds[band + 1] <= j)
                        ++band;
                    // The pretab value is added before the shift, so scalefac_scale doubles it as
                    // well.
                    index = static_cast<unsigned>(sf.scalefac_l[band] + (gi.preflag ? kPretab[band] : 0))
                            << gi.scalefac_scale;
                }
                // The first rounding is gain times power and the second is that product times the
                // step. Merging the factors into one would change the last bit on some lines.
                float magnitude = gain * static_cast<float>(std::pow(std::abs(double(values[j])), 4.0 / 3.0));
                float scaled = values[j] < 0 ? -magnitude : magnitude;
                expected = scaled * static_cast<float>(std::pow(2.0, -0.5 * index));
            }
            ASSERT_EQ(out[j], expected) << round << " " << j;
        }
    }
}

// The hybrid stage in lanes (alias reduction, inverse MDCT with every window, overlap-add,
// frequency inversion) gives the three plain steps' values bit for bit, over granules of
// every block type that carry their overlap into the next.
TEST(Layer3Hybrid, StageInLanesIsThePlainSteps)
{
    std::mt19937 random(29);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    float overlapFast[576] = {};
    float overlapPlain[576] = {};
    for (int round = 0; round < 400; ++round) {
        // The six cases cover normal, start, pure short, mixed and stop blocks. The sequence is
        // not one an encoder would send, but both forms get the same one.
        MP3_GranuleInfo gi = long_granule();
        switch (round % 6) {
        case 1: gi.window_switching_flag = 1; gi.block_type = 1; break;
        case 2: gi = short_granule(false); break;
        case 3: gi = short_granule(true); break;
        case 4: gi.window_switching_flag = 1; gi.block_type = 3; break;
        default: break;
        }
        float fast[576], plain[576];
        // The lines above silentFrom are random as well and not cleared, so both forms have to
        // agree on how they treat them.
        for (unsigned i = 0; i < 576; ++i)
            fast[i] = plain[i] = value(random);
        const unsigned silentFrom = round % 5 == 0 ? 32 : static_cast<unsigned>(random() % 33);
        // The two forms keep separate overlap buffers across all rounds, so a difference left in
        // one granule would reach the next.
        hybrid_stage(fast, overlapFast, gi, silentFrom, true);
        hybrid_stage(plain, overlapPlain, gi, silentFrom, false);
        for (unsigned i = 0; i < 576; ++i) {
            // memcmp also tells +0 from -0, which a comparison with == would let pass.
            ASSERT_EQ(std::memcmp(&fast[i], &plain[i], sizeof(float)), 0) << round << " line " << i;
            ASSERT_EQ(std::memcmp(&overlapFast[i], &overlapPlain[i], sizeof(float)), 0) << round << " overlap " << i;
        }
    }
}
