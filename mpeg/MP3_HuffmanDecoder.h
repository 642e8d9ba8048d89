// Decoding of one granule's and channel's Huffman-coded spectrum (big values, then count1
// quadruples) from the bit reservoir, by lookup tables.
#pragma once

#include <cstdint>

class MP3_BitReservoir;
struct MP3_GranuleInfo;

// Reads the spectrum that starts at the reservoir's position and ends at part2_start +
// part2_3_length, where the reservoir is left whatever the data held. Fills all 576
// `values` and returns how many leading ones may be non-zero.
int decode_spectrum(MP3_BitReservoir& reservoir, const MP3_GranuleInfo& gi, std::int32_t part2_start,
                    const short long_bounds[23], std::int32_t values[576]);

// Region boundaries of the big values: [0] = region1_start, [1] = region2_start. Region
// counts that point past the band table end the region at line 576.
void huffman_regions(const MP3_GranuleInfo& gi, const short long_bounds[23], unsigned regions[2]);
