#include "mpeg/MP3_HuffmanDecoder.h"

#include "mpeg/MP3_BitReservoir.h"
#include "mpeg/MP3_HuffmanTable.h"
#include "mpeg/MP3_SideInfo.h"

#include <algorithm>

void huffman_regions(const MP3_GranuleInfo& gi, const short long_bounds[23], unsigned regions[2])
{
    if (gi.short_blocks()) {
        regions[0] = 36;
        regions[1] = 576;
        return;
    }
    unsigned first = gi.region0_count + 1;
    unsigned second = gi.region0_count + gi.region1_count + 2;
    regions[0] = first <= 22 ? static_cast<unsigned>(long_bounds[first]) : 576;
    regions[1] = second <= 22 ? static_cast<unsigned>(long_bounds[second]) : 576;
}

int decode_spectrum(MP3_BitReservoir& reservoir, const MP3_GranuleInfo& gi, std::int32_t part2_start,
                    const short long_bounds[23], std::int32_t values[576])
{
    const MP3_HuffmanTable* tables = huffman_tables();
    const std::uint8_t* ring = reservoir.ring();
    // The reading position lives in a local variable: the stores into `values` would
    // otherwise force it through memory after every code.
    std::uint32_t pos = static_cast<std::uint32_t>(reservoir.bits_read());
    const std::int32_t end = part2_start + static_cast<std::int32_t>(gi.part2_3_length);
    unsigned regions[2];
    huffman_regions(gi, long_bounds, regions);
    // big_values above 288 only occur in damaged data: no more than 576 values are decoded.
    const unsigned bigEnd = std::min(2 * gi.big_values, 576u);

    unsigned i = 0;
    for (unsigned region = 0; region < 3 && i < bigEnd; ++region) {
        unsigned regionEnd = region < 2 ? std::min(std::max(regions[region], i), bigEnd) : bigEnd;
        const MP3_HuffmanTable& table = tables[gi.table_select[region] & 31];
        if (table.tree_length == 0) {
            for (; i < regionEnd; ++i)
                values[i] = 0;
            continue;
        }
        const unsigned linbits = table.linbits;
        const int escape = static_cast<int>(table.x_size) - 1;
        for (; i < regionEnd; i += 2) {
            std::uint32_t bits = MP3_BitReservoir::peek32_at(ring, pos);
            unsigned length;
            unsigned value = table.lookup(bits, length);
            int x = static_cast<int>(value >> 4);
            int y = static_cast<int>(value & 15);
            if (linbits == 0 || (x != escape && y != escape)) {
                // At most 19 code bits and two signs: all within the 32 bits at hand.
                // Sign bits without branches: a sign bit follows each non-zero value.
                bits <<= length;
                unsigned hasX = x != 0;
                int signX = -static_cast<int>((bits >> 31) & hasX);
                x = (x ^ signX) - signX;
                bits <<= hasX;
                unsigned hasY = y != 0;
                int signY = -static_cast<int>((bits >> 31) & hasY);
                y = (y ^ signY) - signY;
                pos += length + hasX + hasY;
            } else {
                pos += length;
                if (x == escape) {
                    x += static_cast<int>(MP3_BitReservoir::peek32_at(ring, pos) >> (32 - linbits));
                    pos += linbits;
                }
                if (x != 0) {
                    if (MP3_BitReservoir::peek32_at(ring, pos) & 0x80000000u)
                        x = -x;
                    ++pos;
                }
                if (y == escape) {
                    y += static_cast<int>(MP3_BitReservoir::peek32_at(ring, pos) >> (32 - linbits));
                    pos += linbits;
                }
                if (y != 0) {
                    if (MP3_BitReservoir::peek32_at(ring, pos) & 0x80000000u)
                        y = -y;
                    ++pos;
                }
            }
            values[i] = x;
            values[i + 1] = y;
        }
    }

    // Count1 quadruples while data remain.
    const MP3_HuffmanTable& quad = tables[32 + (gi.count1table_select & 1)];
    unsigned lastQuad = i;
    bool anyQuad = false;
    while (static_cast<std::int32_t>(pos) < end && i < 576) {
        std::uint32_t bits = MP3_BitReservoir::peek32_at(ring, pos);
        unsigned length;
        unsigned value = quad.lookup(bits, length);
        bits <<= length;
        int parts[4];
        for (unsigned k = 0; k < 4; ++k) {
            int part = static_cast<int>((value >> (3 - k)) & 1);
            if (part != 0) {
                if (bits & 0x80000000u)
                    part = -1;
                bits <<= 1;
                ++length;
            }
            parts[k] = part;
        }
        pos += length;
        lastQuad = i;
        anyQuad = true;
        // A quadruple at line 574 (damaged data) keeps only its two values below 576.
        for (unsigned k = 0; k < 4 && i < 576; ++k)
            values[i++] = parts[k];
    }

    int count = static_cast<int>(i);
    if (static_cast<std::int32_t>(pos) > end) {
        // The last code ran past this granule's data: drop its values.
        count = anyQuad ? static_cast<int>(lastQuad) : std::max(count - 4, 0);
    }
    // Whatever was decoded, the next granule starts here.
    reservoir.set_bits_read(end);
    for (int k = count; k < 576; ++k)
        values[k] = 0;
    return count;
}
