// Gapless reading: the samples the encoder was given, in place, for every encoder and mode;
// streams cut, joined or with a tag that is not to be trusted keep what cannot be known.
#include <gtest/gtest.h>

#include <cstring>

#include "GaplessFixtures.h"
#include "TestSupport.h"
#include "audio/CAudioMpegFile.h"
#include "convert/CConvertJob.h"
#include "convert/CGaplessReader.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/FirstFrame.h"
#include "mpeg/MpegFixtures.h"

namespace {

using namespace trackmend::test;

std::vector<short> decode(const std::string& path, bool gapless, long request = 32768)
{
    CAudioMpegFile file;
    file.SetFileName(path);
    std::vector<short> pcm;
    if (!file.initRead())
        return pcm;
    CGaplessReader reader(file, gapless);
    reader.Begin();
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> block(static_cast<std::size_t>(request));
    for (;;) {
        const long got = reader.Read(block.data(), request);
        bytes.insert(bytes.end(), block.begin(), block.begin() + std::max(0L, got));
        if (got < request)
            break;
    }
    file.exitRead();
    pcm.resize(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

std::vector<short> asSamples(const std::vector<unsigned char>& bytes)
{
    std::vector<short> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

TEST(Gapless, EveryEncoderGivesTheSourceInPlace)
{
    const GaplessFixtures* fixtures = GaplessFixtures::get();
    if (!fixtures)
        GTEST_FAIL() << "lame or sox missing (scripts/setup installs the tools)";
    for (const auto& c : fixtures->cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = fixtures->file(c.name);
        const std::vector<short> source = readWavePcm(fixtures->file(c.source));
        ASSERT_EQ(source.size(), static_cast<std::size_t>(c.samples * c.channels));
        const auto spans = frameSpans(readFile(path));
        const long spf = c.rate >= 32000 ? 1152 : 576;
        const long frames = static_cast<long>(spans.size());

        // --no-gapless: every frame's samples, exactly what the reader's Read gives.
        const std::vector<short> every = decode(path, false);
        EXPECT_EQ(every, asSamples(dec::decodeAll(path)));
        EXPECT_EQ(static_cast<long>(every.size()), frames * spf * c.channels);

        const std::vector<short> ours = decode(path, true);
        if (!c.hasHeader) {
            EXPECT_EQ(ours, every);
            continue;
        }
        if (!c.trustedTag) {
            // Only the header frame goes: the delay and padding are unknown.
            EXPECT_EQ(static_cast<long>(ours.size()), (frames - 1) * spf * c.channels);
            EXPECT_TRUE(std::equal(ours.begin(), ours.end(), every.begin() + spf * c.channels));
            continue;
        }
        EXPECT_EQ(static_cast<long>(ours.size()), c.samples * c.channels);
        EXPECT_EQ(bestLag(source, ours, c.channels, 2400, 8000), 0);
        EXPECT_EQ(bestEndLag(source, ours, c.channels, 2400, 8000), 0);
        // Every frame kept, the music starts after the header frame and both delays.
        CAudioMpegFile file;
        file.SetFileName(path);
        ASSERT_TRUE(file.IsValid() && file.GetFirstFrame() && file.GetFirstFrame()->tag);
        EXPECT_EQ(bestLag(source, every, c.channels, 2400, 8000), spf + file.GetFirstFrame()->tag->delay + 529);
    }
}

TEST(Gapless, AnyRequestSizeGivesTheSameSamples)
{
    const GaplessFixtures* fixtures = GaplessFixtures::get();
    if (!fixtures)
        GTEST_FAIL() << "lame or sox missing (scripts/setup installs the tools)";
    for (const char* name : {"lame-cbr.mp3", "lame-mono.mp3"}) {
        const std::string path = fixtures->file(name);
        const auto whole = decode(path, true);
        EXPECT_EQ(decode(path, true, 1000), whole) << name;
        EXPECT_EQ(decode(path, true, 4606), whole) << name;
        EXPECT_EQ(decode(path, true, 1 << 20), whole) << name;
    }
}

// Streams the tag no longer describes: the start is trimmed where the tag is trusted, the
// end only where the stream decodes exactly the tag's audio frames.
TEST(Gapless, CutJoinedAndMendedStreams)
{
    const GaplessFixtures* fixtures = GaplessFixtures::get();
    if (!fixtures)
        GTEST_FAIL() << "lame or sox missing (scripts/setup installs the tools)";
    const GaplessCase& c = *fixtures->find("lame-cbr.mp3");
    const auto original = readFile(fixtures->file(c.name));
    const auto spans = frameSpans(original);
    ASSERT_EQ(spans.front().first, 0u);
    const auto facts = trackmend::mpeg::parseFirstFrame(original.data(), spans.front().second);
    ASSERT_TRUE(facts && facts->tag && facts->tag->trusted());
    const long start = facts->tag->delay + 529;
    const long audio = static_cast<long>(spans.size()) - 1;
    const std::vector<short> source = readWavePcm(fixtures->file(c.source));

    TempDir dir;
    auto samplesOf = [&](const std::vector<unsigned char>& bytes) {
        writeFile(dir.file("x.mp3"), bytes);
        return decode(dir.file("x.mp3"), true);
    };
    auto cutAt = [&](std::size_t frame) {
        return std::vector<unsigned char>(original.begin(), original.begin() + static_cast<long>(spans[frame].first));
    };

    // Cut ten frames short: the end is kept, the start still in place.
    auto cut = samplesOf(cutAt(spans.size() - 10));
    EXPECT_EQ(static_cast<long>(cut.size()), ((audio - 10) * 1152 - start) * 2);
    EXPECT_EQ(bestLag(source, cut, 2, 2400, 8000), 0);

    // Cut inside the last frame: that frame is not decoded, so the end is kept.
    auto torn = original;
    torn.resize(torn.size() - 100);
    EXPECT_EQ(static_cast<long>(samplesOf(torn).size()), ((audio - 1) * 1152 - start) * 2);

    // Two copies joined: the second header frame is decoded as the frame it is; the end is kept.
    auto joined = original;
    joined.insert(joined.end(), original.begin(), original.end());
    EXPECT_EQ(static_cast<long>(samplesOf(joined).size()), ((2 * audio + 1) * 1152 - start) * 2);

    // A tag whose CRC fails: nothing but the header frame goes.
    auto broken = original;
    broken[60] ^= 0x01;   // the seek table
    EXPECT_EQ(static_cast<long>(samplesOf(broken).size()), audio * 1152 * 2);

    // Ten frames dropped and the tag mended to say so (count, music length, its CRC): the
    // stream is again the one the tag describes, and its end is trimmed.
    auto mended = cutAt(spans.size() - 10);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            mended[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    put32(facts->framesOffset, static_cast<std::uint32_t>(audio - 10));
    put32(facts->tag->musicLengthOffset, static_cast<std::uint32_t>(mended.size()));
    const std::uint16_t crc = trackmend::mpeg::expectedTagCrc(mended.data(), *facts->tag);
    mended[facts->tag->tagCrcOffset] = static_cast<unsigned char>(crc >> 8);
    mended[facts->tag->tagCrcOffset + 1] = static_cast<unsigned char>(crc);
    EXPECT_EQ(static_cast<long>(samplesOf(mended).size()),
              ((audio - 10) * 1152 - start - (facts->tag->padding - 529)) * 2);
}

// Layers I and II only lose the header frame, whatever its tag says of delay and padding.
TEST(Gapless, LayerTwoLosesOnlyTheHeaderFrame)
{
    TempDir dir;
    auto made = dec::makeLayer2File(dir.path(), "plain.mp2", 1.0);
    if (!made)
        GTEST_FAIL() << "sox and twolame are needed (scripts/setup installs the tools)";
    const auto plain = readFile(*made);
    const auto spans = frameSpans(plain);
    ASSERT_FALSE(spans.empty());
    // A header frame of the stream's own format: zero allocations (silence when decoded as
    // audio), "Info" with the count, and a tag whose CRC holds and that states a delay.
    std::vector<unsigned char> info(spans[0].second, 0);
    std::memcpy(info.data(), plain.data() + spans[0].first, 4);
    info[2] &= 0xFD;   // no padding slot
    info.resize(spans[0].second - ((plain[spans[0].first + 2] >> 1) & 1));
    std::memcpy(info.data() + 36, "Info", 4);
    info[43] = 0x0F;
    info[44] = static_cast<unsigned char>(spans.size() >> 24);
    info[45] = static_cast<unsigned char>(spans.size() >> 16);
    info[46] = static_cast<unsigned char>(spans.size() >> 8);
    info[47] = static_cast<unsigned char>(spans.size());
    std::memcpy(info.data() + 156, "LAME3.100", 9);
    info[177] = 0x24, info[178] = 0x05, info[179] = 0x46;   // delay 576, padding 1350
    const std::uint16_t crc = trackmend::mpeg::crc16Arc(info.data(), 190);
    info[190] = static_cast<unsigned char>(crc >> 8);
    info[191] = static_cast<unsigned char>(crc);
    auto withInfo = info;
    withInfo.insert(withInfo.end(), plain.begin() + static_cast<long>(spans[0].first), plain.end());
    writeFile(dir.file("info.mp2"), withInfo);
    auto facts = trackmend::mpeg::parseFirstFrame(info.data(), info.size());
    ASSERT_TRUE(facts && facts->tag && facts->tag->trusted());

    // The file's name decides nothing here: the reader is asked directly.
    const auto without = decode(*made, true);
    EXPECT_EQ(without, decode(*made, false));
    EXPECT_EQ(decode(dir.file("info.mp2"), true), without);
    EXPECT_EQ(decode(dir.file("info.mp2"), false).size(), without.size() + 2304);
}

}  // namespace

namespace {

std::uint64_t fingerprint(const std::vector<unsigned char>& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;   // 64-bit FNV-1a
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

// A compliance stream behind a header frame made here (so that no encoder's version
// changes the bytes): delay 576, padding 1000.
TEST(Gapless, ConvertedBytesArePinned)
{
    const auto vectors = vectorsDir();
    if (!vectors)
        GTEST_SKIP() << "no compliance vectors";
    const auto stream = readFile(*vectors + "/l3-hecommon.bit");
    const auto spans = frameSpans(stream);
    ASSERT_GT(spans.size(), 10u);
    std::vector<unsigned char> info(stream.begin(), stream.begin() + 4);
    info[2] = static_cast<unsigned char>(0x90 | (info[2] & 0x0C));   // 128 kbit/s, no padding: room for the tag
    {
        MP3_Header header;
        header.decode(static_cast<std::uint32_t>(info[0]) << 24 | info[1] << 16 | info[2] << 8 | info[3]);
        info.resize(static_cast<std::size_t>(header.framesize()) + 4, 0);
    }
    ASSERT_GE(info.size(), 192u);
    info[1] |= 0x01;   // unprotected: the side information starts right after the header
    std::memcpy(info.data() + 36, "Info", 4);
    info[43] = 0x0F;
    info[46] = static_cast<unsigned char>(spans.size() >> 8);
    info[47] = static_cast<unsigned char>(spans.size());
    std::memcpy(info.data() + 156, "LAME3.100", 9);
    info[177] = 0x24, info[178] = 0x03, info[179] = 0xE8;
    const std::uint16_t crc = trackmend::mpeg::crc16Arc(info.data(), 190);
    info[190] = static_cast<unsigned char>(crc >> 8);
    info[191] = static_cast<unsigned char>(crc);
    info.insert(info.end(), stream.begin(), stream.end());
    TempDir dir;
    writeFile(dir.file("he.mp3"), info);

    struct Case {
        bool gapless;
        int option;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {true, 0, 0x89f1af34616e9c3aull},
        {true, 1, 0xfe456e6be8721394ull},   // with the "fact" chunk
    };
    for (const auto& c : cases) {
        const std::string out = dir.file("out.wav");
        CConvertJob job;
        job.SetGapless(c.gapless);
        job.Open(dir.file("he.mp3"), out, c.option);
        job.Convert(nullptr);
        job.Close();
        EXPECT_EQ(fingerprint(readFile(out)), c.bytes) << "option " << c.option;
        if (c.option == 0) {
            EXPECT_EQ(readWavePcm(out).size() / 2, spans.size() * 1152 - 576 - 529 - (1000 - 529));
        }
    }
    // Every frame kept: the reader's own bytes, as conversions have always written them.
    CConvertJob job;
    job.SetGapless(false);
    job.Open(dir.file("he.mp3"), dir.file("all.wav"), 0);
    job.Convert(nullptr);
    job.Close();
    const auto every = dec::decodeAll(dir.file("he.mp3"));
    const auto kept = readWavePcm(dir.file("all.wav"));
    ASSERT_EQ(kept.size() * 2, every.size());
    EXPECT_EQ(std::memcmp(kept.data(), every.data(), every.size()), 0);
    EXPECT_EQ(kept.size() / 2, (spans.size() + 1) * 1152);

}

}  // namespace
