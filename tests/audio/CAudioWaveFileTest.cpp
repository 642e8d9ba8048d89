/*
 * Checks WAV writing and reading against byte layouts built by hand, against the PCM that went in
 * and against files built chunk by chunk with known faults. Most tests write a file into a
 * temporary folder, then open it with a fresh CAudioWaveFile, so that what is compared comes from
 * the disk and not from the writer's state. Reading follows the order SetFileName, IsValid or
 * initRead, Read or SeekTo, exitRead. PCM must come back bit for bit, while compressed audio is
 * held to block counts, a noise limit and silence at the end. The last tests cover title and
 * artist texts and randomly damaged headers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "TestSupport.h"
#include "audio/CAudioWaveFile.h"
#include "audio/WaveTestSupport.h"
#include "platform/FileException.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

// A file shorter than `length` gives a shorter result, so the comparison fails cleanly instead of
// reading past the end.
Bytes header(const Bytes& file, std::size_t length)
{
    return Bytes(file.begin(), file.begin() + static_cast<long>(std::min(length, file.size())));
}

// Rounds up to whole blocks of 2048 bytes, each holding 2041 frames of 4 bytes, or 8164 bytes of
// PCM. 120000 bytes need 15 blocks, or 30720 bytes; 0 bytes need none.
std::size_t compressedBytesFor(std::size_t pcmBytes)
{
    return (pcmBytes + 8163) / 8164 * 2048;
}

}  // namespace

TEST(CAudioWaveFileLayout, PcmFileOfAMillionBytes)
{
    TempDir dir;
    std::string path = dir.file("pcm.wav");
    Bytes pcm = rampPcm(250000);
    // Pieces of 997 bytes are no multiple of the 4-byte frame, so frames are split between writes.
    writeWave(path, uncompressedFormat(), pcm, 997);
    Bytes file = readFile(path);
    ASSERT_EQ(file.size(), 1000046u);
    Bytes expected = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8-byte chunk header: 1000046 - 8.
    put32(expected, 1000038);
    for (char c : std::string("WAVEfmt "))
        expected.push_back(static_cast<std::uint8_t>(c));
    put32(expected, 18);
    // Without an extra pointer the body ends after 16 bytes; the zero count appended next makes it
    // the 18 announced above.
    Bytes fmt = fmtBody(1, 2, 44100, 176400, 4, 16, nullptr);
    expected.insert(expected.end(), fmt.begin(), fmt.end());
    put16(expected, 0);   // no extra bytes
    for (char c : std::string("data"))
        expected.push_back(static_cast<std::uint8_t>(c));
    put32(expected, 1000000);
    EXPECT_EQ(header(file, 46), expected);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin() + 46));
    // Read back in pieces that straddle every buffer edge.
    EXPECT_EQ(readAll(path, 1091), pcm);
}

TEST(CAudioWaveFileLayout, CompressedFileHasHeaderAndWholeBlocksOnly)
{
    TempDir dir;
    std::string path = dir.file("ima.wav");
    Bytes pcm = toBytes(musicLike(30000));
    writeWave(path, compressedFormat(), pcm);
    Bytes file = readFile(path);
    std::size_t data = compressedBytesFor(pcm.size());
    // The 60 bytes are 12 for RIFF and WAVE, 28 for fmt, 12 for fact and 8 for the data chunk
    // header.
    ASSERT_EQ(file.size(), 60 + data);
    Bytes expected = {'R', 'I', 'F', 'F'};
    put32(expected, static_cast<std::uint32_t>(52 + data));
    for (char c : std::string("WAVEfmt "))
        expected.push_back(static_cast<std::uint8_t>(c));
    put32(expected, 20);
    // A stereo block spends 8 bytes on its header, which already holds one frame. The other 2040
    // bytes carry one frame each, 4 bits per channel, which gives 2041.
    Bytes extra = {0xF9, 0x07};   // 2041 samples per block
    // The byte rate follows from the block: 44100 * 2048 / 2041 is 44251 when cut to an integer.
    Bytes fmt = fmtBody(17, 2, 44100, 44251, 2048, 4, &extra);
    expected.insert(expected.end(), fmt.begin(), fmt.end());
    // The sample count of the PCM given, which every reader then reports alike.
    for (char c : std::string("fact"))
        expected.push_back(static_cast<std::uint8_t>(c));
    put32(expected, 4);
    put32(expected, static_cast<std::uint32_t>(pcm.size() / 4));
    for (char c : std::string("data"))
        expected.push_back(static_cast<std::uint8_t>(c));
    put32(expected, static_cast<std::uint32_t>(data));
    EXPECT_EQ(header(file, 60), expected);
}

// Formats × lengths: nothing, one block, one frame short of a block, a staging
// buffer's worth and a bit, several seconds, several buffers of compression.
struct RoundTripCase {
    const char* name;
    bool compressed;
    std::size_t frames;
};

// Makes the test framework print the case name instead of the raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class CAudioWaveFileRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CAudioWaveFileRoundTrip, WhatIsWrittenReadsBack)
{
    const RoundTripCase& c = GetParam();
    TempDir dir;
    std::string path = dir.file("round.wav");
    std::vector<std::int16_t> samples = musicLike(c.frames);
    Bytes pcm = toBytes(samples);
    // Filled by the writer, then compared with a peak worked out here from the file as read back.
    AudioPeak kept;
    writeWave(path, c.compressed ? compressedFormat() : uncompressedFormat(), pcm, 1087, &kept);
    // Pieces of any size give the same file as one write.
    std::string whole = dir.file("whole.wav");
    // One more than the size keeps the piece length above zero for the empty cases and still
    // covers the data in a single write.
    writeWave(whole, c.compressed ? compressedFormat() : uncompressedFormat(), pcm, pcm.size() + 1);
    EXPECT_EQ(readFile(path), readFile(whole));

    CAudioWaveFile file;
    file.SetFileName(path);
    ASSERT_TRUE(file.IsValid());
    EXPECT_EQ(file.GetChannels(), 2);
    EXPECT_EQ(file.GetSampleRate(), 44100u);
    Bytes back = readAll(path, 1091);
    // The peak kept while writing is that of what reads back, over as many bytes.
    std::int32_t peak = -1;
    // The widening matters for -32768, whose magnitude of 32768 does not fit 16 bits. With no
    // samples the peak stays at -1, and the writer must report the same.
    for (std::int16_t s : toSamples(back))
        peak = std::max({peak, std::int32_t(s), -std::int32_t(s)});
    EXPECT_EQ(kept.peak, peak);
    EXPECT_EQ(kept.bytes, static_cast<std::int64_t>(back.size()));
    if (!c.compressed) {
        EXPECT_EQ(back, pcm);
        // The length is in milliseconds, cut down: 132317 frames are 529268 bytes, which gives
        // 3000, and a single frame gives 0.
        EXPECT_EQ(file.GetLength(), static_cast<std::uint32_t>(pcm.size() * 1000.0 / 176400));
        return;
    }
    // Every frame comes back, the last block filled up with silence.
    ASSERT_EQ(back.size(), compressedBytesFor(pcm.size()) / 2048 * 8164);
    std::vector<std::int16_t> decoded = toSamples(back);
    if (c.frames > 0) {
        // The block header stores its first sample uncoded, so this value is exact although the
        // rest is lossy.
        EXPECT_EQ(decoded[0], samples[0]);
        EXPECT_GT(snrDb(samples, decoded), 20.0);
    }
    // The coder needs some frames to settle from the last sound to silence, so the first 200
    // stereo frames of padding are skipped. If less padding than that exists, the loop does not
    // run.
    for (std::size_t i = samples.size() + 2 * 200; i < decoded.size(); ++i)
        ASSERT_LT(std::abs(decoded[i]), 16) << i;
}

// The frame counts sit on and around the edges: 2040 leaves one frame of padding, 2041 leaves
// none, and 2 * 256 * 2041 ends exactly where a coding buffer does, with no remainder to flush.
INSTANTIATE_TEST_SUITE_P(
    Cases, CAudioWaveFileRoundTrip,
    ::testing::Values(RoundTripCase{"pcm_empty", false, 0}, RoundTripCase{"pcm_one_frame", false, 1},
                      RoundTripCase{"pcm_seconds", false, 3 * 44100 + 17},
                      RoundTripCase{"ima_empty", true, 0}, RoundTripCase{"ima_one_block", true, 2041},
                      RoundTripCase{"ima_block_less_one", true, 2040},
                      RoundTripCase{"ima_staging_and_more", true, 44251 / 4 + 3000},
                      RoundTripCase{"ima_seconds", true, 3 * 44100 + 17},
                      // Buffers of 256 blocks are coded while the next ones fill.
                      RoundTripCase{"ima_several_buffers", true, 3 * 256 * 2041 + 1000},
                      RoundTripCase{"ima_two_whole_buffers", true, 2 * 256 * 2041}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CAudioWaveFileRead, RequestsAreCutToTheBufferAndTheEndIsMinusOne)
{
    TempDir dir;
    std::string path = dir.file("ima.wav");
    Bytes pcm = toBytes(musicLike(50000));
    writeWave(path, compressedFormat(), pcm);
    // 200000 bytes of PCM take 25 blocks, which decode to 204100 bytes, padding included.
    std::size_t total = compressedBytesFor(pcm.size()) / 2048 * 8164;

    CAudioWaveFile file;
    file.SetFileName(path);
    ASSERT_TRUE(file.initRead());
    EXPECT_EQ(file.GetPosition(), 0u);
    std::vector<std::uint8_t> buffer(40000);
    // The first two arguments ask for 32768 bytes, but the buffer size given last is the bound.
    EXPECT_EQ(file.Read(2048, 16, buffer.data(), 1000), 1000);
    // The position runs ahead by what one refill (21 blocks) holds.
    EXPECT_EQ(file.GetPosition(), 43008u * 1000 / 44251);
    std::size_t delivered = 1000;
    long got;
    // Ends at the first short read. After the 1000 bytes above, five full reads leave 3100 of the
    // 204100 bytes, and that remainder is still in `got`.
    while ((got = file.Read(1, 40000, buffer.data(), 40000)) == 40000)
        delivered += 40000;
    EXPECT_EQ(delivered + static_cast<std::size_t>(got), total);
    EXPECT_EQ(file.Read(1, 40000, buffer.data(), 40000), -1);
    file.exitRead();
    file.exitRead();   // harmless twice
    // A closed file answers 0, which differs from the -1 at the end of an open one.
    EXPECT_EQ(file.Read(1, 4, buffer.data(), 4), 0);
}

TEST(CAudioWaveFileRead, SeekLandsOnWholeSeconds)
{
    TempDir dir;
    std::string path = dir.file("pcm.wav");
    Bytes pcm = rampPcm(4 * 44100);
    writeWave(path, uncompressedFormat(), pcm);
    CAudioWaveFile file;
    file.SetFileName(path);
    ASSERT_TRUE(file.initRead());
    // 2500 ms is cut to the second below, and the return value is the position really reached.
    EXPECT_EQ(file.SeekTo(2500), 2000);
    std::uint8_t bytes[8];
    ASSERT_EQ(file.Read(1, 8, bytes, 8), 8);
    // Two seconds at 176400 bytes per second start at byte 352800.
    EXPECT_TRUE(std::equal(bytes, bytes + 8, pcm.begin() + 352800));
    EXPECT_EQ(file.SeekTo(3600000), 4000);   // not past the end
    // Reading at the end gives 0 here, where the compressed file above gave -1 once it was
    // drained, so a loop that waits for one of the two values would miss the other.
    EXPECT_EQ(file.Read(1, 8, bytes, 8), 0);
    file.exitRead();

    // Compressed: a seek drops decoded audio of the old position.
    std::string ima = dir.file("ima.wav");
    writeWave(ima, compressedFormat(), toBytes(musicLike(3 * 44100)));
    Bytes all = readAll(ima);
    CAudioWaveFile compressed;
    compressed.SetFileName(ima);
    ASSERT_TRUE(compressed.initRead());
    std::vector<std::uint8_t> buffer(5000);
    // Takes part of the first decoded refill and leaves the rest of it buffered, which is the
    // state the seek has to clear.
    ASSERT_EQ(compressed.Read(1, 5000, buffer.data(), 5000), 5000);
    // 21 blocks in, reported in whole seconds of the byte rate: 43008 / 44251 s gives 0.
    EXPECT_EQ(compressed.SeekTo(1999), 0);
    ASSERT_EQ(compressed.Read(1, 5000, buffer.data(), 5000), 5000);
    // One second is byte 44251 of the coded data, cut to the block start at 21 * 2048 = 43008.
    // Decoded, that is 21 * 8164 bytes in. Leftover audio of the first refill would instead
    // continue at byte 5000.
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), all.begin() + 21 * 8164));
}

TEST(CAudioWaveFileRead, ValidityIsCheckedOncePerName)
{
    TempDir dir;
    std::string path = dir.file("a.wav");
    writeWave(path, uncompressedFormat(), rampPcm(100));
    CAudioWaveFile file;
    file.SetFileName(path);
    EXPECT_TRUE(file.IsValid());
    std::filesystem::remove(path);
    EXPECT_TRUE(file.IsValid());   // the stored result; the file is not opened again
    // Setting a name drops the stored result even when the name is the same, so the missing file
    // is noticed now.
    file.SetFileName(path);
    EXPECT_FALSE(file.IsValid());
    EXPECT_FALSE(file.initRead());
    std::uint8_t bytes[4];
    EXPECT_LE(file.Read(1, 4, bytes, 4), 0);
}

// Files as other programs write them, and damaged ones. `audio` is what reading must
// deliver (nullopt: the file is invalid).
struct ForeignCase {
    const char* name;
    Bytes file;
    // An empty optional means the file must be refused, which is not the same as a valid file
    // without audio.
    std::optional<Bytes> audio;
    std::string title = {};
    std::string artist = {};
};

std::vector<ForeignCase> foreignCases()
{
    Bytes frames = rampPcm(300);
    // The text is 3 bytes long by its size field, and the zero after it is padding to an even
    // length that the size does not count.
    Bytes list = chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0});
    // An empty extra still writes its zero count, for an 18-byte fmt body, whereas no pointer at
    // all gives 16 bytes. 0xFFFF is a samples-per-block value that does not fit a 2048-byte block.
    const Bytes noExtra, badExtra = {0xFF, 0xFF};
    Bytes fmt18 = fmtBody(1, 2, 44100, 176400, 4, 16, &noExtra);
    Bytes imaExtra = {0xF9, 0x07};
    Bytes imaFmt = fmtBody(17, 2, 44100, 44251, 2048, 4, &imaExtra);
    Bytes block(2048, 0x77);
    // The left channel starts at 16 with step index 200, far beyond the last valid index of 88;
    // the right one starts at -16 with index 3.
    block[0] = 0x10, block[1] = 0x00, block[2] = 200, block[4] = 0xF0, block[5] = 0xFF, block[6] = 3;
    std::vector<std::int16_t> blockPcm(2041 * 2);
    // The expected audio comes from the block decoder itself, so these cases test how the file is
    // read around it, not the decoding arithmetic.
    imaDecodeBlock(block.data(), block.size(), 2, blockPcm.data(), 2041);
    Bytes blockAudio = toBytes(blockPcm);
    Bytes twoBlocks = block;
    // The second block is cut after its 8-byte header, ten groups of 8 bytes and 5 loose bytes.
    // The header gives 1 frame and each group 8, so 81 frames are whole; the loose bytes cannot
    // complete a group and are dropped.
    twoBlocks.insert(twoBlocks.end(), block.begin(), block.begin() + 8 + 8 * 10 + 5);
    Bytes cutAudio = blockAudio;
    cutAudio.insert(cutAudio.end(), blockAudio.begin(), blockAudio.begin() + 81 * 4);
    // Three bytes of body force a pad byte, and a reader that does not step over it misses the
    // chunk behind.
    Bytes odd = chunk("junk", Bytes{1, 2, 3});
    Bytes fileCut = riffWave({chunk("fmt ", pcmFmt16()), chunk("data", frames, 0xFFFFFFF0)});
    // 1197 of the 1200 audio bytes remain, or 299 whole frames and one byte, so the expected audio
    // ends 4 bytes early.
    fileCut.resize(fileCut.size() - 3);   // not a whole frame at the end

    // The accepted files come first, then those to be refused. The 64-character title fills its
    // text body completely, with no terminating zero to stop at. The RIFF size of 4 + 24 covers
    // the form type and the fmt chunk, so the data chunk lies outside it and must not count.
    return {
        {"fmt_of_16_bytes", riffWave({chunk("fmt ", pcmFmt16()), chunk("data", frames)}), frames},
        {"fmt_of_18_bytes", riffWave({chunk("fmt ", fmt18), chunk("data", frames)}), frames},
        {"list_before_data", riffWave({chunk("fmt ", pcmFmt16()), list, chunk("data", frames)}), frames},
        {"odd_chunk_before_data", riffWave({odd, chunk("fmt ", pcmFmt16()), odd, chunk("data", frames)}), frames},
        {"list_after_data_is_not_audio", riffWave({chunk("fmt ", pcmFmt16()), chunk("data", frames), list}), frames},
        {"texts_after_data",
         riffWave({chunk("fmt ", pcmFmt16()), chunk("data", frames), chunk("TITL", textBody("Song")),
                   chunk("INTR", textBody("Band"))}),
         frames, "Song", "Band"},
        {"texts_behind_a_list",
         riffWave({chunk("fmt ", pcmFmt16()), chunk("data", frames), list, chunk("INTR", textBody("Band")),
                   chunk("TITL", textBody(std::string(64, 'x')))}),
         frames, std::string(64, 'x'), "Band"},
        {"riff_size_beyond_file", riffWave({chunk("fmt ", pcmFmt16()), chunk("data", frames)}, 0xFFFFFFFF), frames},
        {"data_size_of_4_gb_file_cut_short", fileCut, Bytes(frames.begin(), frames.end() - 4)},
        {"ima_hostile_step_index", riffWave({chunk("fmt ", imaFmt), chunk("data", block)}), blockAudio},
        {"ima_truncated_last_block", riffWave({chunk("fmt ", imaFmt), chunk("data", twoBlocks)}), cutAudio},
        {"empty_file", Bytes{}, std::nullopt},
        {"not_riff", Bytes(100, 0x41), std::nullopt},
        {"riff_of_another_form",
         chunk("RIFF", Bytes{'A', 'V', 'I', ' ', 'f', 'm', 't', ' ', 0, 0, 0, 0}), std::nullopt},
        {"no_fmt", riffWave({chunk("data", frames)}), std::nullopt},
        {"no_data", riffWave({chunk("fmt ", pcmFmt16())}), std::nullopt},
        {"data_before_fmt", riffWave({chunk("data", frames), chunk("fmt ", pcmFmt16())}), std::nullopt},
        {"riff_size_too_small_for_data",
         riffWave({chunk("fmt ", pcmFmt16()), chunk("data", frames)}, 4 + 24), std::nullopt},
        {"fmt_larger_than_file", riffWave({chunk("fmt ", pcmFmt16(), 5000), chunk("data", frames)}), std::nullopt},
        {"fmt_of_4_gb", riffWave({chunk("fmt ", pcmFmt16(), 0xFFFFFFFF), chunk("data", frames)}), std::nullopt},
        {"fmt_too_short", riffWave({chunk("fmt ", Bytes(14, 1)), chunk("data", frames)}), std::nullopt},
        {"block_align_0", riffWave({chunk("fmt ", fmtBody(1, 2, 44100, 176400, 0, 16)), chunk("data", frames)}),
         std::nullopt},
        {"ima_block_align_0", riffWave({chunk("fmt ", fmtBody(17, 2, 44100, 44251, 0, 4, &imaExtra)),
                                        chunk("data", block)}),
         std::nullopt},
        {"byte_rate_0", riffWave({chunk("fmt ", fmtBody(1, 2, 44100, 0, 4, 16)), chunk("data", frames)}),
         std::nullopt},
        {"no_channels", riffWave({chunk("fmt ", fmtBody(1, 0, 44100, 176400, 4, 16)), chunk("data", frames)}),
         std::nullopt},
        {"unknown_format_tag", riffWave({chunk("fmt ", fmtBody(85, 2, 44100, 16000, 1, 0)), chunk("data", frames)}),
         std::nullopt},
        {"pcm_of_8_bits", riffWave({chunk("fmt ", fmtBody(1, 2, 44100, 88200, 2, 8)), chunk("data", frames)}),
         std::nullopt},
        {"ima_samples_per_block_wrong",
         riffWave({chunk("fmt ", fmtBody(17, 2, 44100, 44251, 2048, 4, &badExtra)),
                   chunk("data", block)}),
         std::nullopt},
    };
}

void PrintTo(const ForeignCase& c, std::ostream* os)
{
    *os << c.name;
}

class CAudioWaveFileForeign : public ::testing::TestWithParam<ForeignCase> {};

// Refused files must also stay unreadable when a caller ignores IsValid and goes on to initRead
// and Read.
TEST_P(CAudioWaveFileForeign, ReadsWhatIsWholeOrRefuses)
{
    const ForeignCase& c = GetParam();
    TempDir dir;
    std::string path = dir.file("in.wav");
    writeFile(path, c.file);
    CAudioWaveFile file;
    file.SetFileName(path);
    ASSERT_EQ(file.IsValid(), c.audio.has_value());
    if (!c.audio) {
        EXPECT_FALSE(file.initRead());
        std::uint8_t buffer[64];
        EXPECT_LE(file.Read(1, 64, buffer, 64), 0);
        return;
    }
    EXPECT_EQ(file.GetTitle(), c.title);
    EXPECT_EQ(file.GetArtist(), c.artist);
    if (std::string(c.name) == "fmt_of_16_bytes") {
        // A 16-byte fmt has no extra count, and the reader must not take bytes of the next chunk
        // for one.
        EXPECT_TRUE(file.GetFormat()->extra.empty());
    }
    EXPECT_EQ(readAll(path, 1001), *c.audio);
}

INSTANTIATE_TEST_SUITE_P(Cases, CAudioWaveFileForeign, ::testing::ValuesIn(foreignCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CAudioWaveFileTexts, UpdateInformationWritesChunksInsideRiff)
{
    TempDir dir;
    std::string path = dir.file("t.wav");
    Bytes pcm = rampPcm(1000);
    writeWave(path, uncompressedFormat(), pcm);
    // 62 bytes, then a two-byte character that would end past byte 63.
    std::string title = std::string(62, 't') + "\xC3\xA9" + "more";
    {
        CAudioWaveFile file;
        file.SetFileName(path);
        file.SetTitle(title);
        file.SetArtist("Die Ärzte");
        file.UpdateInformation();
    }
    Bytes bytes = readFile(path);
    // Two chunks of 72 bytes are added, 8 of header and a fixed 64 of text, however short the text
    // is.
    ASSERT_EQ(bytes.size(), 46 + pcm.size() + 2 * 72);
    // The RIFF size has to grow with them, or readers would take the chunks as lying outside the
    // file's content.
    EXPECT_EQ(get32(bytes, 4), bytes.size() - 8);
    Bytes titleChunk(bytes.begin() + 46 + static_cast<long>(pcm.size()), bytes.begin() + 46 + static_cast<long>(pcm.size()) + 72);
    // The text is cut before the two-byte character, not inside it, so the 62 bytes left are still
    // valid UTF-8.
    EXPECT_EQ(titleChunk, chunk("TITL", textBody(std::string(62, 't'))));

    CAudioWaveFile again;
    again.SetFileName(path);
    ASSERT_TRUE(again.IsValid());
    EXPECT_EQ(again.GetTitle(), std::string(62, 't'));
    EXPECT_EQ(again.GetArtist(), "Die Ärzte");
    EXPECT_EQ(readAll(path), pcm);

    // A second update rewrites the chunks in place.
    again.SetTitle("Short");
    again.SetArtist("");
    again.UpdateInformation();
    // An empty artist overwrites the old text but does not shrink the file.
    EXPECT_EQ(readFile(path).size(), bytes.size());
    CAudioWaveFile third;
    third.SetFileName(path);
    ASSERT_TRUE(third.IsValid());
    EXPECT_EQ(third.GetTitle(), "Short");
    EXPECT_EQ(third.GetArtist(), "");
}

TEST(CAudioWaveFileForeign, DamagedHeadersNeverCrashOrDeliverWithoutBound)
{
    TempDir dir;
    std::string clean = dir.file("clean.wav");
    std::string path = dir.file("damaged.wav");
    // The fixed seed repeats the same damage in each run, so the round number printed on failure
    // leads back to the same file.
    std::mt19937 random(11);
    for (bool compressed : {false, true}) {
        writeWave(clean, compressed ? compressedFormat() : uncompressedFormat(), toBytes(musicLike(5000)));
        {
            CAudioWaveFile file;
            file.SetFileName(clean);
            // The title adds a chunk behind the audio, so damaged sizes can also lead the reader
            // astray there.
            file.SetTitle("t");
            file.UpdateInformation();
        }
        const Bytes original = readFile(clean);
        for (int round = 0; round < 400; ++round) {
            // A fresh copy keeps the damage of earlier rounds from piling up.
            Bytes bytes = original;
            // Damage the header and chunk fields: bytes, sizes near 4 GB, zeros, a cut.
            int changes = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < changes; ++i) {
                // 60 bytes are the whole header of the compressed file; for PCM they also reach
                // the first 14 bytes of audio.
                std::size_t at = random() % 60;
                switch (random() % 4) {
                case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
                case 1: bytes[at] = 0xFF; break;
                case 2: bytes[at] = 0; break;
                case 3: bytes.resize(std::max<std::size_t>(bytes.size() - random() % 3000, 1)); break;
                }
            }
            writeFile(path, bytes);
            Bytes audio = readAll(path, 4093);
            // Decoding never yields more than four bytes of PCM per coded byte (plus a block).
            ASSERT_LE(audio.size(), bytes.size() * 4 + 8164 * 4) << round;
        }
    }
}

// Title and artist as players and burners read them: a LIST/INFO chunk behind the audio,
// zero-terminated UTF-8 texts padded to even lengths, read back where the file has no
// chunks of the system's own.
TEST(CAudioWaveFileTexts, InfoListBehindTheAudio)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string title;
        std::string artist;
        Bytes list;   // empty: no list at all
    };
    // The zero is part of the chunk size. "Band" gives 5 bytes and so needs a pad byte, while
    // "Odd" gives 4 and needs none.
    auto text = [](const std::string& s) {
        Bytes b(s.begin(), s.end());
        b.push_back(0);
        return b;
    };
    auto info = [](std::vector<Bytes> items) {
        Bytes body = {'I', 'N', 'F', 'O'};
        for (const Bytes& item : items)
            body.insert(body.end(), item.begin(), item.end());
        return chunk("LIST", body);
    };
    const Case cases[] = {
        {"both", "Träume", "Die Ärzte", info({chunk("INAM", text("Träume")), chunk("IART", text("Die Ärzte"))})},
        {"title only", "Odd", "", info({chunk("INAM", text("Odd"))})},
        {"artist only", "", "Band", info({chunk("IART", text("Band"))})},
        {"none", "", "", {}},
    };
    for (int option : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (option ? " 1:4" : " 1:1"));
            // The name is reused, so remains of a longer file from the round before would break
            // the size check below.
            const std::string path = dir.file("t.wav");
            Bytes pcm = rampPcm(1001);
            {
                CAudioWaveFile wave;
                auto format = option ? compressedFormat() : uncompressedFormat();
                // The texts are given before initWrite here and no UpdateInformation follows;
                // writing the list is left to the writer itself.
                wave.SetInfoText(c.title, c.artist);
                wave.initWrite(path.c_str(), &format);
                wave.Write(pcm.data(), static_cast<long>(pcm.size()));
                wave.exitWrite();
            }
            Bytes bytes = readFile(path);
            EXPECT_EQ(get32(bytes, 4), bytes.size() - 8);
            ASSERT_GE(bytes.size(), c.list.size());
            // The list must be the very last thing in the file, byte for byte.
            EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(c.list.size()), bytes.end()), c.list);
            CAudioWaveFile again;
            again.SetFileName(path);
            ASSERT_TRUE(again.IsValid());
            EXPECT_EQ(again.GetTitle(), c.title);
            EXPECT_EQ(again.GetArtist(), c.artist);
            // Compressed audio is lossy and padded to a whole block, so just the PCM file can be
            // compared directly.
            if (option == 0) {
                EXPECT_EQ(readAll(path), pcm);
            }
            // An independent reader confirms the tags where it is installed; elsewhere the test
            // rests on the byte comparison and the class's own reading.
            if (!c.list.empty() && haveProgram("ffprobe")) {
                const std::string probe = "ffprobe -v error -show_entries format_tags=title,artist -of "
                                          "default=noprint_wrappers=1 " + path + " > " + dir.file("tags.txt");
                ASSERT_EQ(runCommand(probe), 0);
                const std::string got = readText(dir.file("tags.txt"));
                if (!c.title.empty()) {
                    EXPECT_NE(got.find("TAG:title=" + c.title + "\n"), std::string::npos) << got;
                }
                if (!c.artist.empty()) {
                    EXPECT_NE(got.find("TAG:artist=" + c.artist + "\n"), std::string::npos) << got;
                }
            }
        }
    }
}
