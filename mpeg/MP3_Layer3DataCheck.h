// Walks one granule's and channel's Huffman-coded spectrum as decode_spectrum reads it, but
// keeps no value: it only says whether the codes fit the granule's data. The thorough file
// check uses it where the decoder would go on to requantise.
#pragma once

#include <cstdint>

class MP3_BitReservoir;
struct MP3_GranuleInfo;

enum class MP3_SpectrumFault {
    none,
    bad_table,        // big values coded with table 4 or 14, which the standard leaves unused
    too_many_values,  // big_values above 288
    overrun,          // a code runs past the granule's part2_3_length
};

// Starts at the reservoir's position and leaves it at part2_start + part2_3_length.
MP3_SpectrumFault check_spectrum(MP3_BitReservoir& reservoir, const MP3_GranuleInfo& gi, std::int32_t part2_start,
                                 const short long_bounds[23]);
