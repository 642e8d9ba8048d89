// Layer III through the MPEG audio file reader, on files made by lame (and twolame for a
// stream that switches layer): against mpg123, across layer changes and after seeks.
#include "audio/CAudioMpegFile.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using trackmend::test::haveProgram;
using trackmend::test::runCommand;
using trackmend::test::TempDir;

namespace {

constexpr std::size_t kFrame = 1152 * 2;  // samples of an MPEG-1 stereo frame

std::vector<std::int16_t> samples_of(const std::vector<unsigned char>& bytes)
{
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

std::vector<std::int16_t> decode(const std::string& path, long request = 32768)
{
    CAudioMpegFile file;
    file.SetFileName(path);
    std::vector<unsigned char> bytes;
    if (!file.initRead())
        return {};
    std::vector<unsigned char> block(static_cast<std::size_t>(request));
    for (;;) {
        long got = file.Read(1, request, block.data(), request);
        bytes.insert(bytes.end(), block.begin(), block.begin() + got);
        if (got < request)
            break;
    }
    file.exitRead();
    return samples_of(bytes);
}

// Where `part` occurs in `whole` at a whole-frame offset from frame `from` on: the offset
// in frames, or -1.
long find_frames(const std::vector<std::int16_t>& whole, const std::vector<std::int16_t>& part, std::size_t from = 0)
{
    for (std::size_t at = from * kFrame; at + part.size() <= whole.size(); at += kFrame)
        if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(at)))
            return static_cast<long>(at / kFrame);
    return -1;
}

class Layer3Reader : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveProgram("sox") || !haveProgram("lame"))
            GTEST_FAIL() << "needs sox and lame (scripts/setup installs the tools)";
        wav = dir.file("source.wav");
        ASSERT_EQ(runCommand("sox -R -n -r 44100 -c 2 -b 16 '" + wav +
                             "' synth 4 pinknoise vol 0.2 synth 4 sine mix 220-2000 synth 4 square mix 110"),
                  0);
    }
    std::string encode(const std::string& name, const std::string& options)
    {
        std::string mp3 = dir.file(name);
        EXPECT_EQ(runCommand("lame --quiet " + options + " '" + wav + "' '" + mp3 + "'"), 0);
        return mp3;
    }
    TempDir dir;
    std::string wav;
};

}  // namespace

TEST_F(Layer3Reader, LameFilesDecodeLikeMpg123)
{
    if (!haveProgram("mpg123"))
        GTEST_FAIL() << "needs mpg123 (scripts/setup installs the tools)";
    for (const std::string options : {"-b 128", "-V2", "-m m -b 64", "--resample 22.05 -b 48", "--resample 16 -m m -b 24"}) {
        SCOPED_TRACE(options);
        std::string mp3 = encode("file.mp3", options);
        std::string raw = dir.file("mpg123.raw");
        ASSERT_EQ(runCommand("mpg123 -q --no-gapless -s '" + mp3 + "' > '" + raw + "'"), 0);
        auto ours = decode(mp3);
        auto theirs = samples_of(trackmend::test::readFile(raw));
        ASSERT_FALSE(ours.empty());
        // Aligned by whole frames of either version (mpg123 may leave out the Info frame).
        double best = 1e9;
        int bestMax = 0;
        for (std::size_t frame : {576u, 1152u, 2304u}) {
            for (std::size_t skip = 0; skip <= 2 * frame; skip += frame) {
                for (int side = 0; side < 2; ++side) {
                    const auto& a = side ? theirs : ours;
                    const auto& b = side ? ours : theirs;
                    if (skip >= a.size())
                        continue;
                    std::size_t n = std::min(a.size() - skip, b.size());
                    double sum = 0;
                    int max = 0;
                    for (std::size_t i = 0; i < n; ++i) {
                        int d = a[skip + i] - b[i];
                        sum += double(d) * d;
                        max = std::max(max, std::abs(d));
                    }
                    double rms = std::sqrt(sum / static_cast<double>(n));
                    if (rms < best) {
                        best = rms;
                        bestMax = max;
                    }
                }
            }
        }
        EXPECT_LT(best, 1.0);
        EXPECT_LE(bestMax, 2);
    }
}

TEST_F(Layer3Reader, RequestSizesDeliverTheSameBytes)
{
    std::string mp3 = encode("vbr.mp3", "-V2");
    auto whole = decode(mp3);
    ASSERT_FALSE(whole.empty());
    for (long request : {1L, 7L, 4096L, 100000L})
        EXPECT_EQ(decode(mp3, request), whole) << request;
}

TEST_F(Layer3Reader, LayerSwitchesGiveEveryFramesSamples)
{
    if (!haveProgram("twolame"))
        GTEST_FAIL() << "needs twolame (scripts/setup installs the tools)";
    std::string mp3 = encode("l3.mp3", "-b 128");
    std::string mp2 = dir.file("l2.mp2");
    ASSERT_EQ(runCommand("twolame --quiet -b 192 '" + wav + "' '" + mp2 + "'"), 0);
    std::string mixed = dir.file("mixed.mp3");
    ASSERT_EQ(runCommand("cat '" + mp3 + "' '" + mp2 + "' '" + mp3 + "' > '" + mixed + "'"), 0);
    auto l3 = decode(mp3);
    auto l2 = decode(mp2);
    auto all = decode(mixed);
    ASSERT_FALSE(l3.empty());
    ASSERT_FALSE(l2.empty());
    EXPECT_EQ(all.size(), 2 * l3.size() + l2.size());
    // Past its first frames (the filter history of the other layer), the second Layer III
    // part is decoded exactly as on its own, by a fresh decoder.
    std::vector<std::int16_t> tail(l3.begin() + 2 * kFrame, l3.end());
    std::size_t secondPart = (l3.size() + l2.size()) / kFrame;
    EXPECT_EQ(find_frames(all, tail, secondPart), static_cast<long>(secondPart + 2));
}

TEST_F(Layer3Reader, AfterASeekTheStreamContinuesExactly)
{
    std::string mp3 = encode("cbr.mp3", "-b 128");
    auto whole = decode(mp3);
    CAudioMpegFile file;
    file.SetFileName(mp3);
    ASSERT_TRUE(file.initRead());
    std::vector<unsigned char> block(12 * kFrame * 2);
    ASSERT_EQ(file.Read(1, 0, block.data(), 4608), 4608);
    ASSERT_NE(file.SeekTo(2000), 0);
    long got = file.Read(1, 0, block.data(), static_cast<long>(block.size()));
    ASSERT_EQ(got, static_cast<long>(block.size()));
    file.exitRead();
    auto after = samples_of(block);
    // The frame still in the buffer (decoded with the reservoir it continues), then frames
    // from the new position, which take no main data from the old frame. The search after
    // the seek may first lock onto a false header inside the data (whose frame yields a
    // little noise), so the last six frames are looked for at any sample position: once
    // the filters and the overlap are filled again, the PCM is the stream's own.
    std::vector<std::int16_t> settled(after.end() - 6 * static_cast<long>(kFrame), after.end());
    long at = -1;
    for (std::size_t p = 0; p + settled.size() <= whole.size() && at < 0; p += 2)
        if (std::equal(settled.begin(), settled.end(), whole.begin() + static_cast<long>(p)))
            at = static_cast<long>(p);
    EXPECT_GT(at, static_cast<long>(40 * kFrame));
}
