// Silent frames: they decode to silence with the system's decoder, pass their CRC, and leave
// the frames after them as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "mpeg/FrameDecoder.h"
#include "mpeg/MpegFixtures.h"
#include "mpeg/SilentFrame.h"

namespace trackmend::test {
namespace {

using mpeg::FrameDecoder;

std::uint32_t wordAt(const std::vector<unsigned char>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Frame starts of a clean stream from `start` on (each header followed by the next).
std::vector<std::size_t> frameStarts(const std::vector<unsigned char>& bytes, std::size_t start, std::size_t end)
{
    std::vector<std::size_t> starts;
    while (start + 4 <= end) {
        std::size_t length = mpeg::frameLengthOf(wordAt(bytes, start));
        if (length == 0 || start + length > end)
            break;
        starts.push_back(start);
        start += length;
    }
    return starts;
}

std::vector<std::vector<std::int16_t>> decodeEach(const std::vector<unsigned char>& bytes,
                                                   const std::vector<std::size_t>& starts)
{
    FrameDecoder decoder;
    std::vector<std::vector<std::int16_t>> pcm;
    for (std::size_t at : starts)
        pcm.push_back(decoder.decode(bytes.data() + at, mpeg::frameLengthOf(wordAt(bytes, at))));
    return pcm;
}

struct LayerCase {
    const char* name;
    dec::FrameSpec spec;
    unsigned samples;   // per channel and frame
};

class SilentLayer12Frame : public ::testing::TestWithParam<LayerCase> {};

// A protected Layer I or II frame whose CRC fails decodes to silence too, in its place: that
// every frame was decoded from its own data proves the CRC as well as the allocations.
TEST_P(SilentLayer12Frame, DecodesToSilenceWithItsCrc)
{
    const LayerCase& c = GetParam();
    std::uint32_t word = dec::headerWord(c.spec);
    std::vector<unsigned char> frame = mpeg::makeSilentFrame(word);
    ASSERT_EQ(frame.size(), dec::frameLength(c.spec));
    EXPECT_EQ(frame, dec::silentFrame(c.spec));   // the allocation bits counted another way

    // In place, over a frame full of other bytes: the same frame.
    std::vector<unsigned char> noisy(frame.size(), 0xA5);
    std::memcpy(noisy.data(), frame.data(), 4);
    ASSERT_TRUE(mpeg::silenceFrame(noisy.data(), noisy.size()));
    EXPECT_EQ(noisy, frame);

    FrameDecoder decoder;
    const unsigned channels = c.spec.mode == 3 ? 1 : 2;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::int16_t> pcm = decoder.decode(frame.data(), frame.size());
        EXPECT_TRUE(decoder.decoded()) << "frame " << i;
        ASSERT_EQ(pcm.size(), c.samples * channels) << "frame " << i;
        EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), static_cast<long>(pcm.size()));
    }
}

dec::FrameSpec spec(int version, int layer, int bitrate, int frequency, int mode, int modeExtension = 0)
{
    dec::FrameSpec s;
    s.version = version;
    s.layer = layer;
    s.protect = true;
    s.bitrateIndex = bitrate;
    s.frequencyIndex = frequency;
    s.mode = mode;
    s.modeExtension = modeExtension;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Layers, SilentLayer12Frame,
    ::testing::Values(LayerCase{"L1Stereo", spec(1, 1, 8, 0, 0), 384},
                      LayerCase{"L1JointBound8", spec(1, 1, 8, 0, 1, 1), 384},
                      LayerCase{"L1Mono", spec(1, 1, 4, 1, 3), 384},
                      LayerCase{"L2Table2b", spec(1, 2, 10, 0, 0), 1152},
                      LayerCase{"L2Table2a48k", spec(1, 2, 10, 1, 1, 2), 1152},
                      LayerCase{"L2Table2cLow", spec(1, 2, 2, 0, 3), 1152},
                      LayerCase{"L2Table2d32k", spec(1, 2, 1, 2, 3), 1152},
                      LayerCase{"L2Lsf", spec(0, 2, 8, 0, 0), 1152}),
    [](const auto& info) { return std::string(info.param.name); });

// Layer III frames silenced in place: silence where they were, and every frame from the one
// after the run on exactly as before (the first one after it starts from what the run left
// in the filters); the main data that later frames reach back into were kept.
class SilentLayer3Frame : public ::testing::TestWithParam<const char*> {};

TEST_P(SilentLayer3Frame, LeavesLaterFramesUnchanged)
{
    if (!haveProgram("lame") || !haveProgram("sox"))
        GTEST_FAIL() << "needs lame and sox (scripts/setup installs the tools)";
    TempDir dir;
    const std::string wav = dir.file("a.wav"), mp3 = dir.file("a.mp3");
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 3 sine 300 sine 520 vol 0.5"), 0);
    ASSERT_EQ(runCommand(std::string("lame --quiet -t ") + GetParam() + " " + wav + " " + mp3), 0);
    std::vector<unsigned char> original = readFile(mp3);
    std::vector<std::size_t> starts = frameStarts(original, 0, original.size());
    ASSERT_GT(starts.size(), 60u);
    std::vector<unsigned char> mended = original;
    const std::size_t k = 40;
    for (std::size_t i : {k, k + 1, k + 2}) {
        std::size_t length = mpeg::frameLengthOf(wordAt(mended, starts[i]));
        ASSERT_TRUE(mpeg::silenceFrame(mended.data() + starts[i], length));
    }
    auto before = decodeEach(original, starts);
    auto after = decodeEach(mended, starts);
    ASSERT_EQ(before.size(), after.size());
    // The decoder's memory of the run (a granule's overlap, then 15 steps of the synthesis
    // window: 1056 samples) lies in one MPEG-1 frame after it, in two LSF frames.
    const std::size_t memory = (wordAt(original, 0) >> 19 & 1) ? 1 : 2;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (i >= k && i < k + 3 + memory)
            continue;
        EXPECT_EQ(before[i], after[i]) << "frame " << i;
    }
    // Frame k still plays out what its predecessor left in the filters; by frame k + 2 the
    // filters hold nothing else, and it is silence itself.
    ASSERT_FALSE(after[k + 2].empty());
    EXPECT_EQ(std::count(after[k + 2].begin(), after[k + 2].end(), 0), static_cast<long>(after[k + 2].size()));
    EXPECT_NE(before[k + 2], after[k + 2]);
}

INSTANTIATE_TEST_SUITE_P(Encodings, SilentLayer3Frame,
                         ::testing::Values("-b 128", "-b 128 -p", "-V 2", "-b 64 -m m --resample 22.05"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// A stream of nothing but new silent Layer III frames decodes to zeros of the right length.
TEST(SilentLayer3Frame, NewFramesAreSilence)
{
    for (std::uint32_t word : {0xFFFB9064u /* MPEG-1 128 kbit/s 44.1 kHz joint */,
                               0xFFFA9044u /* the same, protected */, 0xFFF380C4u /* LSF 64 kbit/s 24 kHz mono */}) {
        std::vector<unsigned char> frame = mpeg::makeSilentFrame(word);
        ASSERT_FALSE(frame.empty());
        FrameDecoder decoder;
        const unsigned samples = (word >> 19 & 1) ? 1152 : 576;
        const unsigned channels = ((word >> 6) & 3) == 3 ? 1 : 2;
        for (int i = 0; i < 3; ++i) {
            auto pcm = decoder.decode(frame.data(), frame.size());
            EXPECT_TRUE(decoder.decoded()) << std::hex << word;
            ASSERT_EQ(pcm.size(), samples * channels) << std::hex << word;
            EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), static_cast<long>(pcm.size()));
        }
    }
}

}  // namespace
}  // namespace trackmend::test
