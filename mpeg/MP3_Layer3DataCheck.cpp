#include "mpeg/MP3_Layer3DataCheck.h"

#include "mpeg/MP3_BitReservoir.h"
#include "mpeg/MP3_HuffmanDecoder.h"
#include "mpeg/MP3_HuffmanTable.h"
#include "mpeg/MP3_SideInfo.h"

#include <algorithm>

MP3_SpectrumFault check_spectrum(MP3_BitReservoir& reservoir, const MP3_GranuleInfo& gi, std::int32_t part2_start,
                                 const short long_bounds[23])
{
    const MP3_HuffmanTable* tables = huffman_tables();
    const std::uint8_t* ring = reservoir.ring();
    const std::int32_t end = part2_start + static_cast<std::int32_t>(gi.part2_3_length);
    std::uint32_t pos = static_cast<std::uint32_t>(reservoir.bits_read());
    // Done before the first check, so the next channel's data are found even when a fault is
    // returned.
    reservoir.set_bits_read(end);
    if (static_cast<std::int32_t>(pos) > end)
        return MP3_SpectrumFault::overrun;
    if (gi.big_values > 288)
        return MP3_SpectrumFault::too_many_values;
    unsigned regions[2];
    huffman_regions(gi, long_bounds, regions);
    const unsigned bigEnd = 2 * gi.big_values;

    unsigned i = 0;
    for (unsigned region = 0; region < 3 && i < bigEnd; ++region) {
        const unsigned regionEnd = region < 2 ? std::min(std::max(regions[region], i), bigEnd) : bigEnd;
        if (i >= regionEnd)
            continue;
        const unsigned select = gi.table_select[region] & 31;
        if (select == 4 || select == 14)
            return MP3_SpectrumFault::bad_table;
        const MP3_HuffmanTable& table = tables[select];
        // A table without a tree has no code words: its lines cost no bits, and pos stays.
        if (table.tree_length == 0) {
            i = regionEnd;
            continue;
        }
        const unsigned linbits = table.linbits;
        const unsigned escape = table.x_size - 1;
        const std::uint32_t* lut = table.lut.data();
        const unsigned rootBits = table.root_bits;
        for (; i < regionEnd; i += 2) {
            const std::uint32_t bits = MP3_BitReservoir::peek32_at(ring, pos);
            unsigned length;
            const unsigned value = MP3_HuffmanTable::lookup_in(lut, rootBits, bits, length);
            const unsigned x = value >> 4;
            const unsigned y = value & 15;
            // One sign bit follows for each non-zero value, and linbits more for a value equal to
            // the escape.
            length += (x != 0) + (y != 0);
            if (linbits != 0)
                length += (x == escape ? linbits : 0) + (y == escape ? linbits : 0);
            pos += length;
        }
        if (static_cast<std::int32_t>(pos) > end)
            return MP3_SpectrumFault::overrun;
    }

    const MP3_HuffmanTable& quad = tables[32 + (gi.count1table_select & 1)];
    const std::uint32_t* quadLut = quad.lut.data();
    const unsigned quadRootBits = quad.root_bits;
    // Bits left once all 576 lines are filled are not read (the compliance streams have
    // them): only a code that runs past the granule's end is a fault.
    while (static_cast<std::int32_t>(pos) < end && i < 576) {
        const std::uint32_t bits = MP3_BitReservoir::peek32_at(ring, pos);
        unsigned length;
        const unsigned value = MP3_HuffmanTable::lookup_in(quadLut, quadRootBits, bits, length);
        // Each set bit of the quadruple is a line of magnitude 1 with its own sign bit: 1011 adds
        // three.
        pos += length + static_cast<unsigned>(__builtin_popcount(value & 15));
        i += 4;
    }
    if (static_cast<std::int32_t>(pos) > end)
        return MP3_SpectrumFault::overrun;
    return MP3_SpectrumFault::none;
}
