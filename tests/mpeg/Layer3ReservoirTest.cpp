/*
 * Checks the Layer III bit reservoir as a byte ring with a bit-wise reading position. Bytes go in
 * singly or in pieces, and reads take them out in order from a position that can also be moved
 * back. The tests follow that position through unaligned reads, rewinds, the wrap at 4096 bytes
 * and skips wider than a 32-bit result.
 */
#include "mpeg/MP3_BitReservoir.h"
#include "tests/mpeg/Layer3TestBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>



TEST(Layer3Reservoir, ReadsAcrossBytesMostSignificantFirst)
{
    MP3_BitReservoir r;
    for (unsigned b : {0xA5u, 0x3Cu, 0xF0u, 0x0Fu, 0x81u})
        r.put_byte(b);
    EXPECT_EQ(r.read_bits(3), 0x5u);          // 101
    EXPECT_EQ(r.read_bits(10), 0x0A7u);       // 00101 00111
    EXPECT_EQ(r.read_bit(), 1u);              // 1 of 0x3C's 100
    EXPECT_EQ(r.bits_read(), 14);
    EXPECT_EQ(r.read_bits(0), 0u);
    EXPECT_EQ(r.bits_read(), 14);
    EXPECT_EQ(r.read_bits(26), 0x00F00F81u & 0x3FFFFFFu);
    EXPECT_EQ(r.bits_read(), 40);
}

TEST(Layer3Reservoir, RewindAcrossByteBoundaryRepeatsTheBits)
{
    MP3_BitReservoir r;
    for (unsigned b : {0x12u, 0x34u, 0x56u, 0x78u, 0x9Au, 0xBCu})
        r.put_byte(b);
    r.read_bits(6);
    std::uint32_t first = r.read_bits(13);
    r.rewind_bits(13);
    EXPECT_EQ(r.bits_read(), 6);
    EXPECT_EQ(r.read_bits(13), first);
    r.rewind_bits(19);
    EXPECT_EQ(r.read_bits(32), 0x12345678u);
}

TEST(Layer3Reservoir, RingWrapsAndCounterBringDownKeepsThePosition)
{
    MP3_BitReservoir r;
    for (unsigned i = 0; i < 4096; ++i)
        r.put_byte(i & 0xFF);
    // Leaves bytes 4094 and 4095 (0xFE, 0xFF) unread; slots 0 and 1, overwritten next, have been
    // consumed.
    for (unsigned i = 0; i < 4094; ++i)
        r.read_bits(8);
    // Bytes 4096.. overwrite the ring's first slots; a read across the end of the ring
    // continues with them.
    r.put_byte(0xDE);
    r.put_byte(0xAD);
    EXPECT_EQ(r.read_bits(32), 0xFEFFDEADu);
    r.rewind_bits(32);
    r.rewind_bytes(4096);
    // The count may go negative, here to -16. A whole ring length is taken off, so the position
    // still falls on the same slot and the read repeats.
    EXPECT_EQ(r.bits_read(), 4094 * 8 - 4096 * 8);
    EXPECT_EQ(r.read_bits(32), 0xFEFFDEADu);
}

TEST(Layer3Reservoir, LongSkipsConsumeWithoutValue)
{
    MP3_BitReservoir r;
    for (unsigned i = 0; i < 16; ++i)
        r.put_byte(i);
    // The first 32 bits are 0x00010203, so the 0 is no data value; only the position moves, to
    // byte 5.
    EXPECT_EQ(r.read_bits(40), 0u);
    EXPECT_EQ(r.bits_read(), 40);
    EXPECT_EQ(r.read_bits(8), 5u);
}

// Bytes put in pieces (as frames append their main data) read back as put one by one,
// across the ring's end and its mirrored first bytes, for pieces of every length class.
TEST(Layer3Reservoir, PiecesAreTheSameAsSingleBytes)
{
    MP3_BitReservoir pieces;
    MP3_BitReservoir singles;
    std::vector<std::uint8_t> bytes(5000);
    // The i >> 8 term makes bytes 4096 apart differ by 16, so a slot left stale after a wrap shows
    // up.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
    std::size_t at = 0;
    for (unsigned length : {0u, 1u, 3u, 417u, 1500u, 1u, 2000u, 7u, 900u, 4096u}) {
        length = std::min<unsigned>(length, static_cast<unsigned>(bytes.size() - at));
        pieces.put_bytes(bytes.data() + at, length);
        for (unsigned i = 0; i < length; ++i)
            singles.put_byte(bytes[at + i]);
        at = (at + length) % 1000;
        // Steps of 13 reach all eight bit offsets, and the last one, 32760, starts at byte 4095
        // and reads on into the mirrored bytes.
        for (std::uint32_t bit = 0; bit < 4096 * 8; bit += 13)
            ASSERT_EQ(MP3_BitReservoir::peek32_at(pieces.ring(), bit), MP3_BitReservoir::peek32_at(singles.ring(), bit))
                << "after " << length << " bytes, bit " << bit;
    }
}
