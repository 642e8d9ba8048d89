#include "mpeg/MP3_HuffmanDecoder.h"

#include "mpeg/MP3_BitReservoir.h"
#include "mpeg/MP3_HuffmanTable.h"
#include "mpeg/MP3_SideInfo.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The next bits of the reservoir in a 64-bit register, at least 32 of them after every
// take(): codes are read by shifts, and the ring is touched only every few codes.
class BitCache {
public:
    BitCache(const std::uint8_t* ring, std::uint32_t pos) : m_ring(ring), m_pos(pos) { refill(); }
    std::uint32_t peek() const { return static_cast<std::uint32_t>(m_cache >> 32); }
    void take(unsigned n)
    {
        m_pos += n;
        m_cache <<= n;
        m_avail -= n;
        if (m_avail < 32)
            refill();
    }
    std::uint32_t position() const { return m_pos; }

private:
    void refill()
    {
        unsigned byte = (m_pos >> 3) & (MP3_BitReservoir::kSize - 1);
        std::uint64_t word;
        std::memcpy(&word, m_ring + byte, sizeof word);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        m_cache = word << (m_pos & 7);
        m_avail = 64 - (m_pos & 7);
    }

    const std::uint8_t* m_ring;
    std::uint32_t m_pos;
    std::uint64_t m_cache = 0;
    unsigned m_avail = 0;
};

}  // namespace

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
    // The reading position lives in a local cache: the stores into `values` would
    // otherwise force it through memory after every code.
    BitCache cache(ring, static_cast<std::uint32_t>(reservoir.bits_read()));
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
        const std::uint32_t* lut = table.lut.data();
        const unsigned rootBits = table.root_bits;
        const std::uint32_t* signedLut = table.signed_lut.data();
        const unsigned signedShift = 32 - table.signed_bits;
        for (; i < regionEnd; i += 2) {
            std::uint32_t bits = cache.peek();
            // Most codes come with their signs from one look-up.
            const std::uint32_t entry = signedLut[bits >> signedShift];
            if (entry & 0xFF) {
                values[i] = static_cast<std::int8_t>(entry >> 8);
                values[i + 1] = static_cast<std::int8_t>(entry >> 16);
                cache.take(entry & 0xFF);
                continue;
            }
            unsigned length;
            unsigned value = MP3_HuffmanTable::lookup_in(lut, rootBits, bits, length);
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
                cache.take(length + hasX + hasY);
            } else {
                // Escape bits come before the sign bit of their value.
                cache.take(length);
                if (x == escape) {
                    x += static_cast<int>(cache.peek() >> (32 - linbits));
                    cache.take(linbits);
                }
                if (x != 0) {
                    if (cache.peek() & 0x80000000u)
                        x = -x;
                    cache.take(1);
                }
                if (y == escape) {
                    y += static_cast<int>(cache.peek() >> (32 - linbits));
                    cache.take(linbits);
                }
                if (y != 0) {
                    if (cache.peek() & 0x80000000u)
                        y = -y;
                    cache.take(1);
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
    // Every quadruple code with its signs fits its table's signed look-up (at most 6 + 4 bits).
    const std::uint32_t* quadLut = quad.signed_lut.data();
    const unsigned quadShift = 32 - quad.signed_bits;
    while (static_cast<std::int32_t>(cache.position()) < end && i < 576) {
        const std::uint32_t entry = quadLut[cache.peek() >> quadShift];
        int parts[4];
        for (unsigned k = 0; k < 4; ++k)
            parts[k] = MP3_HuffmanTable::signed_value(entry, k);
        cache.take(entry & 0xFF);
        lastQuad = i;
        anyQuad = true;
        if (i + 4 <= 576) {
            values[i] = parts[0];
            values[i + 1] = parts[1];
            values[i + 2] = parts[2];
            values[i + 3] = parts[3];
            i += 4;
        } else {
            // A quadruple at line 574 (damaged data) keeps only its two values below 576.
            for (unsigned k = 0; k < 4 && i < 576; ++k)
                values[i++] = parts[k];
        }
    }

    int count = static_cast<int>(i);
    if (static_cast<std::int32_t>(cache.position()) > end) {
        // The last code ran past this granule's data: drop its values.
        count = anyQuad ? static_cast<int>(lastQuad) : std::max(count - 4, 0);
    }
    // Whatever was decoded, the next granule starts here.
    reservoir.set_bits_read(end);
    for (int k = count; k < 576; ++k)
        values[k] = 0;
    return count;
}
