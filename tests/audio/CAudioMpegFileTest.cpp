// The MPEG audio file reader: the byte stream for requests of any size, frames that yield
// nothing, layer changes, cut and tagged files, lengths, positions and seeks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <cstring>

#include "GaplessFixtures.h"
#include "TestSupport.h"
#include "audio/CAudioMpegFile.h"
#include "mpeg/FirstFrame.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"
#include "mpeg/MpegFixtures.h"

namespace {

using namespace trackmend::test;
using namespace trackmend::test::dec;

// Byte offsets of the frames of a file that starts with a frame and holds nothing else.
std::vector<std::size_t> frameOffsets(const std::vector<unsigned char>& bytes)
{
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
        MP3_Header header;
        header.decode(static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
        std::size_t length = static_cast<std::size_t>(header.framesize()) + 4;
        if (bytes[at] != 0xFF || length <= 4 || at + length > bytes.size())
            break;
        offsets.push_back(at);
        at += length;
    }
    return offsets;
}

class MpegReader : public testing::Test {
protected:
    void SetUp() override
    {
        auto made = makeLayer2File(m_dir.path(), "clip.mp2", 3.0);
        if (!made)
            GTEST_FAIL() << "sox and twolame are needed for these fixtures (scripts/setup installs the tools)";
        m_path = *made;
        m_bytes = readFile(m_path);
        m_offsets = frameOffsets(m_bytes);
        ASSERT_GT(m_offsets.size(), 100u);
        m_clean = decodeAll(m_path);
    }
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        std::string path = m_dir.file(name);
        writeFile(path, bytes);
        return path;
    }

    TempDir m_dir;
    std::string m_path;
    std::vector<unsigned char> m_bytes;
    std::vector<std::size_t> m_offsets;
    std::vector<unsigned char> m_clean;
};

TEST_F(MpegReader, EveryFrameYieldsItsSamples)
{
    EXPECT_EQ(m_clean.size(), m_offsets.size() * 1152 * 4);
}

TEST_F(MpegReader, RequestsOfAnySizeDeliverTheSameBytes)
{
    for (long request : {1L, 7L, 4096L, 32768L, 100000L}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(decodeAll(m_path, request), m_clean);
    }
    // Everything, carry-over included, before a short request; then 0.
    CAudioMpegFile file;
    file.SetFileName(m_path);
    ASSERT_TRUE(file.initRead());
    std::vector<unsigned char> buffer(m_clean.size() - 1000);
    EXPECT_EQ(file.Read(1, 1, buffer.data(), static_cast<long>(buffer.size())), static_cast<long>(buffer.size()));
    EXPECT_EQ(file.Read(1, 1, buffer.data(), 5000), 1000);
    EXPECT_EQ(std::memcmp(buffer.data(), m_clean.data() + m_clean.size() - 1000, 1000), 0);
    EXPECT_EQ(file.Read(1, 1, buffer.data(), 5000), 0);
    file.exitRead();
    file.exitRead();   // harmless twice
    EXPECT_EQ(file.Read(1, 1, buffer.data(), 5000), 0);
}

// A frame that cannot be decoded gives silence of its own length, so that everything after
// it keeps its time: the frames before are untouched, the one after differs only while the
// filters' memory of the silence lasts, and from then on the audio is the stream's own.
TEST_F(MpegReader, FrameWithABrokenCrcGivesSilenceInItsPlace)
{
    auto made = makeLayer2File(m_dir.path(), "protected.mp2", 3.0, 44100, 2, 192, "--protect");
    ASSERT_TRUE(made);
    auto bytes = readFile(*made);
    auto offsets = frameOffsets(bytes);
    ASSERT_GT(offsets.size(), 20u);
    auto clean = decodeAll(*made);
    ASSERT_EQ(clean.size(), offsets.size() * 4608);

    for (std::size_t damaged : {std::size_t{0}, std::size_t{10}, std::size_t{11}}) {
        bytes[offsets[damaged] + 5] ^= 0x01;   // the CRC word's low byte
    }
    auto broken = decodeAll(write("broken.mp2", bytes));
    ASSERT_EQ(broken.size(), clean.size());
    EXPECT_EQ(std::memcmp(broken.data() + 2 * 4608, clean.data() + 2 * 4608, 8 * 4608), 0);
    // The first frame and the run of two: silence, once the filters' memory (512 samples)
    // of what came before has died away.
    for (std::size_t frame : {std::size_t{0}, std::size_t{10}, std::size_t{11}}) {
        const std::size_t from = frame == 0 ? 0 : frame * 4608 + (frame == 10 ? 512 * 4 : 0);
        for (std::size_t i = from; i < (frame + 1) * 4608; ++i)
            ASSERT_EQ(broken[i], 0) << "frame " << frame << " byte " << i;
    }
    EXPECT_NE(std::memcmp(broken.data() + 12 * 4608, clean.data() + 12 * 4608, 4608), 0);
    EXPECT_EQ(std::memcmp(broken.data() + 13 * 4608, clean.data() + 13 * 4608, clean.size() - 13 * 4608), 0);
}

// Frames of another layer joined on end the stream: what follows is not this stream's audio.
TEST_F(MpegReader, LayerChangeEndsTheStream)
{
    // Layer II frames, then Layer I frames (44.1 kHz stereo), then Layer II again.
    FrameSpec layer1{1, 1, false, 8, 0, false, 0};
    std::vector<unsigned char> bytes(m_bytes.begin(), m_bytes.begin() + static_cast<long>(m_offsets[40]));
    append(bytes, repeat(silentFrame(layer1), 25));
    bytes.insert(bytes.end(), m_bytes.begin() + static_cast<long>(m_offsets[40]), m_bytes.end());
    auto pcm = decodeAll(write("switch.mp2", bytes));
    ASSERT_EQ(pcm.size(), 40u * 4608);
    EXPECT_EQ(std::memcmp(pcm.data(), m_clean.data(), 40 * 4608), 0);
}

TEST_F(MpegReader, CutFrameEndsTheStream)
{
    std::vector<unsigned char> bytes(m_bytes.begin(), m_bytes.begin() + static_cast<long>(m_offsets.back() + 100));
    auto pcm = decodeAll(write("cut.mp2", bytes));
    ASSERT_EQ(pcm.size(), (m_offsets.size() - 1) * 4608);
    EXPECT_EQ(std::memcmp(pcm.data(), m_clean.data(), pcm.size()), 0);
}

TEST_F(MpegReader, TagsAndLeadingJunkAreNotDecoded)
{
    std::vector<unsigned char> bytes = id3v2TagWithFakeSync(20000);
    append(bytes, {0x00, 0x00, 0xFF, 0xFB, 0x92, 0x64, 0x00, 0xFF, 0xFF, 0xF4});
    append(bytes, m_bytes);
    append(bytes, id3v1Tag("a title"));
    EXPECT_EQ(decodeAll(write("tagged.mp2", bytes)), m_clean);
}

TEST_F(MpegReader, FormatLengthPositionAndSeek)
{
    CAudioMpegFile file;
    file.SetFileName(m_path);
    EXPECT_EQ(file.GetLength(), 0u);   // nothing open yet
    ASSERT_TRUE(file.initRead());
    EXPECT_EQ(file.GetSampleRate(), 44100u);
    EXPECT_EQ(file.GetChannels(), 2);
    EXPECT_EQ(file.GetBitsPerSample(), 16);
    EXPECT_FALSE(file.IsWaveFile());
    EXPECT_EQ(file.GetPosition(), 0u);
    const auto frames = static_cast<int>(m_offsets.size());
    EXPECT_NEAR(file.GetFrameCount(), frames, 1);
    EXPECT_EQ(file.GetLength(), static_cast<std::uint32_t>(static_cast<float>(file.GetFrameCount()) * 26.12245f));

    std::vector<unsigned char> buffer(32768);
    long total = 0;
    while (total < static_cast<long>(m_clean.size() / 2))
        total += file.Read(1, 1, buffer.data(), 32768);
    // The position is that of the frame header read last, one frame ahead of the output.
    const double deliveredMs = static_cast<double>(total) / 4 / 44.1;
    EXPECT_NEAR(file.GetPosition(), deliveredMs + 26, 30);

    // Seek to 2 s of about 3: the frame in the buffer, then the last third.
    ASSERT_NE(file.SeekTo(2000), 0);
    long rest = 0;
    for (long got; (got = file.Read(1, 1, buffer.data(), 32768)) > 0;)
        rest += got;
    long expected = static_cast<long>(m_clean.size()) * (100 - 2000 * 100 / static_cast<long>(file.GetLength())) / 100;
    EXPECT_NEAR(rest, expected, 3 * 4608 + 32768);

    // A seek after the end reads on from the new position.
    ASSERT_NE(file.SeekTo(2000), 0);
    long again = 0;
    for (long got; (got = file.Read(1, 1, buffer.data(), 32768)) > 0;)
        again += got;
    EXPECT_NEAR(again, expected, 3 * 4608);
    file.exitRead();

    // initRead again starts from the first sample.
    ASSERT_TRUE(file.initRead());
    ASSERT_EQ(file.Read(1, 1, buffer.data(), 32768), 32768);
    EXPECT_EQ(std::memcmp(buffer.data(), m_clean.data(), 32768), 0);
}

TEST_F(MpegReader, MonoLsfLayer2Format)
{
    auto made = makeLayer2File(m_dir.path(), "lsf.mp2", 2.0, 22050, 1, 64);
    ASSERT_TRUE(made);
    auto bytes = readFile(*made);
    auto offsets = frameOffsets(bytes);
    CAudioMpegFile file;
    file.SetFileName(*made);
    ASSERT_TRUE(file.initRead());
    EXPECT_EQ(file.GetChannels(), 1);
    EXPECT_EQ(file.GetSampleRate(), 22050u);
    // 1152 samples at 22.05 kHz: 52.2 ms a frame, about two seconds in all.
    EXPECT_NEAR(file.GetLength(), 2000, 120);
    ASSERT_EQ(file.GetHeader()->number_of_subbands(), 30u);
    file.exitRead();
    auto pcm = decodeAll(*made);
    EXPECT_EQ(pcm.size(), offsets.size() * 2304);
}

// Against a peer decoder (mpg123, which rounds where this one truncates; ffmpeg at times
// leaves out a leading frame): MPEG-1 and LSF, joint stereo (intensity subbands, which no
// compliance stream of Layer II has), dual channel.
TEST_F(MpegReader, ModesAndRatesSoundLikeAPeerDecoder)
{
    if (!haveProgram("mpg123"))
        GTEST_FAIL() << "mpg123 is needed for the comparison (scripts/setup installs the tools)";
    struct Case {
        int rate, channels, kbps;
        const char* mode;
    };
    const Case cases[] = {
        {22050, 1, 64, "m"}, {44100, 2, 96, "j"}, {16000, 2, 48, "j"}, {48000, 2, 192, "d"}, {24000, 2, 112, "s"},
    };
    for (const auto& c : cases) {
        std::string name = std::to_string(c.rate) + c.mode + std::to_string(c.kbps);
        SCOPED_TRACE(name);
        auto made = makeLayer2File(m_dir.path(), name + ".mp2", 2.0, c.rate, c.channels, c.kbps,
                                   std::string("-m ") + c.mode);
        ASSERT_TRUE(made);
        auto pcm = decodeAll(*made);
        EXPECT_EQ(pcm.size(), frameOffsets(readFile(*made)).size() * 1152 * 2 * static_cast<unsigned>(c.channels));
        std::string raw = m_dir.file(name + ".raw");
        ASSERT_EQ(runCommand("mpg123 -q -s '" + *made + "' > '" + raw + "' 2>/dev/null"), 0);
        auto reference = readFile(raw);
        EXPECT_EQ(reference.size(), pcm.size());
        std::size_t n = std::min(pcm.size(), reference.size()) / 2;
        ASSERT_GT(n, static_cast<std::size_t>(c.rate));
        double sum = 0;
        int max = 0;
        double energy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            int a = static_cast<std::int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
            int b = static_cast<std::int16_t>(reference[2 * i] | reference[2 * i + 1] << 8);
            sum += static_cast<double>(a - b) * (a - b);
            energy += static_cast<double>(b) * b;
            max = std::max(max, std::abs(a - b));
        }
        EXPECT_LT(std::sqrt(sum / static_cast<double>(n)), 1.0);
        EXPECT_LE(max, 2);
        EXPECT_GT(std::sqrt(energy / static_cast<double>(n)), 1000.0);   // not silence
    }
}

TEST(MpegReaderFailures, NotMpegAudioReadsNothing)
{
    TempDir dir;
    std::string text = dir.file("notes.mp3");
    writeFile(text, std::vector<unsigned char>(5000, 'x'));
    for (const std::string& path : {text, dir.file("missing.mp3")}) {
        CAudioMpegFile file;
        file.SetFileName(path);
        EXPECT_FALSE(file.IsValid());
        EXPECT_FALSE(file.initRead());
        unsigned char buffer[64];
        EXPECT_EQ(file.Read(1, 1, buffer, sizeof buffer), 0);
        EXPECT_EQ(file.GetLength(), 0u);
        EXPECT_EQ(file.GetPosition(), 0u);
        EXPECT_EQ(file.GetChannels(), 0);
        EXPECT_EQ(file.SeekTo(100), 0);
        file.exitRead();
    }
}

// A first frame that holds an "Info"/"Xing" header: its count is of the audio frames (the
// length follows it), and the format is that of the audio after it (ffmpeg's Info frame says
// "Stereo" over joint-stereo audio, lame's Xing frame states another bit rate).
TEST(MpegReaderFirstFrame, CountAndFormatFromTheAudio)
{
    const GaplessFixtures* fixtures = GaplessFixtures::get();
    if (!fixtures)
        GTEST_FAIL() << "lame or sox missing (scripts/setup installs the tools)";
    struct Case {
        const char* name;
        const char* firstMode;
        const char* streamMode;
    };
    const Case cases[] = {
        {"ffmpeg-cbr.mp3", "Stereo", "Joint stereo"},
        {"lame-vbr.mp3", "Joint stereo", "Joint stereo"},
        {"lame-mono.mp3", "Single channel", "Single channel"},
    };
    for (const auto& c : cases) {
        if (!fixtures->find(c.name))
            continue;
        SCOPED_TRACE(c.name);
        CAudioMpegFile file;
        file.SetFileName(fixtures->file(c.name));
        ASSERT_TRUE(file.IsValid());
        const auto* facts = file.GetFirstFrame();
        ASSERT_NE(facts, nullptr);
        ASSERT_TRUE(facts->frames);
        EXPECT_EQ(file.GetFrameCount(), static_cast<int>(*facts->frames));
        EXPECT_EQ(file.GetLength(), static_cast<std::uint32_t>(static_cast<float>(*facts->frames) * 26.12245f));
        EXPECT_STREQ(file.GetHeader()->mode_name(), c.firstMode);
        EXPECT_STREQ(file.GetStreamHeader()->mode_name(), c.streamMode);
        const auto bytes = readFile(fixtures->file(c.name));
        const std::size_t second = static_cast<std::size_t>(file.GetHeader()->framesize()) + 4 +
                                   (bytes[0] == 'I' ? 10 + (bytes[6] << 21 | bytes[7] << 14 | bytes[8] << 7 | bytes[9]) : 0);
        EXPECT_EQ(file.GetStreamHeader()->bitrate_index(), bytes[second + 2] >> 4);
    }
    // A stream without such a frame: the format is the first frame's.
    TempDir dir;
    CAudioMpegFile plain;
    auto made = makeLayer2File(dir.path(), "x.mp2", 0.5);
    if (made) {
        plain.SetFileName(*made);
        ASSERT_TRUE(plain.IsValid());
        EXPECT_EQ(plain.GetStreamHeader(), plain.GetHeader());
        EXPECT_EQ(plain.GetFirstFrame(), nullptr);
    }
}

}  // namespace

namespace {

// A file of the clip's frames around a hole of `hole` bytes that holds no frame (sparse: it
// costs no disk), the hole first when `leading`.
std::string withHole(const TempDir& dir, const std::vector<unsigned char>& clip, std::int64_t hole, bool leading)
{
    const std::string path = dir.file(leading ? "leading-hole.mp2" : "inner-hole.mp2");
    const auto half = static_cast<long>(clip.size() / 2);
    std::vector<unsigned char> before(clip.begin(), clip.begin() + (leading ? 0 : half));
    writeFile(path, before);
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(before.size()) + hole), 0);
    std::FILE* f = std::fopen(path.c_str(), "ab");
    EXPECT_NE(f, nullptr);
    std::fwrite(clip.data(), 1, clip.size(), f);
    std::fclose(f);
    return path;
}

}  // namespace

// The search for frames across a hole asks whether to stop at least every MiB, and ends at the
// first yes: before the first frame (opening fails) and between frames (the stream ends).
TEST_F(MpegReader, SearchAcrossAHoleAsksToStopEveryMebibyte)
{
    constexpr std::int64_t kHole = std::int64_t{256} << 20;
    for (bool leading : {true, false}) {
        SCOPED_TRACE(leading ? "leading hole" : "hole between frames");
        const std::string path = withHole(m_dir, m_bytes, kHole, leading);

        // Never stopped: asked at least once per MiB crossed, and the audio after the hole is read.
        int asked = 0;
        CAudioMpegFile whole;
        whole.SetFileName(path);
        whole.SetStopCheck([&] { return ++asked, false; });
        ASSERT_TRUE(whole.initRead());
        std::vector<unsigned char> block(1 << 16);
        std::size_t bytes = 0;
        for (long n; (n = whole.Read(1, 1, block.data(), static_cast<long>(block.size()))) > 0;)
            bytes += static_cast<std::size_t>(n);
        whole.exitRead();
        EXPECT_GE(asked, kHole / MP3_Ibitstream::kStopPollBytes - 1);
        EXPECT_FALSE(whole.WasStopped());
        EXPECT_GE(bytes, m_clean.size());

        // Stopped at the third question: nothing more is read.
        asked = 0;
        CAudioMpegFile stopped;
        stopped.SetFileName(path);
        stopped.SetStopCheck([&] { return ++asked >= 3; });
        const bool opened = stopped.initRead();
        EXPECT_EQ(opened, !leading);
        bytes = 0;
        for (long n; (n = stopped.Read(1, 1, block.data(), static_cast<long>(block.size()))) > 0;)
            bytes += static_cast<std::size_t>(n);
        EXPECT_TRUE(stopped.WasStopped());
        EXPECT_EQ(asked, 3);
        EXPECT_LT(bytes, m_clean.size());
        stopped.exitRead();
        EXPECT_TRUE(stopped.WasStopped());
    }
}
