/*
 * Unpacks the side information of a Layer III frame from its bytes into MP3_SideInfo. One
 * FieldReader walks the bits from first to last, so the order and widths of the get calls are the
 * layout itself: moving or dropping one shifts all fields behind it.
 */
#include "mpeg/MP3_SideInfo.h"

namespace {

class FieldReader {
public:
    explicit FieldReader(const std::uint8_t* bytes) : m_bytes(bytes) {}
    // Knows no end of the data, so `bytes` must hold all the fields that read asks for.
    std::uint32_t get(unsigned n)
    {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < n; ++i, ++m_pos)
            value = (value << 1) | ((m_bytes[m_pos >> 3] >> (7 - (m_pos & 7))) & 1u);
        return value;
    }

private:
    const std::uint8_t* m_bytes;
    unsigned m_pos = 0;
};

}  // namespace

bool MP3_SideInfo::read(const std::uint8_t* bytes, bool mpeg1, unsigned channels)
{
    FieldReader in(bytes);
    main_data_begin = in.get(mpeg1 ? 9 : 8);
    if (mpeg1)
        private_bits = in.get(channels == 1 ? 5 : 3);
    else
        private_bits = in.get(channels == 1 ? 1 : 2);
    if (mpeg1)
        for (unsigned c = 0; c < channels; ++c)
            for (std::uint32_t& bit : ch[c].scfsi)
                bit = in.get(1);
    unsigned granules = mpeg1 ? 2 : 1;
    for (unsigned g = 0; g < granules; ++g) {
        for (unsigned c = 0; c < channels; ++c) {
            MP3_GranuleInfo& gi = ch[c].gr[g];
            gi.part2_3_length = in.get(12);
            gi.big_values = in.get(9);
            gi.global_gain = in.get(8);
            gi.scalefac_compress = in.get(mpeg1 ? 4 : 9);
            gi.window_switching_flag = in.get(1);
            // Both branches take 22 bits (2+1+5+5+9 or 15+4+3), so a granule's length does not
            // depend on the flag.
            if (gi.window_switching_flag) {
                gi.block_type = in.get(2);
                gi.mixed_block_flag = in.get(1);
                gi.table_select[0] = in.get(5);
                gi.table_select[1] = in.get(5);
                for (std::uint32_t& gain : gi.subblock_gain)
                    gain = in.get(3);
                if (gi.block_type == 0)
                    return false;
                // No region counts are sent here. The pair is 8 and 12 for pure short blocks,
                // otherwise 7 and 13; table_select[2] is not transmitted and keeps its value.
                gi.region0_count = (gi.block_type == 2 && gi.mixed_block_flag == 0) ? 8 : 7;
                gi.region1_count = 20 - gi.region0_count;
            } else {
                for (std::uint32_t& table : gi.table_select)
                    table = in.get(5);
                gi.region0_count = in.get(4);
                gi.region1_count = in.get(3);
                gi.block_type = 0;
            }
            if (mpeg1)
                gi.preflag = in.get(1);
            gi.scalefac_scale = in.get(1);
            gi.count1table_select = in.get(1);
        }
    }
    return true;
}
