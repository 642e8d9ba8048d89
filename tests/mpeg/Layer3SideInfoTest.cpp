/*
 * Builds Layer III side information and scale factors bit by bit with BitWriter and checks what
 * the readers in trackmend::mpeg make of them. The side information cases hand a byte buffer to
 * MP3_SideInfo::read, while the scale factor cases first fill an MP3_BitReservoir and then compare
 * both the values and the number of bits taken. The order of the put calls is the stream layout,
 * so a field that is moved or resized shifts everything after it.
 */
#include "mpeg/MP3_BitReservoir.h"
#include "mpeg/MP3_Layer3Tables.h"
#include "mpeg/MP3_ScaleFactors.h"
#include "mpeg/MP3_SideInfo.h"
#include "tests/mpeg/Layer3TestBits.h"

#include <gtest/gtest.h>

using namespace trackmend::mpeg;
using trackmend::test::BitWriter;

namespace {

// One granule's fields in the order of the stream, long blocks.
void put_long_granule(BitWriter& w, bool mpeg1, unsigned part23, unsigned big, unsigned gain, unsigned sfc)
{
    // The fields add up to 59 bits for MPEG-1 and to 63 for the lower sampling rates, where
    // scalefac_compress grows from 4 to 9 bits and preflag is not sent.
    w.put(part23, 12);
    w.put(big, 9);
    w.put(gain, 8);
    w.put(sfc, mpeg1 ? 4 : 9);
    w.put(0, 1);      // no window switching
    w.put(5, 5);
    w.put(6, 5);
    w.put(7, 5);      // table_select
    w.put(9, 4);      // region0_count
    w.put(3, 3);      // region1_count
    if (mpeg1)
        w.put(1, 1);  // preflag
    w.put(1, 1);      // scalefac_scale
    w.put(0, 1);      // count1table_select
}

}  // namespace

TEST(Layer3SideInfo, FieldWidthsOfMpeg1MonoAndLsfStereo)
{
    BitWriter w;
    w.put(300, 9);
    w.put(0x15, 5);
    // One scfsi bit per band group with the first group in the top bit, so 1010 gives scfsi[0] = 1
    // and scfsi[1] = 0.
    w.put(0b1010, 4);
    put_long_granule(w, true, 1234, 200, 150, 11);
    put_long_granule(w, true, 99, 5, 7, 3);
    // 18 bits ahead of the granules and two granules of 59 make 136 bits, exactly 17 bytes. A
    // wrong width in the fixture itself stops the test here.
    ASSERT_EQ(w.size(), 17u * 8);
    MP3_SideInfo si;
    ASSERT_TRUE(si.read(w.bytes().data(), true, 1));
    EXPECT_EQ(si.main_data_begin, 300u);
    EXPECT_EQ(si.private_bits, 0x15u);
    EXPECT_EQ(si.ch[0].scfsi[0], 1u);
    EXPECT_EQ(si.ch[0].scfsi[1], 0u);
    const MP3_GranuleInfo& g0 = si.ch[0].gr[0];
    EXPECT_EQ(g0.part2_3_length, 1234u);
    EXPECT_EQ(g0.big_values, 200u);
    EXPECT_EQ(g0.global_gain, 150u);
    EXPECT_EQ(g0.scalefac_compress, 11u);
    EXPECT_EQ(g0.table_select[2], 7u);
    EXPECT_EQ(g0.region0_count, 9u);
    EXPECT_EQ(g0.region1_count, 3u);
    EXPECT_EQ(g0.preflag, 1u);
    EXPECT_EQ(g0.scalefac_scale, 1u);
    EXPECT_EQ(si.ch[0].gr[1].part2_3_length, 99u);

    BitWriter l;
    l.put(200, 8);
    l.put(2, 2);
    put_long_granule(l, false, 700, 100, 180, 444);
    put_long_granule(l, false, 800, 50, 170, 511);
    // 10 bits ahead and one granule of 63 for each of the two channels come to 136 again.
    ASSERT_EQ(l.size(), 17u * 8);
    EXPECT_EQ(MP3_SideInfo::byte_count(false, 2), 17u);
    MP3_SideInfo lsf;
    ASSERT_TRUE(lsf.read(l.bytes(17).data(), false, 2));
    EXPECT_EQ(lsf.main_data_begin, 200u);
    EXPECT_EQ(lsf.private_bits, 2u);
    EXPECT_EQ(lsf.ch[0].gr[0].scalefac_compress, 444u);
    EXPECT_EQ(lsf.ch[1].gr[0].scalefac_compress, 511u);
    EXPECT_EQ(lsf.ch[1].gr[0].scalefac_scale, 1u);
}

TEST(Layer3SideInfo, WindowSwitchingRegionsAndInvalidBlockType)
{
    for (unsigned blockType : {0u, 1u, 2u}) {
        for (unsigned mixed : {0u, 1u}) {
            BitWriter w;
            w.put(0, 9);
            w.put(0, 5);
            w.put(0, 4);
            for (unsigned g = 0; g < 2; ++g) {
                w.put(100, 12);
                w.put(10, 9);
                w.put(100, 8);
                w.put(0, 4);
                w.put(1, 1);  // window switching
                // Granule 0 keeps the valid type 1, so a refusal can come from granule 1 alone.
                w.put(g == 1 ? blockType : 1, 2);
                w.put(mixed, 1);
                w.put(1, 5);
                w.put(2, 5);
                w.put(1, 3);
                w.put(2, 3);
                w.put(3, 3);
                w.put(0, 3);
            }
            MP3_SideInfo si;
            bool ok = si.read(w.bytes(17).data(), true, 1);
            SCOPED_TRACE(blockType * 10 + mixed);
            // Window switching with block type 0 is not a legal combination, so read has to return
            // false, and the fields are then not looked at.
            EXPECT_EQ(ok, blockType != 0);
            if (!ok)
                continue;
            const MP3_GranuleInfo& g = si.ch[0].gr[1];
            // With window switching the region counts are not in the stream and read derives them:
            // 8 and 12 for a pure short block, 7 and 13 otherwise.
            EXPECT_EQ(g.region0_count, (blockType == 2 && mixed == 0) ? 8u : 7u);
            EXPECT_EQ(g.region0_count + g.region1_count, 20u);
            EXPECT_EQ(g.subblock_gain[2], 3u);
        }
    }
}

TEST(Layer3ScaleFactors, Mpeg1ScfsiReusesGranuleZeroGroups)
{
    BitWriter w;
    // scalefac_compress 15: widths 4 and 3. Granule 0: 11 values of 4 bits, 10 of 3.
    for (unsigned b = 0; b < 11; ++b)
        w.put(b + 1, 4);
    for (unsigned b = 11; b < 21; ++b)
        w.put(b - 10, 3);
    // Granule 1 with scfsi 0 1 0 1: groups 0 (bands 0..5) and 2 (11..15) are read.
    for (unsigned b = 0; b < 6; ++b)
        w.put(15, 4);
    for (unsigned b = 11; b < 16; ++b)
        w.put(7, 3);
    MP3_BitReservoir r;
    trackmend::test::fill(r, w.bytes(64));
    MP3_GranuleInfo gi;
    gi.scalefac_compress = 15;
    std::uint32_t scfsi[4] = {0, 1, 0, 1};
    MP3_ScaleFactors sf;
    // Granule 0 reads all 21 values although scfsi has bits set, since there is nothing earlier to
    // reuse.
    read_scalefactors_mpeg1(r, gi, scfsi, 0, sf);
    EXPECT_EQ(r.bits_read(), 11 * 4 + 10 * 3);
    // The same sf goes in again because groups 1 and 3 have to survive from the first call. This
    // call takes 24 + 15 = 39 bits, which brings the total from 74 to 113.
    read_scalefactors_mpeg1(r, gi, scfsi, 1, sf);
    EXPECT_EQ(r.bits_read(), 11 * 4 + 10 * 3 + 6 * 4 + 5 * 3);
    EXPECT_EQ(sf.scalefac_l[0], 15);
    EXPECT_EQ(sf.scalefac_l[6], 7);    // kept from granule 0
    EXPECT_EQ(sf.scalefac_l[11], 7);
    EXPECT_EQ(sf.scalefac_l[16], 6);   // kept
    EXPECT_EQ(sf.scalefac_l[21], 0);
}

TEST(Layer3ScaleFactors, LsfWidthsBlockNumbersAndPreflag)
{
    struct Case {
        unsigned sfc;
        bool intensity;
        unsigned bits;
        unsigned preflag;
    } cases[] = {
        // sfc 505: t = 5, widths 1 and 2, block number 2: 11 and 10 values, preflag.
        {505, false, 11 * 1 + 10 * 2, 1},
        // sfc 100: widths 1, 1, 1, 0 (100/16 = 6: 1, 1; 100 mod 16 = 4: 1, 0); 6 5 5 5.
        {100, false, 6 + 5 + 5, 0},
        // Right channel in intensity layout, isc = 100: widths 2, 4, 4, block 3: 7 7 7.
        {200, true, 7 * 2 + 7 * 4 + 7 * 4, 0},
        // isc 255 has no row: nothing read.
        {511, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sfc);
        MP3_BitReservoir r;
        trackmend::test::fill(r, std::vector<std::uint8_t>(64, 0xFF));
        MP3_GranuleInfo gi;
        gi.scalefac_compress = c.sfc;
        // Starts at the opposite of the expected value, so the reader has to write preflag in
        // either direction.
        gi.preflag = 1 - c.preflag;
        MP3_ScaleFactors sf;
        read_scalefactors_lsf(r, gi, c.intensity, sf);
        EXPECT_EQ(r.bits_read(), static_cast<int>(c.bits));
        EXPECT_EQ(gi.preflag, c.preflag);
        // The reservoir holds nothing but ones, so a value read into band 21 would not be 0.
        EXPECT_EQ(sf.scalefac_l[21], 0);
    }
}

TEST(Layer3ScaleFactors, LsfMixedBlocksAreSixLongBandsThenShortBandsThreeToEleven)
{
    // sfc 0..399 with widths 1, 1, 1, 1 (sfc = (1*5+1)*16 + 1*4 + 1 = 101): block number 0,
    // mixed: 6 + 9 + 9 + 9 values.
    BitWriter w;
    // Each value equals its index modulo 2. Value 6 + 3 * (band - 3) + window belongs to that
    // short band and window, so band 11 in window 2 is value 32.
    for (unsigned i = 0; i < 33; ++i)
        w.put(i & 1, 1);
    MP3_BitReservoir r;
    trackmend::test::fill(r, w.bytes(16));
    MP3_GranuleInfo gi;
    gi.window_switching_flag = 1;
    gi.block_type = 2;
    gi.mixed_block_flag = 1;
    gi.scalefac_compress = 101;
    MP3_ScaleFactors sf;
    read_scalefactors_lsf(r, gi, false, sf);
    EXPECT_EQ(r.bits_read(), 33);
    EXPECT_EQ(sf.scalefac_l[5], 1);      // value 5
    EXPECT_EQ(sf.scalefac_s[0][3], 0);   // value 6
    EXPECT_EQ(sf.scalefac_s[1][3], 1);   // value 7
    EXPECT_EQ(sf.scalefac_s[2][11], 0);  // value 32
    EXPECT_EQ(sf.scalefac_s[0][12], 0);
}
