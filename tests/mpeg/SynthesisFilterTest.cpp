// The synthesis filter against a direct double-precision evaluation of the standard's
// filter, its window step against the plain sum, its output conversion, and the PCM buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "mpeg/MP3_OutputBuffer.h"
#include "mpeg/MP3_SynthesisFilter.h"

namespace {

// The standard's filter written out: shift V by 64, matrixing with the cosine sums, U from
// V, window with D, sum the 16 groups; everything in double, then the scale rounded to
// single precision, truncation toward zero and clipping.
class DirectSynthesis {
public:
    void step(const float samples[32], std::int16_t pcm[32])
    {
        std::memmove(m_v + 64, m_v, sizeof(double) * 960);
        for (int i = 0; i < 64; ++i) {
            double sum = 0;
            for (int k = 0; k < 32; ++k)
                sum += std::cos((16 + i) * (2 * k + 1) * std::numbers::pi / 64) * samples[k];
            m_v[i] = sum;
        }
        double u[512];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                u[64 * i + j] = m_v[128 * i + j];
                u[64 * i + 32 + j] = m_v[128 * i + 96 + j];
            }
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            for (int i = 0; i < 16; ++i)
                sum += u[32 * i + j] * static_cast<double>(kSynthesisWindow[32 * i + j]);
            pcm[j] = MP3_SynthesisFilter::to_pcm(static_cast<float>(sum * 32768.0));
        }
    }

private:
    double m_v[1024] = {};
};

TEST(MP3SynthesisFilter, MatchesTheDirectFilterWithinOneLsb)
{
    std::mt19937 random(12345);
    // Mostly modest values, now and then loud ones that clip.
    std::uniform_real_distribution<float> level(-0.25f, 0.25f);
    std::uniform_int_distribution<int> loud(0, 40);
    MP3_SynthesisFilter fast(0, 32768.0f);
    DirectSynthesis direct;
    int differing = 0;
    for (int step = 0; step < 400; ++step) {
        float samples[32];
        for (float& s : samples)
            s = level(random) * (loud(random) == 0 ? 8.0f : 1.0f);
        // Some steps leave high subbands unfed, as Layers I and II do above their limit.
        if (step % 5 == 0)
            for (int k = 27; k < 32; ++k)
                samples[k] = 0.0f;
        for (unsigned k = 0; k < 32; ++k)
            fast.put_subband_sample(samples[k], k);
        std::int16_t ours[32];
        std::int16_t reference[32];
        fast.synthesize_into(ours);
        direct.step(samples, reference);
        for (int j = 0; j < 32; ++j) {
            ASSERT_LE(std::abs(ours[j] - reference[j]), 1) << "step " << step << " sample " << j;
            differing += ours[j] != reference[j];
        }
    }
    // Off by one only where the value sits at a truncation boundary.
    EXPECT_LT(differing, 400 * 32 / 100);
}

TEST(MP3SynthesisFilter, WindowStepIsThePlainSumExactly)
{
    std::mt19937 random(99);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    double v[2][16][32];
    for (auto& array : v)
        for (auto& slot : array)
            for (double& x : slot)
                x = value(random);
    // Values that clip either way, and a not-a-number, in both arrays.
    for (unsigned a = 0; a < 2; ++a) {
        v[a][3][5] = std::numeric_limits<double>::quiet_NaN();
        v[a][4][6] = 1e30;
        v[a][5][7] = -1e30;
    }
    for (bool fastest : {true, false})
    for (unsigned current = 0; current < 2; ++current)
        for (unsigned p = 0; p < 16; ++p) {
            std::int16_t fast[32];
            MP3_SynthesisFilter::window(v, current, p, 32768.0f, fast, fastest);
            for (unsigned j = 0; j < 32; ++j) {
                // In the layout of one 512-value array: a[16 j + slot] holds value j of the
                // vector at that slot; the window transposed: w[16 j + t] = D[32 t + j].
                double sum = 0;
                for (unsigned t = 0; t < 16; ++t)
                    sum += v[current][(p - t) % 16][j] * static_cast<double>(kSynthesisWindow[32 * t + j]);
                float s = static_cast<float>(sum * 32768.0);
                std::int16_t expected = s > 32767.0f ? 32767 : (!(s >= -32768.0f) ? -32768 : static_cast<std::int16_t>(s));
                ASSERT_EQ(fast[j], expected)
                    << (fastest ? "fastest" : "baseline") << " array " << current << " position " << p << " sample " << j;
            }
        }
}

TEST(MP3SynthesisFilter, CosineTransformFastFormIsThePlainForm)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (int round = 0; round < 2000; ++round) {
        float in[32];
        for (float& x : in)
            x = value(random);
        if (round % 7 == 0)
            for (int k = 20; k < 32; ++k)
                in[k] = 0.0f;
        float fast[32];
        float plain[32];
        MP3_SynthesisFilter::cosine_transform(in, fast, true);
        MP3_SynthesisFilter::cosine_transform(in, plain, false);
        for (int m = 0; m < 32; ++m) {
            ASSERT_EQ(fast[m], plain[m]) << "round " << round << " output " << m;
            double exact = 0;
            for (int k = 0; k < 32; ++k)
                exact += in[k] * std::cos(m * (2 * k + 1) * std::numbers::pi / 64);
            ASSERT_NEAR(plain[m], exact, 2e-5 * 32) << "round " << round << " output " << m;
        }
    }
}

// Several steps at once (transforms side by side in lanes) give the PCM of as many single
// steps, sample for sample, over several rounds so that the history carries over: the 12 of
// a Layer I frame, the 18 of a Layer III granule, the 36 of a Layer II frame, and counts
// that leave the last block of lanes part-filled.
TEST(MP3SynthesisFilter, StepsAtOnceAreStepByStep)
{
    for (unsigned steps : {4u, 5u, 12u, 18u, 21u, 36u}) {
        std::mt19937 random(99 + steps);
        std::uniform_real_distribution<float> value(-1.5f, 1.5f);
        MP3_SynthesisFilter batched(0, 32768.0f);
        MP3_SynthesisFilter single(0, 32768.0f);
        for (int round = 0; round < 40; ++round) {
            std::vector<float> lines(32 * steps);
            for (float& x : lines)
                x = value(random);
            if (round % 4 == 1)
                std::fill(lines.begin() + steps * 20, lines.end(), 0.0f);   // silent high subbands
            if (round == 7)
                lines[steps * 3 + steps - 1] = std::numeric_limits<float>::infinity();
            if (round == 9)
                lines[steps * 30 + 1] = std::numeric_limits<float>::quiet_NaN();
            if (round == 10)
                batched.clear(), single.clear();   // past the not-a-number
            std::vector<std::int16_t> ours(32 * steps);
            batched.synthesize_steps_into(lines.data(), steps, ours.data());
            for (unsigned s = 0; s < steps; ++s) {
                float samples[32];
                for (unsigned k = 0; k < 32; ++k)
                    samples[k] = lines[steps * k + s];
                single.put_subband_samples(samples);
                std::int16_t step[32];
                single.synthesize_into(step);
                for (unsigned j = 0; j < 32; ++j)
                    ASSERT_EQ(ours[32 * s + j], step[j])
                        << steps << " steps, round " << round << " step " << s << " sample " << j;
            }
            ASSERT_EQ(batched.write_pos(), single.write_pos());
            ASSERT_EQ(batched.current_v(), single.current_v());
        }
    }
}

// Two channels' steps at once give each channel's own steps, sample for sample, also when
// the two histories stand at different positions (a channel that started later).
TEST(MP3SynthesisFilter, ChannelPairIsEachChannelOnItsOwn)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    MP3_SynthesisFilter pairA(0, 32768.0f), pairB(1, 32768.0f);
    MP3_SynthesisFilter soloA(0, 32768.0f), soloB(1, 32768.0f);
    std::vector<float> warm(32 * 5);
    for (float& x : warm)
        x = value(random);
    std::vector<std::int16_t> ignored(32 * 5);
    pairB.synthesize_steps_into(warm.data(), 5, ignored.data());
    soloB.synthesize_steps_into(warm.data(), 5, ignored.data());
    for (int round = 0; round < 30; ++round) {
        const unsigned steps = round % 3 == 0 ? 36 : round % 3 == 1 ? 18 : 12;
        std::vector<float> lines1(32 * steps), lines2(32 * steps);
        for (float& x : lines1)
            x = value(random);
        for (float& x : lines2)
            x = round == 4 ? 40000.0f : value(random);   // clipped samples too
        std::vector<std::int16_t> a(32 * steps), b(32 * steps), a1(32 * steps), b1(32 * steps);
        MP3_SynthesisFilter::synthesize_steps_pair_into(pairA, pairB, lines1.data(), lines2.data(), steps, a.data(),
                                                        b.data());
        soloA.synthesize_steps_into(lines1.data(), steps, a1.data());
        soloB.synthesize_steps_into(lines2.data(), steps, b1.data());
        ASSERT_EQ(a, a1) << "round " << round;
        ASSERT_EQ(b, b1) << "round " << round;
        ASSERT_EQ(pairB.write_pos(), soloB.write_pos());
        ASSERT_EQ(pairB.current_v(), soloB.current_v());
    }
}

TEST(MP3SynthesisFilter, OutputConversion)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, int> cases[] = {
        {-0.6f, 0}, {-1.7f, -1}, {0.99f, 0}, {1.5f, 1}, {32767.9f, 32767}, {32768.0f, 32767},
        {-32768.5f, -32768}, {-32768.0f, -32768}, {1e9f, 32767}, {inf, 32767}, {-inf, -32768}, {nan, -32768},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(MP3_SynthesisFilter::to_pcm(in), out) << in;
}

TEST(MP3SynthesisFilter, WindowCoefficients)
{
    EXPECT_EQ(kSynthesisWindow[0], 0.0f);
    EXPECT_NEAR(kSynthesisWindow[1], -0.000015259, 1e-9);
    EXPECT_NEAR(kSynthesisWindow[255], -1.144287109, 1e-9);
    EXPECT_NEAR(kSynthesisWindow[256], 1.144989014, 1e-9);
}

TEST(MP3SynthesisFilter, ConstantInputsAndHistory)
{
    MP3_SynthesisFilter filter(0, 32768.0f);
    EXPECT_EQ(filter.write_pos(), 15u);
    EXPECT_EQ(filter.current_v(), 0u);
    std::int16_t pcm[32];
    for (int step = 0; step < 16; ++step) {
        filter.synthesize_into(pcm);
        for (std::int16_t s : pcm)
            ASSERT_EQ(s, 0);
        EXPECT_EQ(filter.write_pos(), static_cast<unsigned>(step) % 16);   // 15 wraps to 0 first
        EXPECT_EQ(filter.current_v(), static_cast<unsigned>(step + 1) % 2);
    }

    for (float level : {0.5f, 1.0f}) {
        filter.clear();
        for (int step = 1; step <= 40; ++step) {
            filter.put_subband_sample(level, 0);
            filter.synthesize_into(pcm);
            if (step < 16)
                continue;
            for (std::int16_t s : pcm) {
                if (level == 0.5f)
                    ASSERT_TRUE(s == 16384 || s == 16385) << s << " at step " << step;
                else
                    ASSERT_EQ(s, 32767);
            }
        }
    }
}

TEST(MP3PcmFrameBuffer, InterleavesAndNeverWritesPastItsBlock)
{
    MP3_PcmFrameBuffer stereo(2);
    EXPECT_EQ(stereo.capacity(), 4608u);
    MP3_SynthesisFilter left(0, 32768.0f);
    MP3_SynthesisFilter right(1, 32768.0f);
    for (int step = 0; step < 20; ++step) {
        left.put_subband_sample(0.3f, 0);
        right.put_subband_sample(-0.3f, 2);
        left.synthesize(stereo);
        right.synthesize(stereo);
    }
    stereo.frame_complete();
    ASSERT_TRUE(stereo.frame_ready());
    EXPECT_EQ(stereo.bytes_ready(), 20u * 32 * 4);

    // Two channels: channel 0 at bytes 0, 4, ..., channel 1 at 2, 6, ...; little-endian.
    stereo.clear_frame_ready();
    stereo.append_sample(0, 0x1234);
    stereo.append_sample(1, -2);
    stereo.append_sample(0, 0x0102);
    stereo.append_sample(1, 0x0304);
    stereo.frame_complete();
    const unsigned char expected[] = {0x34, 0x12, 0xFE, 0xFF, 0x02, 0x01, 0x04, 0x03};
    EXPECT_EQ(std::memcmp(stereo.data(), expected, sizeof expected), 0);
    EXPECT_EQ(stereo.bytes_ready(), 8u);

    // A channel that got fewer samples is padded with silence.
    stereo.append_sample(0, 7);
    stereo.append_sample(0, 8);
    stereo.append_sample(1, 9);
    stereo.frame_complete();
    const unsigned char padded[] = {7, 0, 9, 0, 8, 0, 0, 0};
    EXPECT_EQ(stereo.bytes_ready(), 8u);
    EXPECT_EQ(std::memcmp(stereo.data(), padded, sizeof padded), 0);

    // One channel: consecutive positions; more than 1152 samples are dropped, not written.
    MP3_PcmFrameBuffer mono(1);
    EXPECT_EQ(mono.capacity(), 2304u);
    for (int i = 0; i < 1300; ++i)
        mono.append_sample(0, static_cast<std::int16_t>(i));
    mono.append_sample(1, 5);   // no such channel
    mono.frame_complete();
    EXPECT_EQ(mono.bytes_ready(), 2304u);
    EXPECT_EQ(mono.data()[2], 1);
    EXPECT_EQ(mono.data()[2302] | mono.data()[2303] << 8, 1151);
}

}  // namespace
