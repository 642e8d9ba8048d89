// The Layer I / II frame procedure's fast form (a frame's samples gathered, then each
// channel's steps synthesised at once) against its plain form (sample by sample through
// read_samples, emit_sample and single steps): the same PCM, frame for frame, in every mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"
#include "mpeg/MP3_OutputBuffer.h"
#include "mpeg/MP3_Subband.h"
#include "mpeg/MP3_SynthesisFilter.h"
#include "mpeg/MpegFixtures.h"

namespace {

using namespace trackmend::test;

struct Decoder {
    MP3_Ibitstream stream;
    MP3_Header header;
    MP3_Crc16* crc = nullptr;
    MP3_SynthesisFilter left{0, 32768.0f};
    MP3_SynthesisFilter right{1, 32768.0f};
    MP3_PcmFrameBuffer buffer{2};
    explicit Decoder(const std::string& path) : stream(path) {}
};

// Frames read, frames that yielded PCM in both forms, and those whose PCM differed.
struct Comparison {
    int frames = 0;
    int compared = 0;
    int differing = 0;
};

Comparison compareForms(const std::string& path)
{
    Decoder fast(path);
    Decoder plain(path);
    Comparison result;
    while (fast.header.read_header(fast.stream, fast.crc) && plain.header.read_header(plain.stream, plain.crc)) {
        bool a = decode_layer12_frame(fast.header, fast.stream, fast.crc, fast.left, fast.right, fast.buffer, true);
        bool b = decode_layer12_frame(plain.header, plain.stream, plain.crc, plain.left, plain.right, plain.buffer,
                                      false);
        EXPECT_EQ(a, b) << path << " frame " << result.frames;
        if (a && b) {
            ++result.compared;
            const auto& x = fast.buffer;
            const auto& y = plain.buffer;
            if (x.bytes_ready() != y.bytes_ready() || std::memcmp(x.data(), y.data(), x.bytes_ready()) != 0)
                ++result.differing;
        }
        ++result.frames;
    }
    return result;
}

TEST(Layer12Frame, FastFormIsThePlainFormInEveryMode)
{
    TempDir dir;
    // Stereo, joint stereo (intensity above the bound), dual channel, single channel, the
    // low-rate allocation tables (48 kHz and 32 kHz at 64 kbit/s), CRC-protected frames and
    // LSF; the compliance streams of both layers where they are at hand.
    struct Case {
        const char* name;
        int rate;
        int channels;
        int kbps;
        const char* extra;
    };
    const Case cases[] = {
        {"stereo.mp2", 44100, 2, 192, "-m s"},
        {"joint.mp2", 44100, 2, 128, "-m j"},
        {"dual.mp2", 48000, 2, 192, "-m d"},
        {"mono.mp2", 44100, 1, 96, "-m m"},
        {"low48.mp2", 48000, 2, 64, "-m s"},
        {"low32.mp2", 32000, 1, 32, "-m m"},
        {"crc.mp2", 44100, 2, 160, "-m j -e"},
        {"lsf.mp2", 24000, 2, 64, "-m j"},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        auto made = dec::makeLayer2File(dir.path(), c.name, 2.0, c.rate, c.channels, c.kbps, c.extra);
        if (made)
            paths.push_back(*made);
    }
    if (auto vectors = vectorsDir())
        for (const auto& entry : std::filesystem::directory_iterator(*vectors)) {
            std::string name = entry.path().filename().string();
            if ((name.starts_with("l1-") || name.starts_with("l2-")) && name.ends_with(".bit"))
                paths.push_back(entry.path().string());
        }
    if (paths.empty())
        GTEST_FAIL() << "neither twolame and sox nor the compliance streams are at hand (scripts/setup installs the tools)";
    for (const std::string& path : paths) {
        Comparison c = compareForms(path);
        EXPECT_GT(c.frames, 10) << path;
        EXPECT_GT(c.compared, c.frames / 2) << path;
        EXPECT_EQ(c.differing, 0) << path;
    }
}

// Frames whose allocations ask for more bits than the frame buffer holds (the samples then
// read on into zeros) and frames of random allocations: the fast form reads those the
// checked way or the direct way, and either must give the plain form's PCM.
TEST(Layer12Frame, FastFormIsThePlainFormOnDamagedFrames)
{
    TempDir dir;
    // 48 kHz at 384 kbit/s: 1152 bytes a frame, never padded, so frame k starts at 1152 k.
    auto made = dec::makeLayer2File(dir.path(), "full.mp2", 2.0, 48000, 2, 384, "-m s");
    if (!made)
        GTEST_SKIP() << "twolame and sox are needed";
    std::vector<unsigned char> bytes = readFile(*made);
    constexpr std::size_t kFrame = 1152;
    ASSERT_GT(bytes.size(), 40 * kFrame);
    unsigned seed = 12345;
    for (std::size_t frame = 1; (frame + 1) * kFrame <= bytes.size(); frame += 2) {
        unsigned char* body = &bytes[frame * kFrame + 4];
        for (std::size_t i = 0; i < kFrame - 4; ++i) {
            seed = seed * 1103515245u + 12345u;
            body[i] = static_cast<unsigned char>(seed >> 16);
        }
        // Every fourth of them all ones in its allocations: the highest quantisers everywhere.
        if (frame % 8 == 1)
            std::memset(body, 0xFF, 24);
    }
    const std::string damaged = dir.path() + "/damaged.mp2";
    writeFile(damaged, bytes);
    Comparison c = compareForms(damaged);
    EXPECT_GT(c.frames, 40);
    EXPECT_GT(c.compared, c.frames / 2);
    EXPECT_EQ(c.differing, 0);
}

}  // namespace
