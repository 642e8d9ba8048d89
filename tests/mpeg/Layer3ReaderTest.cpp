// Layer III through the MPEG audio file reader, on files made by lame (and twolame for a
// stream that switches layer): against mpg123, across layer changes and after seeks.
#include "audio/CAudioMpegFile.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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

TEST_F(Layer3Reader, ALayerSwitchEndsTheStream)
{
    if (!haveProgram("twolame"))
        GTEST_FAIL() << "needs twolame (scripts/setup installs the tools)";
    std::string mp3 = encode("l3.mp3", "-b 128");
    std::string mp2 = dir.file("l2.mp2");
    ASSERT_EQ(runCommand("twolame --quiet -b 192 '" + wav + "' '" + mp2 + "'"), 0);
    std::string mixed = dir.file("mixed.mp3");
    ASSERT_EQ(runCommand("cat '" + mp3 + "' '" + mp2 + "' '" + mp3 + "' > '" + mixed + "'"), 0);
    auto l3 = decode(mp3);
    ASSERT_FALSE(l3.empty());
    // The Layer II frames are another stream: the audio ends where they begin.
    EXPECT_EQ(decode(mixed), l3);
}

// Layer III frames that cannot be decoded give silence of their own length in their place:
// the frames before them are untouched, and once the filters' and the overlap's memory has
// passed (the frame after), the audio is the stream's own at its own time.
TEST_F(Layer3Reader, UndecodableFramesGiveSilenceOfTheirLength)
{
    std::string mp3 = encode("cbr.mp3", "-b 128");
    const auto clean = decode(mp3);
    const auto bytes = trackmend::test::readFile(mp3);
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        if (bytes[at] != 0xFF || (bytes[at + 1] & 0xE0) != 0xE0)
            break;
        const unsigned padding = (bytes[at + 2] >> 1) & 1;
        starts.push_back(at);
        at += 417 + padding;
    }
    ASSERT_GT(starts.size(), 100u);
    ASSERT_EQ(clean.size(), starts.size() * kFrame);

    struct Case {
        const char* name;
        std::vector<std::size_t> frames;                    // the frames damaged
        std::function<void(unsigned char* side)> damage;   // on the side information
    };
    const Case cases[] = {
        // window switching with block type 0, which no frame may have
        {"invalid side information",
         {30, 60, 61},
         [](unsigned char* side) {
             // main_data_begin 9 bits, private 3, scfsi 8: granule 0 channel 0 starts at bit
             // 20; its window_switching_flag is bit 20 + 12 + 9 + 8 + 4 = 53, the block type
             // the two bits after it.
             side[53 / 8] |= static_cast<unsigned char>(0x80 >> (53 % 8));
             side[54 / 8] &= static_cast<unsigned char>(~(0x80 >> (54 % 8)));
             side[55 / 8] &= static_cast<unsigned char>(~(0x80 >> (55 % 8)));
         }},
        // main data said to begin 511 bytes back, before the data the frame before read
        {"main data not there",
         {30, 61},
         [](unsigned char* side) {
             side[0] = 0xFF;
             side[1] |= 0x80;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto damaged = bytes;
        for (std::size_t frame : c.frames)
            c.damage(damaged.data() + starts[frame] + 4);
        const std::string path = dir.file("damaged.mp3");
        trackmend::test::writeFile(path, damaged);
        const auto pcm = decode(path);
        ASSERT_EQ(pcm.size(), clean.size());
        auto frameOf = [](const std::vector<std::int16_t>& v, std::size_t k) {
            return std::vector<std::int16_t>(v.begin() + static_cast<long>(k * kFrame),
                                             v.begin() + static_cast<long>((k + 1) * kFrame));
        };
        for (std::size_t k = 0; k < 30; ++k)
            ASSERT_EQ(frameOf(pcm, k), frameOf(clean, k)) << "frame " << k;
        // The second of a run of two: nothing is left of the memory of the audio before.
        if (c.frames.size() == 3) {
            const auto silent = frameOf(pcm, 61);
            EXPECT_EQ(std::count(silent.begin(), silent.end(), 0), static_cast<long>(kFrame));
        }
        for (std::size_t k : {std::size_t{32}, std::size_t{45}, std::size_t{59}, std::size_t{63}, std::size_t{80}, starts.size() - 1})
            ASSERT_EQ(frameOf(pcm, k), frameOf(clean, k)) << "frame " << k;
    }

    // A stream cut out of another begins with frames whose main data are not in it: the
    // normal start of such a stream, where they yield nothing (as the standard's decoder
    // does), not silence; the frames after them decode.
    std::size_t from = 20;
    while (from < starts.size() && (bytes[starts[from] + 4] == 0 && (bytes[starts[from] + 5] & 0x80) == 0))
        ++from;   // a frame whose main data begin in the frames before it
    ASSERT_LT(from, starts.size());
    const auto cutBytes = std::vector<unsigned char>(bytes.begin() + static_cast<long>(starts[from]), bytes.end());
    const std::string cut = dir.file("cut.mp3");
    trackmend::test::writeFile(cut, cutBytes);
    const std::size_t frames = starts.size() - from;
    const auto cutPcm = decode(cut);
    EXPECT_LT(cutPcm.size(), frames * kFrame);
    EXPECT_GE(cutPcm.size(), (frames - 2) * kFrame);
    EXPECT_EQ(cutPcm.size() % kFrame, 0u);
    EXPECT_NE(std::count(cutPcm.begin(), cutPcm.begin() + static_cast<long>(kFrame), 0), static_cast<long>(kFrame));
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
