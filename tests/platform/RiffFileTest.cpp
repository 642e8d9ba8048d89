/*
 * Drives RiffFile through files in a temporary directory and checks them against bytes built apart
 * from it. Chunks are created outside in and closed inside out with ascend, then found again by
 * searching within a parent. The tests set small buffers against longer data, so reads, writes and
 * seeks must agree across buffer edges.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "audio/WaveTestSupport.h"
#include "platform/RiffFile.h"

using namespace trackmend;
using namespace trackmend::test;

TEST(RiffFile, CreatedChunksGetTheirSizesAndPadBytes)
{
    TempDir dir;
    std::string path = dir.file("nested.riff");
    {
        RiffFile file(16);   // a tiny buffer, so every step crosses its edge
        ASSERT_TRUE(file.open(path, RiffFile::Mode::create));
        RiffChunk riff, odd, list, inner;
        ASSERT_TRUE(file.createRiff(riff, fourCC("TEST")));
        ASSERT_TRUE(file.createChunk(odd, fourCC("abcd")));
        ASSERT_TRUE(file.write("xyz", 3));
        // Three data bytes end at offset 23, so ascend has to add a pad byte for LIST to start at
        // the even offset 24.
        ASSERT_TRUE(file.ascend(odd));
        ASSERT_TRUE(file.createChunk(list, RiffFile::kList));
        ASSERT_TRUE(file.write("INFO", 4));
        ASSERT_TRUE(file.createChunk(inner, fourCC("ISFT")));
        ASSERT_TRUE(file.write("0123456789abcdefghij", 20));
        ASSERT_TRUE(file.ascend(inner));
        ASSERT_TRUE(file.ascend(list));
        ASSERT_TRUE(file.ascend(riff));
        ASSERT_TRUE(file.close());
    }
    Bytes inner = chunk("ISFT", Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e',
                                      'f', 'g', 'h', 'i', 'j'});
    Bytes listBody = {'I', 'N', 'F', 'O'};
    listBody.insert(listBody.end(), inner.begin(), inner.end());
    Bytes body = {'T', 'E', 'S', 'T'};
    for (const Bytes& c : {chunk("abcd", Bytes{'x', 'y', 'z'}), chunk("LIST", listBody)})
        body.insert(body.end(), c.begin(), c.end());
    // ISFT takes 8 + 20 = 28 bytes, LIST 8 + 4 + 28 = 40 and the padded abcd 12, so RIFF's size is
    // 4 + 12 + 40 = 56.
    EXPECT_EQ(readFile(path), chunk("RIFF", body));

    RiffFile file(16);
    ASSERT_TRUE(file.open(path, RiffFile::Mode::read));
    RiffChunk riff, list, isft;
    ASSERT_TRUE(file.findRiff(riff, fourCC("TEST")));
    ASSERT_TRUE(file.findChunk(list, RiffFile::kList, &riff));   // skips the odd chunk and its pad
    EXPECT_EQ(list.formType, fourCC("INFO"));
    ASSERT_TRUE(file.findChunk(isft, fourCC("ISFT"), &list));
    char text[20];
    ASSERT_EQ(file.read(text, 20), 20u);
    EXPECT_EQ(std::string(text, 20), "0123456789abcdefghij");
    file.seek(riff.dataOffset + 4);
    RiffChunk missing;
    EXPECT_FALSE(file.findChunk(missing, fourCC("ISFT"), &riff));   // only inside LIST
    // A failed search leaves the position where it began, so another search can start from there.
    EXPECT_EQ(file.position(), riff.dataOffset + 4);
}

TEST(RiffFile, ClaimedSizesAreCutAtParentAndFileEnd)
{
    TempDir dir;
    std::string path = dir.file("lies.riff");
    Bytes huge = chunk("big ", Bytes(10, 1), 0xFFFFFFFF);
    writeFile(path, riffWave({chunk("one ", Bytes(6, 2)), huge}, 0x7FFFFFF0));
    RiffFile file;
    ASSERT_TRUE(file.open(path, RiffFile::Mode::read));
    RiffChunk riff, big, after;
    ASSERT_TRUE(file.findRiff(riff, fourCC("WAVE")));
    EXPECT_EQ(riff.limit, file.size());
    ASSERT_TRUE(file.findChunk(big, fourCC("big "), &riff));
    // size reports the claim as stored, while limit is cut to the bytes present.
    EXPECT_EQ(big.size, 0xFFFFFFFFu);
    EXPECT_EQ(big.limit, file.size());
    // Walking past a 4 GB claim ends the search instead of wrapping around.
    file.seek(riff.dataOffset + 4);
    EXPECT_FALSE(file.findChunk(after, fourCC("none"), &riff));
    ASSERT_TRUE(file.ascend(big));
    // The odd size 0xFFFFFFFF gets its pad byte too, which makes exactly 0x100000000; a 32-bit sum
    // would wrap to 0.
    EXPECT_EQ(file.position(), big.dataOffset + 0x100000000LL);
}

TEST(RiffFile, WritesAndReadsThroughOneBufferAtAnyPosition)
{
    TempDir dir;
    std::string path = dir.file("plain.bin");
    writeFile(path, Bytes(5000, 0xAB));   // created over a longer file: nothing of it stays
    Bytes expected;
    RiffFile file(64);
    ASSERT_TRUE(file.open(path, RiffFile::Mode::create));
    EXPECT_EQ(file.size(), 0);
    // 143 pieces of 7 bytes make 1001. As 7 does not divide 64, some pieces straddle the buffer's
    // edge: the tenth covers bytes 63 to 69.
    for (std::size_t i = 0; i < 1000; i += 7) {
        Bytes piece(7, static_cast<std::uint8_t>(i));
        ASSERT_TRUE(file.write(piece.data(), piece.size()));
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    ASSERT_TRUE(file.seek(500));
    ASSERT_TRUE(file.write("patch", 5));
    std::copy_n("patch", 5, expected.begin() + 500);
    EXPECT_EQ(file.size(), static_cast<std::int64_t>(expected.size()));
    // Three bytes before the patch, its five and three after it, read before close: the patch must
    // show even if it is still buffered.
    ASSERT_TRUE(file.seek(497));
    std::uint8_t back[11];
    ASSERT_EQ(file.read(back, 11), 11u);
    EXPECT_TRUE(std::equal(back, back + 11, expected.begin() + 497));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(readFile(path), expected);

    EXPECT_FALSE(file.open(dir.path(), RiffFile::Mode::read));
    EXPECT_FALSE(file.open(dir.file("missing"), RiffFile::Mode::read));
    EXPECT_EQ(file.lastError(), ENOENT);
}
