/*
 * Opens wave and MPEG files by name and checks which reader is chosen, the length in ticks and the
 * bytes delivered. A pass runs from Open through BeginRead and repeated Read calls to EndRead, and
 * is repeated on the same object to show that reading starts over. Inputs are generated in
 * temporary folders, the MPEG one with twolame.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "audio/CAudioFileSource.h"
#include "audio/WaveTestSupport.h"

using namespace trackmend;
using namespace trackmend::test;

// The names need no file behind them: Open must yield a file object even for the empty name. The
// extension comes back in upper case with its dot, and ".DLL" counts as MPEG just like ".MP3".
TEST(CAudioFileSource, ExtensionChoosesTheFileClass)
{
    struct Case { const char* path; const char* extension; bool mpeg; };
    const Case cases[] = {
        {"song.mp3", ".MP3", true},
        {"/music/SONG.Mp3", ".MP3", true},
        {"/a/b.dll", ".DLL", true},
        {"x.DLL", ".DLL", true},
        {"/a/b", "", false},
        {"/a.mp3/b.wav", ".WAV", false},
        {"/a.mp3/b", "", false},          // the dot of a folder does not count
        {"song.mp3.wav", ".WAV", false},
        {"song.mp2", ".MP2", false},
        {"song.mp3 ", ".MP3 ", false},
        {".mp3", ".MP3", true},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CAudioFileSource::ExtensionOf(c.path), c.extension);
        EXPECT_EQ(CAudioFileSource::IsMpegName(c.path), c.mpeg);
        CAudioFileSource source;
        source.Open(c.path);
        ASSERT_NE(source.GetFile(), nullptr);
        EXPECT_EQ(source.GetFile()->IsWaveFile(), !c.mpeg);
        EXPECT_EQ(source.GetFile()->GetFileName(), c.path);
    }
}

TEST(CAudioFileSource, LengthInTicksOf13Point3333Milliseconds)
{
    struct Case { std::uint32_t ms; std::uint32_t ticks; };
    // Fractions are cut off: 26 / 13.3333 is 1.95 and gives 1, 13 gives 0 and 14 gives 1. Only the
    // largest value tells this divisor from an exact 1000/75.
    const Case cases[] = {{1000, 75}, {26, 1}, {13, 0}, {14, 1}, {3600000, 270000}, {0, 0},
                          {4294967295u, 322123352u}};   // 1000/75 would give 322122547
    for (const Case& c : cases)
        EXPECT_EQ(CAudioFileSource::TicksFromMilliseconds(c.ms), c.ticks) << c.ms;

    TempDir dir;
    std::string path = dir.file("one-second.wav");
    writeWave(path, uncompressedFormat(), rampPcm(44100));
    CAudioFileSource source;
    source.Open(path.c_str());
    EXPECT_EQ(source.GetLengthTicks(), 75u);
    source.Open(dir.file("missing.wav").c_str());   // the new file replaces the old one
    EXPECT_EQ(source.GetLengthTicks(), 0u);
}

TEST(CAudioFileSource, SecondPassDeliversTheSameSamplesFromTheFirst)
{
    TempDir dir;
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "1:4" : "1:1");
        std::string path = dir.file(compressed ? "c.wav" : "p.wav");
        writeWave(path, compressed ? compressedFormat() : uncompressedFormat(), toBytes(musicLike(100000)));
        CAudioFileSource source;
        source.Open(path.c_str());
        Bytes passes[2];
        for (Bytes& pass : passes) {
            ASSERT_TRUE(source.BeginRead());
            std::vector<std::uint8_t> buffer(32768);
            long got;
            // A read may deliver less than asked for, so only the returned number of bytes is
            // kept; zero or less ends the pass.
            while ((got = source.Read(1, 32768, buffer.data(), 32768)) > 0)
                pass.insert(pass.end(), buffer.begin(), buffer.begin() + got);
            source.EndRead();
        }
        // Two empty passes would be equal too, so this has to hold for the next comparison to mean
        // anything.
        EXPECT_FALSE(passes[0].empty());
        EXPECT_EQ(passes[0], passes[1]);
        // Compares with a separate reading of the file, so two passes that are wrong in the same
        // way still fail.
        EXPECT_EQ(passes[0], readAll(path));
    }
}

TEST(CAudioFileSource, AnUnusableFileIsAnEmptySource)
{
    TempDir dir;
    std::string path = dir.file("bad.wav");
    writeFile(path, Bytes(200, 0x55));
    // The second name is only a marker: Open is skipped for it, which tests a source that has no
    // file.
    for (const std::string& name : {path, std::string("never-opened")}) {
        CAudioFileSource source;
        if (name == path)
            source.Open(name.c_str());
        EXPECT_EQ(source.GetLengthTicks(), 0u);
        EXPECT_FALSE(source.BeginRead());
        std::uint8_t buffer[16];
        EXPECT_LE(source.Read(1, 16, buffer, 16), 0);
        // EndRead has to be harmless even after BeginRead has failed.
        source.EndRead();
    }
}

TEST(CAudioFileSource, MpegNamesAreReadAsMpegAudio)
{
    if (!haveProgram("twolame"))
        GTEST_FAIL() << "twolame not installed (scripts/setup installs the tools)";
    TempDir dir;
    std::string raw = dir.file("in.raw");
    writeFile(raw, toBytes(musicLike(44100)));
    // The mixed case is deliberate: the name alone must select the MPEG reader, although twolame
    // writes Layer II.
    std::string mp3 = dir.file("tone.Mp3");
    ASSERT_EQ(runCommand("twolame --quiet -r -s 44100 -N 2 '" + raw + "' '" + mp3 + "'"), 0);
    CAudioFileSource source;
    source.Open(mp3.c_str());
    ASSERT_NE(source.GetFile(), nullptr);
    EXPECT_FALSE(source.GetFile()->IsWaveFile());
    // One second is 75 ticks; the tolerance leaves room for the encoder working in whole frames of
    // 1152 samples.
    EXPECT_NEAR(source.GetLengthTicks(), 75u, 3u);
    Bytes passes[2];
    for (Bytes& pass : passes) {
        ASSERT_TRUE(source.BeginRead());
        std::vector<std::uint8_t> buffer(32768);
        long got;
        while ((got = source.Read(1, 32768, buffer.data(), 32768)) > 0)
            pass.insert(pass.end(), buffer.begin(), buffer.begin() + got);
        source.EndRead();
    }
    // One second of 16-bit stereo is 176400 bytes; at least nine tenths, 158760, must arrive.
    EXPECT_GT(passes[0].size(), 44100u * 4 * 9 / 10);
    EXPECT_EQ(passes[0], passes[1]);
}
