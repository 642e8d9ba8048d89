// Constant tables of Layer III taken from the standards entry for entry: Huffman code
// words, scale factor band boundaries, scale factor widths and the preemphasis table.
#pragma once

#include <cstdint>

namespace trackmend::mpeg::layer3 {

// One code word of a Huffman table: the value (x in the high four bits and y in the low
// four; v w x y in the low four bits for the quadruple tables), its length and its bits,
// first bit in the most significant of the `length` low bits.
struct HuffmanCode {
    std::uint8_t value;
    std::uint8_t length;
    std::uint32_t bits;
};

struct HuffmanCodeTable {
    unsigned x_size;
    unsigned y_size;
    unsigned linbits;
    const HuffmanCode* codes;  // none for tables 0, 4 and 14
    unsigned count;
};

// Tables 0..31 code pairs, 32 and 33 are the quadruple tables A and B.
extern const HuffmanCodeTable kHuffmanCodeTables[34];

// Row by sfreq_index: 0 = 22.05, 1 = 24, 2 = 16, 3 = 44.1, 4 = 48, 5 = 32 kHz.
struct BandBounds {
    short long_bounds[23];
    short short_bounds[14];
};
extern const BandBounds kBandBounds[6];

// MPEG-1 slen1, slen2 by scalefac_compress.
extern const unsigned char kSlen[16][2];
// LSF scale factors per part: [block_number][block_type_number][part].
extern const unsigned char kNrOfSfb[6][3][4];
extern const unsigned char kPretab[22];

}  // namespace trackmend::mpeg::layer3
