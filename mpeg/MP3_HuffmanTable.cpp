/*
 * Builds the 34 Huffman tables once from the constant code lists and decodes single codes from
 * them. A table with codes gets three forms: a binary tree, a multi-level look-up and a look-up
 * that yields values with their signs applied. The signed form is computed through the plain
 * look-up, so it has to be built last. decode_huffman_code walks the tree bit by bit, while
 * decode_spectrum uses the look-ups; both work on the shared tables that huffman_tables returns.
 */
#include "mpeg/MP3_HuffmanTable.h"

#include "mpeg/MP3_BitReservoir.h"
#include "mpeg/MP3_Layer3Tables.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

using trackmend::mpeg::layer3::HuffmanCode;

void build_tree(MP3_HuffmanTable& table, const HuffmanCode* codes, unsigned count)
{
    // Node 0 is the root and never anyone's child, so a child index of 0 can mean that no branch
    // exists yet.
    table.tree.push_back({{0, 0}});
    for (unsigned i = 0; i < count; ++i) {
        unsigned node = 0;
        for (int bit = codes[i].length - 1; bit >= 0; --bit) {
            unsigned b = (codes[i].bits >> bit) & 1;
            if (table.tree[node].child[b] == 0) {
                // The index is stored before the push because the new node lands at the current
                // size. The node is looked up again each time, as push_back may move the vector.
                table.tree[node].child[b] = static_cast<std::int16_t>(table.tree.size());
                table.tree.push_back({{0, 0}});
            }
            node = static_cast<unsigned>(table.tree[node].child[b]);
        }
        // A leaf has -1 in child[0] and its value in child[1]; the tree walk stops at that -1.
        table.tree[node] = {{-1, static_cast<std::int16_t>(codes[i].value)}};
    }
    table.tree_length = static_cast<unsigned>(table.tree.size());
}

// Caps a level at 256 entries. A 19-bit code is reached through levels covering 8, 8 and 3 bits.
constexpr unsigned kMaxLevelBits = 8;
// The signed look-up's width: every quadruple code with its four signs fits (6 + 4 bits).
constexpr unsigned kSignedBits = 10;

// Builds the level for the codes that start with `prefix` (of `depth` bits) and returns
// its offset in the lookup table.
unsigned build_level(MP3_HuffmanTable& table, const std::vector<HuffmanCode>& codes, unsigned depth,
                     unsigned width)
{
    // Levels are named by offset, not by pointer, because deeper calls enlarge the same vector and
    // may move it.
    unsigned offset = static_cast<unsigned>(table.lut.size());
    table.lut.resize(offset + (1u << width), 0);
    // Codes longer than this level, grouped by their index at this level.
    std::vector<std::vector<HuffmanCode>> longer(1u << width);
    for (const HuffmanCode& code : codes) {
        unsigned rest = code.length - depth;
        if (rest <= width) {
            // A short code fills every index that begins with it: the 3-bit code 101 in an 8-bit
            // level covers 160 to 191. Each entry keeps the value in its low bits and, from bit 8,
            // the number of unused bits, here 5.
            unsigned index = ((code.bits & ((1u << rest) - 1)) << (width - rest));
            unsigned unused = width - rest;
            for (unsigned k = 0; k < (1u << unused); ++k)
                table.lut[offset + index + k] = code.value | (unused << 8);
        } else {
            // Picks the next `width` bits after the prefix: the shift drops the code's tail and
            // the mask drops the bits already consumed.
            unsigned index = (code.bits >> (rest - width)) & ((1u << width) - 1);
            longer[index].push_back(code);
        }
    }
    for (unsigned index = 0; index < longer.size(); ++index) {
        if (longer[index].empty())
            continue;
        unsigned maxRest = 0;
        for (const HuffmanCode& code : longer[index])
            maxRest = std::max(maxRest, code.length - depth - width);
        // The next level is only as wide as its longest remaining code needs, up to the cap.
        unsigned subWidth = std::min(maxRest, kMaxLevelBits);
        unsigned sub = build_level(table, longer[index], depth + width, subWidth);
        // The top bit marks a link instead of a value; the sub-level's offset sits from bit 8 and
        // its width in the low byte.
        table.lut[offset + index] = 0x80000000u | (sub << 8) | subWidth;
    }
    return offset;
}

// The signed look-up of a table from its code look-up: every index whose bits hold a whole
// code and its signs (and no escape bits) gets the finished values.
void build_signed(MP3_HuffmanTable& table, bool quadruples)
{
    const unsigned width = kSignedBits;
    table.signed_bits = width;
    table.signed_lut.assign(1u << width, 0);
    for (unsigned index = 0; index < (1u << width); ++index) {
        // The index takes the top bits and zeros fill the rest. A code or sign that reaches into
        // those zeros makes `used` exceed the width, and the entry is then left at 0.
        const std::uint32_t bits = index << (32 - width);
        unsigned length;
        const unsigned value = table.lookup(bits, length);
        std::uint32_t entry = 0;
        if (quadruples) {
            unsigned used = length;
            for (unsigned k = 0; k < 4; ++k) {
                if (((value >> (3 - k)) & 1) == 0)
                    continue;
                const bool negative = used < 32 && ((bits << used) & 0x80000000u) != 0;
                // Each value is a two-bit two's complement field starting at bit 8: 1 stands for
                // +1, 3 for -1 and 0 for zero. Only non-zero values use up a sign bit.
                entry |= (negative ? 3u : 1u) << (8 + 2 * k);
                ++used;
            }
            if (used <= width)
                entry |= used;
            else
                entry = 0;
        } else {
            int x = static_cast<int>(value >> 4);
            int y = static_cast<int>(value & 15);
            const int escape = static_cast<int>(table.x_size) - 1;
            // Escape bits stand between the code and the sign, so the sign cannot be found here.
            // The entry stays 0, which sends decode_spectrum to its slower path.
            if (table.linbits > 0 && (x == escape || y == escape))
                continue;
            unsigned used = length;
            for (int* v : {&x, &y}) {
                if (*v == 0)
                    continue;
                if (used < 32 && ((bits << used) & 0x80000000u) != 0)
                    *v = -*v;
                ++used;
            }
            // The low byte is the number of bits to take, followed by x and y as signed bytes. A
            // 3-bit code for x = 1 and y = -1 uses 5 bits and gives 0x00FF0105.
            if (used <= width)
                entry = used | (static_cast<std::uint32_t>(x & 0xFF) << 8) | (static_cast<std::uint32_t>(y & 0xFF) << 16);
        }
        table.signed_lut[index] = entry;
    }
}

std::array<MP3_HuffmanTable, 34> build_tables()
{
    std::array<MP3_HuffmanTable, 34> tables;
    for (unsigned t = 0; t < 34; ++t) {
        const trackmend::mpeg::layer3::HuffmanCodeTable& source = trackmend::mpeg::layer3::kHuffmanCodeTables[t];
        MP3_HuffmanTable& table = tables[t];
        std::string name = std::to_string(t);
        std::copy(name.begin(), name.end(), table.name);
        table.x_size = source.x_size;
        table.y_size = source.y_size;
        table.linbits = source.linbits;
        // A table without codes gets no tree, and the decoders read tree_length 0 as all values
        // zero, taking no bits.
        if (source.count == 0)
            continue;
        build_tree(table, source.codes, source.count);
        std::vector<HuffmanCode> codes(source.codes, source.codes + source.count);
        unsigned maxLength = 0;
        for (const HuffmanCode& code : codes)
            maxLength = std::max<unsigned>(maxLength, code.length);
        table.root_bits = std::min(maxLength, kMaxLevelBits);
        build_level(table, codes, 0, table.root_bits);
        // Tables 32 and 33 hold the count1 quadruples, the ones before them pairs.
        build_signed(table, t >= 32);
    }
    return tables;
}

}  // namespace

const MP3_HuffmanTable* huffman_tables()
{
    // Built on the first call; the language guarantees a single initialisation even with several
    // threads, and the pointer stays valid from then on.
    static const std::array<MP3_HuffmanTable, 34> tables = build_tables();
    return tables.data();
}

void decode_huffman_code(const MP3_HuffmanTable& table, int& x, int& y, int& v, int& w,
                         MP3_BitReservoir& reservoir)
{
    if (table.tree_length == 0) {
        x = y = v = w = 0;
        return;
    }
    unsigned node = 0;
    // Takes one bit per step until a leaf is reached, so exactly the code's length is consumed.
    while (table.tree[node].child[0] >= 0)
        node = static_cast<unsigned>(table.tree[node].child[reservoir.read_bit()]);
    unsigned value = static_cast<unsigned>(table.tree[node].child[1]);
    // Quadruple values are one bit each, v in the highest, and the sign bits follow in the order
    // v, w, x, y for non-zero values only.
    if (table.x_size == 1) {
        int parts[4] = {int((value >> 3) & 1), int((value >> 2) & 1), int((value >> 1) & 1),
                        int(value & 1)};
        for (int& part : parts)
            if (part != 0 && reservoir.read_bit())
                part = -part;
        v = parts[0];
        w = parts[1];
        x = parts[2];
        y = parts[3];
        return;
    }
    // For pairs v and w are not written, so the caller must not rely on them.
    x = static_cast<int>(value >> 4);
    y = static_cast<int>(value & 15);
    // The reading order is fixed by the stream: extra bits of x, sign of x, then the same for y.
    // With 4 linbits, x = 15 followed by 0110 becomes 21 before its sign is read.
    if (table.linbits > 0 && x == static_cast<int>(table.x_size) - 1)
        x += static_cast<int>(reservoir.read_bits(table.linbits));
    if (x != 0 && reservoir.read_bit())
        x = -x;
    if (table.linbits > 0 && y == static_cast<int>(table.y_size) - 1)
        y += static_cast<int>(reservoir.read_bits(table.linbits));
    if (y != 0 && reservoir.read_bit())
        y = -y;
}
