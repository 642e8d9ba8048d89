/*
 * Reads the scale factors of one granule channel from the bit reservoir, with one function for
 * MPEG-1 and one for the LSF streams. Both turn scalefac_compress into bit widths, then read the
 * values in stream order into long bands, short bands per window, or a mix of the two. The LSF
 * function also sets gi.preflag and records the largest value each band's width can hold. Bands at
 * the top that carry no coded factor are set to 0.
 */
#include "mpeg/MP3_ScaleFactors.h"

#include "mpeg/MP3_BitReservoir.h"
#include "mpeg/MP3_Layer3Tables.h"
#include "mpeg/MP3_SideInfo.h"

void read_scalefactors_mpeg1(MP3_BitReservoir& reservoir, const MP3_GranuleInfo& gi,
                             const std::uint32_t scfsi[4], unsigned granule, MP3_ScaleFactors& sf)
{
    unsigned w1 = trackmend::mpeg::layer3::kSlen[gi.scalefac_compress & 15][0];
    unsigned w2 = trackmend::mpeg::layer3::kSlen[gi.scalefac_compress & 15][1];
    // In the stream the three windows of a band come together before the next band, so the window
    // loop has to be the inner one.
    auto read_short = [&](unsigned from, unsigned to, unsigned width) {
        for (unsigned b = from; b < to; ++b)
            for (unsigned w = 0; w < 3; ++w)
                sf.scalefac_s[w][b] = static_cast<std::int32_t>(reservoir.read_bits(width));
    };
    if (gi.short_blocks()) {
        // A mixed block codes long bands 0..7 and then short bands from 3, so 17 values use w1
        // instead of 18. Short bands 0..2 keep what sf held before.
        if (gi.mixed_block_flag) {
            for (unsigned b = 0; b < 8; ++b)
                sf.scalefac_l[b] = static_cast<std::int32_t>(reservoir.read_bits(w1));
            read_short(3, 6, w1);
        } else {
            read_short(0, 6, w1);
        }
        read_short(6, 12, w2);
        for (unsigned w = 0; w < 3; ++w)
            sf.scalefac_s[w][12] = 0;
        return;
    }
    static constexpr unsigned kGroups[5] = {0, 6, 11, 16, 21};
    for (unsigned group = 0; group < 4; ++group) {
        // A skipped group keeps the values already in sf, so the caller must pass the object
        // filled for this channel's granule 0. Granule 0 reads every group whatever scfsi says.
        if (granule != 0 && scfsi[group] != 0)
            continue;
        unsigned width = group < 2 ? w1 : w2;
        for (unsigned b = kGroups[group]; b < kGroups[group + 1]; ++b)
            sf.scalefac_l[b] = static_cast<std::int32_t>(reservoir.read_bits(width));
    }
    sf.scalefac_l[21] = sf.scalefac_l[22] = 0;
}

// scalefac_compress packs up to four widths as mixed-radix digits, and its range selects both the
// unpacking and the row of kNrOfSfb that says how many values use each width.
void read_scalefactors_lsf(MP3_BitReservoir& reservoir, MP3_GranuleInfo& gi, bool intensity_right,
                           MP3_ScaleFactors& sf)
{
    unsigned blockTypeNumber = 0;
    if (gi.short_blocks())
        blockTypeNumber = gi.mixed_block_flag ? 2 : 1;
    unsigned sfc = gi.scalefac_compress;
    unsigned slen[4] = {0, 0, 0, 0};
    unsigned blockNumber = 0;
    gi.preflag = 0;
    if (!intensity_right) {
        if (sfc < 400) {
            // For example 250 gives 250 / 16 = 15, hence widths 3 and 0, and 250 % 16 = 10, hence
            // 2 and 2.
            slen[0] = (sfc / 16) / 5;
            slen[1] = (sfc / 16) % 5;
            slen[2] = (sfc % 16) / 4;
            slen[3] = sfc % 4;
            blockNumber = 0;
        } else if (sfc < 500) {
            unsigned t = sfc - 400;
            slen[0] = (t / 4) / 5;
            slen[1] = (t / 4) % 5;
            slen[2] = t % 4;
            blockNumber = 1;
        } else {
            unsigned t = sfc - 500;
            slen[0] = t / 3;
            slen[1] = t % 3;
            gi.preflag = 1;
            blockNumber = 2;
        }
    } else {
        // The lowest bit takes no part in the widths here. An isc of 100 gives 100 / 36 = 2, and
        // its remainder 28 gives 4 and 4.
        unsigned isc = sfc / 2;
        if (isc < 180) {
            slen[0] = isc / 36;
            slen[1] = (isc % 36) / 6;
            slen[2] = (isc % 36) % 6;
            blockNumber = 3;
        } else if (isc < 244) {
            unsigned t = isc - 180;
            slen[0] = (t % 64) / 16;
            slen[1] = (t % 16) / 4;
            slen[2] = t % 4;
            blockNumber = 4;
        } else if (isc < 255) {
            unsigned t = isc - 244;
            slen[0] = t / 3;
            slen[1] = t % 3;
            blockNumber = 5;
        } else {
            // 255 has no row in the standard (damaged data): no positions are coded, and
            // every line is then decoded as middle/side or plain stereo.
            blockNumber = 5;
        }
    }

    // Values are first read flat, in stream order, and dealt out to bands afterwards. Entries that
    // no part covers stay 0.
    std::int32_t buffer[45] = {};
    std::int32_t maxima[45] = {};
    unsigned k = 0;
    for (unsigned part = 0; part < 4; ++part) {
        unsigned count = trackmend::mpeg::layer3::kNrOfSfb[blockNumber][blockTypeNumber][part];
        for (unsigned i = 0; i < count && k < 45; ++i, ++k) {
            buffer[k] = static_cast<std::int32_t>(reservoir.read_bits(slen[part]));
            // The all-ones value of the width: 7 for 3 bits, 0 for a width of 0.
            maxima[k] = (1 << slen[part]) - 1;
        }
    }

    if (blockTypeNumber == 0) {
        for (unsigned b = 0; b < 21; ++b) {
            sf.scalefac_l[b] = buffer[b];
            sf.max_l[b] = maxima[b];
        }
        // Band 21 has no coded value, so it takes over the maximum of band 20 while its factor is
        // 0.
        sf.max_l[21] = maxima[20];
        sf.scalefac_l[21] = sf.scalefac_l[22] = 0;
        return;
    }
    // One position runs through long and short bands alike: a mixed block uses 6 + 9 * 3 = 33
    // entries, a pure short block 36.
    unsigned pos = 0;
    unsigned firstShort = 0;
    if (blockTypeNumber == 2) {
        // ISO/IEC 13818-3 mixed blocks: long bands 0..5, then short bands 3..11.
        for (unsigned b = 0; b < 6; ++b, ++pos) {
            sf.scalefac_l[b] = buffer[pos];
            sf.max_l[b] = maxima[pos];
        }
        firstShort = 3;
    }
    for (unsigned b = firstShort; b < 12; ++b) {
        // One maximum serves all three windows and is taken from the entry of window 0, so it must
        // be read before the loop advances pos.
        sf.max_s[b] = maxima[pos];
        for (unsigned w = 0; w < 3; ++w, ++pos)
            sf.scalefac_s[w][b] = buffer[pos];
    }
    sf.max_s[12] = sf.max_s[11];
    for (unsigned w = 0; w < 3; ++w)
        sf.scalefac_s[w][12] = 0;
}
