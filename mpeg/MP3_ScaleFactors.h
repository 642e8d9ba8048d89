// Layer III scale factors of one channel, and their reading from the bit reservoir
// (MPEG-1 with scale factor reuse between granules, and the LSF layout of ISO/IEC 13818-3).
#pragma once

#include <cstdint>

class MP3_BitReservoir;
struct MP3_GranuleInfo;

struct MP3_ScaleFactors {
    std::int32_t scalefac_l[23] = {};     // [21] and [22] stay 0
    std::int32_t scalefac_s[3][13] = {};  // [w][12] stays 0
    // LSF only: per band the largest value its width can code. In the right channel of an
    // intensity-coded LSF granule that value marks a line that is not intensity-coded.
    std::int32_t max_l[22] = {};
    std::int32_t max_s[13] = {};
};

// Long bands coded in front of the short bands of a mixed block: 8 in MPEG-1, 6 in LSF
// (lines 0..35 in both).
inline unsigned mixed_long_bands(bool mpeg1) { return mpeg1 ? 8 : 6; }

// MPEG-1: scfsi of the channel; granule 1 keeps granule 0's values of a group whose
// scfsi bit is set.
void read_scalefactors_mpeg1(MP3_BitReservoir& reservoir, const MP3_GranuleInfo& gi,
                             const std::uint32_t scfsi[4], unsigned granule, MP3_ScaleFactors& sf);

// LSF: `intensity_right` when the channel is the right one of an intensity-coded frame
// (mode_extension 1 or 3), whose scale factors are intensity positions. Stores preflag.
void read_scalefactors_lsf(MP3_BitReservoir& reservoir, MP3_GranuleInfo& gi, bool intensity_right,
                           MP3_ScaleFactors& sf);
