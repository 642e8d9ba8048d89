// The 34 Huffman tables of Layer III (0..31 code pairs, 32 and 33 code quadruples), each as
// a decoding tree and as a lookup table built once from the standard's code words.
#pragma once

#include <cstdint>
#include <vector>

class MP3_BitReservoir;

struct MP3_HuffmanTable {
    // A tree node: child[0] and child[1] are the node indices for a 0 and a 1 bit; a leaf
    // has child[0] = -1 and its value in child[1] (x in the high four bits and y in the
    // low four; v w x y in the low four bits for the quadruple tables).
    struct Node {
        std::int16_t child[2];
    };

    char name[3] = {};
    unsigned x_size = 0;
    unsigned y_size = 0;
    unsigned linbits = 0;
    std::vector<Node> tree;
    unsigned tree_length = 0;  // 0 for tables 0, 4 and 14: every value is 0, no bit is read

    // Lookup: `lut` entries indexed by the next `root_bits` bits of the stream. An entry
    // with bit 31 set refers to a sub-table of (entry & 0xff) bits at ((entry >> 8) & 0xffff);
    // otherwise the value is (entry & 0xff) and the code takes ((entry >> 8) & 0xff) more bits.
    unsigned root_bits = 0;
    std::vector<std::uint32_t> lut;

    // Codes together with their sign bits in one look-up: entries indexed by the next
    // `signed_bits` bits. An entry's low byte is the length of the code and its signs (0 where
    // they do not fit, or where escape bits follow: `lut` decodes those); above it the signed
    // values: x and y as one byte each from bit 8 (pairs), or v, w, x, y as two-bit fields
    // from bit 8 (quadruples, signed_value()).
    unsigned signed_bits = 0;
    std::vector<std::uint32_t> signed_lut;
    static int signed_value(std::uint32_t entry, unsigned k)
    {
        return static_cast<std::int32_t>(entry << (22 - 2 * k)) >> 30;
    }

    // Value of the code at the start of `bits` (the next 32 stream bits, first bit in the
    // most significant position) and its length. Codes are at most 19 bits.
    unsigned lookup(std::uint32_t bits, unsigned& length) const
    {
        return lookup_in(lut.data(), root_bits, bits, length);
    }
    // The same on a table's entries and root width held by the caller (in registers across
    // a run of codes).
    static unsigned lookup_in(const std::uint32_t* lut, unsigned root_bits, std::uint32_t bits, unsigned& length)
    {
        std::uint32_t entry = lut[bits >> (32 - root_bits)];
        unsigned used = root_bits;
        while (entry & 0x80000000u) {
            unsigned width = entry & 0xff;
            unsigned offset = (entry >> 8) & 0xffff;
            entry = lut[offset + ((bits << used) >> (32 - width))];
            used += width;
        }
        // A leaf stores how many bits of its level's index the code leaves unused.
        length = used - ((entry >> 8) & 0xff);
        return entry & 0xff;
    }
};

// The 34 tables, built once (thread-safe) on first use.
const MP3_HuffmanTable* huffman_tables();

// One code by a walk down the tree, bit by bit, signs and escape bits included: the plain
// form of the decoding. For tables 32 and 33 all four outputs are set, else x and y.
void decode_huffman_code(const MP3_HuffmanTable& table, int& x, int& y, int& v, int& w,
                         MP3_BitReservoir& reservoir);
