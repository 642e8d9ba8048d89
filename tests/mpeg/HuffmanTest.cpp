/*
 * Checks the Huffman decoding of Layer III spectra at three levels: single codes, the tables as a
 * whole, and complete granules. Each code goes through the lookup tables and the tree, which must
 * agree on value and length. Short handmade streams pin down signs, escape bits and the cut at the
 * end of a granule. Random streams then run through decode_spectrum and a plain tree-walking
 * decoder, which must give the same values, count and reader position. The random generators have
 * fixed seeds, so a failure comes back on the next run.
 */
#include "mpeg/MP3_BitReservoir.h"
#include "mpeg/MP3_HuffmanDecoder.h"
#include "mpeg/MP3_HuffmanTable.h"
#include "mpeg/MP3_Layer3Tables.h"
#include "mpeg/MP3_SideInfo.h"
#include "tests/TestSupport.h"
#include "tests/mpeg/Layer3TestBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

using namespace trackmend::mpeg;
using trackmend::test::BitWriter;

namespace {

const short* bounds44() { return layer3::kBandBounds[3].long_bounds; }

// The plain form of decode_spectrum: a tree walk per code, as the decoder did before it
// had lookup tables.
int plain_spectrum(MP3_BitReservoir& r, const MP3_GranuleInfo& gi, std::int32_t part2Start,
                   const short* bounds, std::int32_t out[576])
{
    const MP3_HuffmanTable* tables = huffman_tables();
    // The end is a position in the reservoir's running bit count, not a length: after 13 bits
    // already read, a granule of 40 bits ends at 53.
    std::int32_t end = part2Start + static_cast<std::int32_t>(gi.part2_3_length);
    unsigned regions[2];
    huffman_regions(gi, bounds, regions);
    // big_values counts pairs. A damaged 511 would mean 1022 values, so the cap at 576 keeps the
    // writes to out[i + 1] inside the array.
    unsigned bigEnd = std::min(2 * gi.big_values, 576u);
    unsigned i = 0;
    for (; i < bigEnd; i += 2) {
        // The table depends on where the pair starts: below regions[0] the first, below regions[1]
        // the second, from there on the third.
        unsigned region = i < regions[0] ? 0 : i < regions[1] ? 1 : 2;
        int x, y, v, w;
        decode_huffman_code(tables[gi.table_select[region]], x, y, v, w, r);
        out[i] = x;
        out[i + 1] = y;
    }
    unsigned last = i;
    bool quads = false;
    // The position is tested only before a code, so the last quadruple may run past the end. If
    // the pairs have already reached it, no quadruple is read.
    while (r.bits_read() < end && i < 576) {
        int x, y, v, w;
        decode_huffman_code(tables[32 + gi.count1table_select], x, y, v, w, r);
        last = i;
        quads = true;
        // The decoder hands back x and y first, but v and w are the lower two lines of the
        // spectrum.
        int parts[4] = {v, w, x, y};
        // When the quadruples start at 574, only v and w fit and the other two are dropped.
        for (int k = 0; k < 4 && i < 576; ++k)
            out[i++] = parts[k];
    }
    int count = static_cast<int>(i);
    if (r.bits_read() > end) {
        // After an overrun the reader goes back to the granule's end, so whatever follows starts
        // at the right bit. The quadruple that crossed the end is dropped whole; if only pairs
        // were read, the last four values go, and a count of 2 becomes 0.
        r.rewind_bits(static_cast<unsigned>(r.bits_read() - end));
        count = quads ? static_cast<int>(last) : std::max(count - 4, 0);
    } else if (r.bits_read() < end) {
        // Unused bits are skipped, so the reader stands at the end on this path as well.
        r.read_bits(static_cast<unsigned>(end - r.bits_read()));
    }
    // Clearing the tail also wipes the dropped values and gives all 576 entries a defined value,
    // which lets callers compare whole arrays.
    std::fill(out + count, out + 576, 0);
    return count;
}

}  // namespace

TEST(Huffman, EveryCodeOfEveryTableDecodesToItsValue)
{
    const MP3_HuffmanTable* tables = huffman_tables();
    std::mt19937 random(7);
    for (unsigned t = 0; t < 34; ++t) {
        const layer3::HuffmanCodeTable& codes = layer3::kHuffmanCodeTables[t];
        SCOPED_TRACE("table " + std::to_string(t));
        EXPECT_EQ(std::string(tables[t].name), std::to_string(t));
        // Table 0 codes nothing but zero pairs and Layer III does not use tables 4 and 14, so
        // these three have no tree.
        EXPECT_EQ(tables[t].tree_length == 0, t == 0 || t == 4 || t == 14);
        for (unsigned i = 0; i < codes.count; ++i) {
            const layer3::HuffmanCode& code = codes.codes[i];
            // The code followed by random bits.
            std::uint32_t tail = random() >> code.length;
            // The code is moved to the top of the word: at length 3 it is shifted up by 29 and the
            // tail fills the low 29 bits. This needs a length of at least 1, since a shift by 32
            // is undefined.
            std::uint32_t bits = (code.bits << (32 - code.length)) | tail;
            unsigned length = 0;
            EXPECT_EQ(tables[t].lookup(bits, length), code.value);
            EXPECT_EQ(length, code.length);
            MP3_BitReservoir r;
            // Highest byte first, so the tree walk meets the same bits in the same order as the
            // lookup.
            for (int s = 24; s >= 0; s -= 8)
                r.put_byte((bits >> s) & 0xFF);
            unsigned node = 0;
            // A negative child[0] marks a leaf, whose child[1] then holds the value instead of a
            // node index.
            while (tables[t].tree[node].child[0] >= 0)
                node = static_cast<unsigned>(tables[t].tree[node].child[r.read_bit()]);
            EXPECT_EQ(tables[t].tree[node].child[1], code.value);
            EXPECT_EQ(r.bits_read(), static_cast<int>(code.length));

            // The signed look-up: the same code with its sign bits from the tail, or nothing
            // (never for a quadruple, whose code and signs always fit).
            std::uint32_t entry = tables[t].signed_lut[bits >> (32 - tables[t].signed_bits)];
            if (t >= 32) {
                ASSERT_NE(entry & 0xFF, 0u);
            }
            // The low byte of an entry is the number of bits used by code and signs together; 0
            // means this table has no answer for the code.
            if ((entry & 0xFF) == 0)
                continue;
            unsigned used = code.length;
            const unsigned count = t >= 32 ? 4 : 2;
            for (unsigned k = 0; k < count; ++k) {
                // A quadruple keeps one bit per value with v highest, so 8 is (1,0,0,0). A pair
                // keeps x in the high four bits and y in the low four, so 0x2F is (2,15).
                int magnitude = t >= 32 ? (code.value >> (3 - k)) & 1 : (k == 0 ? code.value >> 4 : code.value & 15);
                // Only a nonzero value has a sign bit, and used moves on only then. For a
                // three-bit code of (0,1), y's sign is the fourth bit and used ends at 4.
                if (magnitude != 0 && ((bits << used++) & 0x80000000u))
                    magnitude = -magnitude;
                // Pair values lie in the entry as signed bytes, x at bit 8 and y at bit 16.
                int got = t >= 32 ? MP3_HuffmanTable::signed_value(entry, k)
                                  : static_cast<std::int8_t>(entry >> (8 + 8 * k));
                EXPECT_EQ(got, magnitude) << "code " << i << " value " << k;
            }
            EXPECT_EQ(entry & 0xFF, used) << "code " << i;
        }
    }
}

// The committed tables against the data file they were generated from.
TEST(Huffman, CommittedTablesMatchTheDataFile)
{
    auto shared = trackmend::test::sharedDir();
    if (!shared)
        GTEST_SKIP() << "../shared is absent";
    std::ifstream in(*shared + "/tables/huffman_l3.tsv");
    std::string line;
    std::map<unsigned, std::vector<layer3::HuffmanCode>> fromFile;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("table", 0) == 0)
            continue;
        std::istringstream cells(line);
        std::string c[10];
        for (auto& cell : c)
            std::getline(cells, cell, '\t');
        unsigned t = static_cast<unsigned>(std::stoi(c[0]));
        EXPECT_EQ(layer3::kHuffmanCodeTables[t].linbits, static_cast<unsigned>(std::stoi(c[3])));
        // A dash stands for a row without a code; its linbits value has been checked by now.
        if (c[9] == "-")
            continue;
        // Packs the columns as the committed tables do: a quadruple (1,0,1,0) becomes 10, a pair
        // (2,3) becomes 35.
        unsigned value = t >= 32 ? 8 * std::stoi(c[4]) + 4 * std::stoi(c[5]) + 2 * std::stoi(c[6]) + std::stoi(c[7])
                                 : 16 * std::stoi(c[6]) + std::stoi(c[7]);
        fromFile[t].push_back({static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(std::stoi(c[8])),
                               static_cast<std::uint32_t>(std::stoul(c[9], nullptr, 2))});
    }
    for (unsigned t = 0; t < 34; ++t) {
        const auto& table = layer3::kHuffmanCodeTables[t];
        // The sizes must agree before the loop indexes the file's list. Rows are compared by
        // position, so their order in the file counts too. A table without codes in the file gets
        // an empty list here and must have a count of 0.
        ASSERT_EQ(table.count, fromFile[t].size()) << t;
        for (unsigned i = 0; i < table.count; ++i) {
            EXPECT_EQ(table.codes[i].value, fromFile[t][i].value);
            EXPECT_EQ(table.codes[i].length, fromFile[t][i].length);
            EXPECT_EQ(table.codes[i].bits, fromFile[t][i].bits);
        }
    }
}

TEST(Huffman, TableOneExampleAndSigns)
{
    MP3_BitReservoir r;
    BitWriter bits;
    bits.put("1");      // (0, 0): no sign bits
    bits.put("001");    // (0, 1)
    bits.put("1");      // y negative
    trackmend::test::fill(r, bits.bytes(8));
    int x, y, v, w;
    decode_huffman_code(huffman_tables()[1], x, y, v, w, r);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(r.bits_read(), 1);
    decode_huffman_code(huffman_tables()[1], x, y, v, w, r);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, -1);
    // One bit for the first pair, then three for the code and one for the sign of y; x is 0 and
    // has none.
    EXPECT_EQ(r.bits_read(), 5);
}

TEST(Huffman, EscapeBitsComeBeforeTheSign)
{
    // Table 17 (linbits 2): pair (15, 15), then x's 2 escape bits, x's sign, y's escape
    // bits, y's sign.
    const layer3::HuffmanCodeTable& codes = layer3::kHuffmanCodeTables[17];
    // The code is searched by its packed value, 0xFF for (15,15), so the test does not depend on
    // its bit pattern.
    const layer3::HuffmanCode* code = std::find_if(codes.codes, codes.codes + codes.count,
                                                   [](const layer3::HuffmanCode& c) { return c.value == 0xFF; });
    ASSERT_NE(code, codes.codes + codes.count);
    BitWriter bits;
    bits.put(code->bits, code->length);
    bits.put(0b10, 2);  // x = 15 + 2
    bits.put(1, 1);     // negative
    bits.put(0b11, 2);  // y = 15 + 3
    bits.put(0, 1);     // positive
    for (bool lookup : {false, true}) {
        MP3_BitReservoir r;
        trackmend::test::fill(r, bits.bytes(16));
        std::int32_t values[576];
        MP3_GranuleInfo gi;
        gi.big_values = 1;
        gi.table_select[0] = 17;
        gi.region0_count = 15;
        gi.region1_count = 7;
        gi.part2_3_length = bits.size();
        // Both decoders read the same bits and must agree with the values worked out by hand, 17
        // negative and 18 positive.
        int count = lookup ? decode_spectrum(r, gi, 0, bounds44(), values) : plain_spectrum(r, gi, 0, bounds44(), values);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(values[0], -17);
        EXPECT_EQ(values[1], 18);
        EXPECT_EQ(r.bits_read(), static_cast<int>(bits.size()));
    }
}

TEST(Huffman, TableZeroReadsNothingAndEmptyGranuleIsSilent)
{
    MP3_BitReservoir r;
    trackmend::test::fill(r, std::vector<std::uint8_t>(64, 0xFF));
    std::int32_t values[576];
    // Filled with a nonzero value first, so the zeros expected below, past the count as well, must
    // come from the decoder.
    std::fill(values, values + 576, 99);
    MP3_GranuleInfo gi;
    gi.big_values = 100;  // all in region 0 with table 0
    gi.region0_count = 15;
    gi.region1_count = 7;
    gi.part2_3_length = 0;
    // The count is 2 * 100 although no bit is read: it tells how far the coded pairs reach, not
    // where the last nonzero value is.
    EXPECT_EQ(decode_spectrum(r, gi, 0, bounds44(), values), 200);
    EXPECT_EQ(r.bits_read(), 0);
    EXPECT_TRUE(std::all_of(values, values + 576, [](std::int32_t v) { return v == 0; }));
    gi.big_values = 0;
    EXPECT_EQ(decode_spectrum(r, gi, 0, bounds44(), values), 0);
    EXPECT_EQ(r.bits_read(), 0);
}

TEST(Huffman, QuadrupleRunningPastTheEndIsDropped)
{
    // Count1 table B: v w x y coded as their complement in four bits. Two quadruples
    // (1,0,0,0) with a sign each: 5 bits each; the granule ends after 7 bits.
    BitWriter bits;
    bits.put("0111");
    bits.put("1");
    bits.put("0111");
    bits.put("0");
    for (bool lookup : {false, true}) {
        MP3_BitReservoir r;
        trackmend::test::fill(r, bits.bytes(16));
        MP3_GranuleInfo gi;
        gi.count1table_select = 1;
        gi.part2_3_length = 7;
        std::int32_t values[576];
        int count = lookup ? decode_spectrum(r, gi, 0, bounds44(), values) : plain_spectrum(r, gi, 0, bounds44(), values);
        // The second quadruple starts at bit 5, before the end at 7, and finishes at bit 10. The
        // reader goes back 3 bits and the count falls from 8 to 4.
        EXPECT_EQ(count, 4);
        EXPECT_EQ(values[0], -1);
        EXPECT_EQ(values[4], 0);
        EXPECT_EQ(r.bits_read(), 7);
    }
}

// Damaged fields stay inside the arrays and end exactly at part2_3_length.
TEST(Huffman, DamagedFieldsStayInsideAndEndAtTheGranuleLength)
{
    struct Case {
        unsigned big_values, region0, region1, part2_3_length;
    } cases[] = {
        {511, 15, 7, 4000},  // big_values above 288, regions past the band table
        {287, 15, 7, 3000},  // count1 starts at 574
        {287, 2, 3, 40},     // codes run past the end
    };
    std::mt19937 random(3);
    for (const Case& c : cases) {
        MP3_BitReservoir r;
        for (unsigned i = 0; i < 4096; ++i)
            r.put_byte(random() & 0xFF);
        // The granule starts at bit 13, off a byte boundary, and the same 13 is passed as its
        // start below.
        r.read_bits(13);
        MP3_GranuleInfo gi;
        gi.big_values = c.big_values;
        gi.region0_count = c.region0;
        gi.region1_count = c.region1;
        gi.table_select[0] = 24;
        gi.table_select[1] = 13;
        gi.table_select[2] = 1;
        gi.part2_3_length = c.part2_3_length;
        std::int32_t values[576];
        int count = decode_spectrum(r, gi, 13, bounds44(), values);
        // The values depend on random bits, so only the limits of the count and the final position
        // are checked.
        EXPECT_GE(count, 0);
        EXPECT_LE(count, 576);
        EXPECT_EQ(r.bits_read(), 13 + static_cast<int>(c.part2_3_length));
    }
}

// The lookup tables against the tree walk on random data and random granule layouts.
TEST(Huffman, LookupDecodingEqualsTreeWalk)
{
    std::mt19937 random(11);
    // Tables 4 and 14 are left out, as they have no tree for the plain decoder to walk.
    static const unsigned kTables[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19,
                                       20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> data(600);
        for (auto& b : data)
            b = random() & 0xFF;
        MP3_GranuleInfo gi;
        // Goes up to 299, so some rounds pass 288 pairs and exercise the cap at 576 values.
        gi.big_values = random() % 300;
        gi.window_switching_flag = random() % 4 == 0;
        gi.block_type = gi.window_switching_flag ? 2 : 0;
        gi.region0_count = random() % 16;
        gi.region1_count = random() % 8;
        for (auto& t : gi.table_select)
            t = kTables[random() % std::size(kTables)];
        gi.count1table_select = random() & 1;
        // The end is at most 39 + 4095 = 4134 bits in, within the 4800 bits of data.
        gi.part2_3_length = random() % 4096;
        unsigned skip = random() % 40;
        const short* bounds = layer3::kBandBounds[random() % 6].long_bounds;

        MP3_BitReservoir fast, plain;
        trackmend::test::fill(fast, data);
        trackmend::test::fill(plain, data);
        fast.read_bits(skip);
        plain.read_bits(skip);
        std::int32_t a[576], b[576];
        int countA = decode_spectrum(fast, gi, static_cast<std::int32_t>(skip), bounds, a);
        int countB = plain_spectrum(plain, gi, static_cast<std::int32_t>(skip), bounds, b);
        // Equal counts alone would not show a decoder that stops at another bit, so position and
        // all 576 values are compared as well.
        ASSERT_EQ(countA, countB) << round;
        ASSERT_EQ(fast.bits_read(), plain.bits_read()) << round;
        ASSERT_TRUE(std::equal(a, a + 576, b)) << round;
    }
}
