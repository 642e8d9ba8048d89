// Other programs read what we write, and we read what they write. The peers run as
// black boxes where they are installed; without them the tests skip.
#include <gtest/gtest.h>

#include <iostream>

#include "TestSupport.h"
#include "audio/CAudioWaveFile.h"
#include "audio/WaveTestSupport.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

// Checks the project's WAVE reading and writing against ffmpeg and sox by running those programs
// on files in a temporary folder. Generated stereo PCM is encoded by one side, then decoded by
// ours, the peer's or both into headerless 16-bit samples. Where two decoders do the same
// arithmetic the bytes must be equal; where rounding differs, a signal-to-noise ratio sets the
// limit. The raw files have fixed names, so a decode has to be in memory before the next run
// overwrites it.
const char* kQuiet = " -hide_banner -loglevel error -nostdin -y ";

// ffmpeg's decode of a WAVE file as raw 16-bit PCM.
Bytes ffmpegDecode(const TempDir& dir, const std::string& wave)
{
    std::string raw = dir.file("ffmpeg-decoded.raw");
    // A failed run gives an empty vector, which the tests that compare bytes rule out before
    // comparing.
    if (runCommand(std::string("ffmpeg") + kQuiet + "-i '" + wave + "' -f s16le -c:a pcm_s16le '" + raw + "'") != 0)
        return {};
    return readFile(raw);
}

Bytes soxDecode(const TempDir& dir, const std::string& wave)
{
    std::string raw = dir.file("sox-decoded.raw");
    if (runCommand("sox -V1 '" + wave + "' -t raw -e signed -b 16 '" + raw + "'") != 0)
        return {};
    return readFile(raw);
}

std::string writeRaw(const TempDir& dir, const Bytes& pcm)
{
    // This name must differ from those of the decoded files: the input is used again for later
    // encodes after decodes have been written to the same folder.
    std::string raw = dir.file("input.raw");
    writeFile(raw, pcm);
    return raw;
}

}  // namespace

TEST(CAudioWavePeers, FfmpegDecodesOurFilesAsWeDo)
{
    if (!haveProgram("ffmpeg"))
        GTEST_FAIL() << "ffmpeg not installed (scripts/setup installs the tools)";
    TempDir dir;
    Bytes pcm = toBytes(musicLike(3 * 44100 + 123));
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "1:4" : "1:1");
        std::string ours = dir.file(compressed ? "ours-ima.wav" : "ours-pcm.wav");
        writeWave(ours, compressed ? compressedFormat() : uncompressedFormat(), pcm);
        Bytes theirs = ffmpegDecode(dir, ours);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(theirs, readAll(ours));
    }
}

TEST(CAudioWavePeers, WeDecodeFfmpegFilesAsFfmpegDoes)
{
    if (!haveProgram("ffmpeg"))
        GTEST_FAIL() << "ffmpeg not installed (scripts/setup installs the tools)";
    TempDir dir;
    // 88277 frames do not fill the last ADPCM block: a stereo block of 2048 bytes holds 2041
    // frames, so 43 full blocks leave 514 frames and the rest is padding.
    Bytes pcm = toBytes(musicLike(2 * 44100 + 77));
    std::string raw = writeRaw(dir, pcm);
    // ffmpeg writes a "fact" and a "LIST" chunk before "data".
    struct Case { const char* name; std::string options; };
    // These options follow the input file on the command line, so they describe the output. "-ac
    // 1" therefore mixes the stereo input down, and that case can be compared with ffmpeg's decode
    // but not with pcm.
    const Case cases[] = {
        {"ima_2048", "-c:a adpcm_ima_wav -block_size 2048"},
        {"ima_1024", "-c:a adpcm_ima_wav"},
        {"ima_mono", "-ac 1 -c:a adpcm_ima_wav -block_size 512"},
        {"pcm", "-c:a pcm_s16le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string wave = dir.file(std::string(c.name) + ".wav");
        ASSERT_EQ(runCommand(std::string("ffmpeg") + kQuiet + "-f s16le -ar 44100 -ac 2 -i '" + raw + "' " +
                             c.options + " '" + wave + "'"),
                  0);
        Bytes expected = ffmpegDecode(dir, wave);
        ASSERT_FALSE(expected.empty());
        // 4099 bytes are 1024 stereo frames and 3 bytes more, so the requests end inside a frame
        // and even inside a sample.
        Bytes ours = readAll(wave, 4099);
        // Where ffmpeg stops short of the padding in the last block, compare what it gives.
        ASSERT_GE(ours.size(), expected.size());
        ours.resize(expected.size());
        EXPECT_EQ(ours, expected);
        if (std::string(c.name) == "pcm") {
            // PCM is lossless, so the original is a second reference that does not depend on
            // ffmpeg's decoder.
            EXPECT_EQ(ours, pcm);
        }
    }
}

TEST(CAudioWavePeers, SoxAndWeReadEachOthersFiles)
{
    if (!haveProgram("sox"))
        GTEST_FAIL() << "sox not installed (scripts/setup installs the tools)";
    TempDir dir;
    Bytes pcm = toBytes(musicLike(44100 + 999));
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "ours 1:4" : "ours 1:1");
        std::string ours = dir.file("ours.wav");
        writeWave(ours, compressed ? compressedFormat() : uncompressedFormat(), pcm);
        {
            // With text chunks inside the RIFF chunk, which a reader must skip.
            CAudioWaveFile file;
            file.SetFileName(ours);
            file.SetTitle("Title");
            file.SetArtist("Artist");
            file.UpdateInformation();
        }
        Bytes theirs = soxDecode(dir, ours);
        Bytes own = readAll(ours);
        // The lengths must match even for 1:4, because snrDb stops at the shorter input and would
        // not notice missing samples.
        ASSERT_EQ(theirs.size(), own.size());
        if (!compressed) {
            EXPECT_EQ(theirs, own);
            continue;
        }
        // sox sums the shifted steps bit by bit and so rounds differently: its decode is
        // near the original, not equal to ours.
        double quality = snrDb(toSamples(pcm), toSamples(theirs));
        std::cout << "sox's decode of our 1:4 file: " << quality << " dB against the original\n";
        // 25 dB means noise power of about 1/316 of the signal's.
        EXPECT_GT(quality, 25.0);
    }
    std::string raw = writeRaw(dir, pcm);
    std::string theirs = dir.file("sox-ima.wav");
    ASSERT_EQ(runCommand("sox -V1 -t raw -r 44100 -c 2 -e signed -b 16 '" + raw + "' -e ima-adpcm '" + theirs + "'"), 0);
    Bytes expected = soxDecode(dir, theirs);
    Bytes ours = readAll(theirs);
    ASSERT_GE(ours.size(), expected.size());
    ours.resize(expected.size());
    double agreement = snrDb(toSamples(expected), toSamples(ours));
    std::cout << "our and sox's decode of sox's 1:4 file agree to " << agreement << " dB\n";
    // Two decodes of the same codes differ by rounding alone, so the limit is far stricter than
    // against the original: 40 dB is a noise power of 1/10000.
    EXPECT_GT(agreement, 40.0);
    EXPECT_GT(snrDb(toSamples(pcm), toSamples(ours)), 25.0);
}

TEST(CAudioWavePeers, OurEncoderIsNoWorseThanFfmpegs)
{
    if (!haveProgram("ffmpeg"))
        GTEST_FAIL() << "ffmpeg not installed (scripts/setup installs the tools)";
    TempDir dir;
    std::vector<std::int16_t> samples = musicLike(10 * 44100);
    Bytes pcm = toBytes(samples);
    std::string ours = dir.file("ours.wav");
    writeWave(ours, compressedFormat(), pcm);
    std::string theirs = dir.file("theirs.wav");
    ASSERT_EQ(runCommand(std::string("ffmpeg") + kQuiet + "-f s16le -ar 44100 -ac 2 -i '" + writeRaw(dir, pcm) +
                         "' -c:a adpcm_ima_wav -block_size 2048 '" + theirs + "'"),
              0);
    // Each file goes through its own side's decoder. FfmpegDecodesOurFilesAsWeDo holds the two
    // decoders to equal output, so a difference in these figures comes from the encoders.
    double ourSnr = snrDb(samples, toSamples(readAll(ours)));
    double theirSnr = snrDb(samples, toSamples(ffmpegDecode(dir, theirs)));
    std::cout << "IMA ADPCM round trip SNR: ours " << ourSnr << " dB, ffmpeg " << theirSnr << " dB\n";
    RecordProperty("snr_ours_db", std::to_string(ourSnr));
    RecordProperty("snr_ffmpeg_db", std::to_string(theirSnr));
    EXPECT_GE(ourSnr, theirSnr);
}
