// Layer III side information: the per-frame fields that locate each granule's main data
// and say how its scale factors and spectrum are coded.
#pragma once

#include <cstdint>

struct MP3_GranuleInfo {
    std::uint32_t part2_3_length = 0;
    std::uint32_t big_values = 0;
    std::uint32_t global_gain = 0;
    std::uint32_t scalefac_compress = 0;
    std::uint32_t window_switching_flag = 0;
    std::uint32_t block_type = 0;
    std::uint32_t mixed_block_flag = 0;
    std::uint32_t table_select[3] = {};
    std::uint32_t subblock_gain[3] = {};
    std::uint32_t region0_count = 0;
    std::uint32_t region1_count = 0;
    std::uint32_t preflag = 0;
    std::uint32_t scalefac_scale = 0;
    std::uint32_t count1table_select = 0;

    bool short_blocks() const { return window_switching_flag != 0 && block_type == 2; }
    bool mixed_blocks() const { return short_blocks() && mixed_block_flag != 0; }
};

struct MP3_SideInfo {
    struct Channel {
        std::uint32_t scfsi[4] = {};
        MP3_GranuleInfo gr[2];
    };

    std::uint32_t main_data_begin = 0;
    std::uint32_t private_bits = 0;
    Channel ch[2];

    // Bytes of side information: 32 or 17 (MPEG-1 two channels or one), 17 or 9 (LSF).
    static unsigned byte_count(bool mpeg1, unsigned channels)
    {
        if (mpeg1)
            return channels == 2 ? 32 : 17;
        return channels == 2 ? 17 : 9;
    }

    // Reads the fields from `bytes` (byte_count bytes, first bit in the most significant
    // position). False, with the reading stopped, when a granule switches windows with
    // block type 0, which the standard forbids. Fields not transmitted keep their values.
    bool read(const std::uint8_t* bytes, bool mpeg1, unsigned channels);
};
