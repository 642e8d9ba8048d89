#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "convert/LoudnessMeter.h"

using namespace trackmend;

namespace {

// Stereo frames at 44.1 kHz: a sine of `amplitude` (full scale 1.0) in both channels, with
// optionally one click of `click` in the middle.
std::vector<float> sine(double seconds, double amplitude, double frequency = 997.0, double click = 0.0)
{
    const std::size_t frames = static_cast<std::size_t>(seconds * 44100);
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double v = amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(i) / 44100.0);
        if (click != 0.0 && i == frames / 2)
            v = click;
        out[2 * i] = out[2 * i + 1] = static_cast<float>(v);
    }
    return out;
}

LoudnessMeter measured(const std::vector<float>& frames)
{
    LoudnessMeter meter;
    meter.add(frames.data(), frames.size() / 2);
    return meter;
}

double dB(double factor)
{
    return 20.0 * std::log10(factor);
}

const double kCeiling = std::pow(10.0, -1.0 / 20.0);

}  // namespace

TEST(Loudness, SinesOfKnownLevelGetTheGainToTheTarget)
{
    // A 997 Hz sine of RMS r in both channels reads 20 log10(r) + 3.01 LUFS (K-weighting is
    // flat there, both channels count): the gain takes it to -18 LUFS, up or down.
    struct Case {
        double rmsDb;
        double gainDb;
    };
    for (const Case c : {Case{-33.01, 12.0}, Case{-21.01, 0.0}, Case{-11.01, -10.0}, Case{-60.01, 39.0}}) {
        SCOPED_TRACE(c.rmsDb);
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, c.rmsDb / 20.0);
        const LoudnessFigures figures = measured(sine(5.0, amplitude)).figures();
        ASSERT_TRUE(figures.loudness);
        EXPECT_NEAR(*figures.loudness, c.rmsDb + 3.01, 0.05);
        EXPECT_NEAR(dB(figures.truePeak), dB(amplitude), 0.05);
        const double gain = LoudnessGain(figures.loudness, figures.truePeak);
        EXPECT_NEAR(dB(gain), c.gainDb, 0.05);
        EXPECT_LE(figures.truePeak * gain, kCeiling);
    }
}

TEST(Loudness, TheTruePeakHoldsTheGainDown)
{
    // Quiet music with one loud click: the target would lift the click far past full scale.
    const LoudnessFigures figures = measured(sine(5.0, 0.02, 997.0, 0.5)).figures();
    ASSERT_TRUE(figures.loudness);
    ASSERT_GT(kLoudnessTarget - *figures.loudness, 10.0);
    const double gain = LoudnessGain(figures.loudness, figures.truePeak);
    EXPECT_LE(figures.truePeak * gain, kCeiling);
    EXPECT_NEAR(dB(figures.truePeak * gain), -1.0, 0.01);

    // A true peak between the samples counts, not only the samples: a sine at a quarter
    // of the rate sampled off its crests peaks 3 dB above its largest sample.
    std::vector<float> between(2 * 44100 * 3);
    for (std::size_t i = 0; i < between.size() / 2; ++i)
        between[2 * i] = between[2 * i + 1] =
            static_cast<float>(0.5 * std::sin(std::numbers::pi / 2.0 * double(i) + std::numbers::pi / 4.0));
    const LoudnessFigures off = measured(between).figures();
    EXPECT_NEAR(dB(off.truePeak), dB(0.5), 0.3);
}

TEST(Loudness, SilenceKeepsGainOne)
{
    for (const double amplitude : {0.0, 1e-6}) {
        SCOPED_TRACE(amplitude);
        const LoudnessFigures figures = measured(sine(3.0, amplitude)).figures();
        EXPECT_FALSE(figures.loudness);
        EXPECT_EQ(LoudnessGain(figures.loudness, figures.truePeak), 1.0);
    }
    LoudnessMeter nothing;
    EXPECT_FALSE(nothing.figures().loudness);
    EXPECT_EQ(nothing.figures().truePeak, 0.0);
}

TEST(Loudness, AnAlbumIsGatedAsOneSignal)
{
    // A quieter interlude and a loud finale: one loudness for both, their energy averaged
    // over their time, and one gain, held by the album's highest true peak.
    const LoudnessMeter quiet = measured(sine(4.0, 0.2));
    const LoudnessMeter loud = measured(sine(8.0, 0.5));
    const LoudnessFigures album = AlbumFigures({&quiet, &loud});
    ASSERT_TRUE(album.loudness);
    const double mean = (4.0 * 0.2 * 0.2 + 8.0 * 0.5 * 0.5) / 12.0;
    EXPECT_NEAR(*album.loudness, *loud.figures().loudness + 10.0 * std::log10(mean / 0.25), 0.05);
    // Far below the rest, a passage is gated out of the album's loudness as out of a file's.
    const LoudnessMeter whisper = measured(sine(4.0, 0.02));
    EXPECT_NEAR(*AlbumFigures({&whisper, &loud}).loudness, *loud.figures().loudness, 1e-9);
    EXPECT_DOUBLE_EQ(album.truePeak, loud.figures().truePeak);
    EXPECT_NEAR(dB(LoudnessGain(album.loudness, album.truePeak)), -18.0 - *album.loudness, 1e-9);

    // Silence beside music does not pull the album down; an album of silence keeps gain 1.
    const LoudnessMeter silent = measured(sine(4.0, 0.0));
    EXPECT_NEAR(*AlbumFigures({&silent, &loud}).loudness, *loud.figures().loudness, 1e-9);
    const LoudnessFigures still = AlbumFigures({&silent});
    EXPECT_EQ(LoudnessGain(still.loudness, still.truePeak), 1.0);
}
