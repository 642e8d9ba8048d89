// The steps that take one Layer III granule from quantised values to subband samples:
// requantisation, stereo processing, reordering of short blocks, alias reduction, inverse
// MDCT with overlap-add, frequency inversion. All spectral arithmetic is single precision.
#pragma once

#include <cstdint>

struct MP3_GranuleInfo;
struct MP3_ScaleFactors;

namespace trackmend::mpeg::layer3 {

struct BandBounds;

// sign(x) |x|^(4/3) 2^((global_gain - 210)/4) with the scale factors of the line's band
// (and window), for the first `count` lines; the rest become 0.
void requantize(const std::int32_t values[576], int count, const MP3_GranuleInfo& gi,
                const MP3_ScaleFactors& sf, const BandBounds& bands, bool mpeg1, float out[576]);

struct StereoFrame {
    unsigned channels = 2;
    bool mpeg1 = true;
    unsigned mode = 0;            // 1 = joint stereo
    unsigned mode_extension = 0;  // bit 1 middle/side, bit 0 intensity
};

// in[c] -> out[c]. gi0 decides the block layout; gi1 and sf1 are the right channel's
// (its scale factors are the intensity positions).
void process_stereo(const StereoFrame& frame, const MP3_GranuleInfo& gi0, const MP3_GranuleInfo& gi1,
                    const MP3_ScaleFactors& sf1, const BandBounds& bands, const float in[2][576],
                    float out[2][576]);

// Brings the three windows of each short-block line together (lines 0..35 of a mixed
// block stay as they are).
void reorder_short(const float in[576], const MP3_GranuleInfo& gi, const BandBounds& bands, float out[576]);

void reduce_aliasing(float x[576], const MP3_GranuleInfo& gi);

// Inverse MDCT of 18 values with the window of `block_type` (0 normal, 1 start, 2 three
// short windows, 3 stop): 36 outputs.
void inverse_mdct(const float in[18], float out[36], unsigned block_type);
// The same in the form of `lanes` (4, or 8 where the processor has them): every form
// gives the same values bit for bit.
void inverse_mdct_lanes(const float in[18], float out[36], unsigned block_type, unsigned lanes);

// Inverse MDCT of all 32 subbands and overlap-add with the previous granule's halves.
// Subbands from `silent_from` on are known to be all zero: their transform is zero, so
// only the overlap is passed on.
void hybrid_synthesis(float x[576], float overlap[576], const MP3_GranuleInfo& gi, unsigned silent_from = 32);

// The first subband from which a granule channel is all zero after reordering and alias
// reduction, when no line from `lines` on was non-zero before stereo processing.
unsigned silent_subbands_from(unsigned lines, const MP3_GranuleInfo& gi, const BandBounds& bands);

// Sign change of the odd time samples of the odd subbands.
void frequency_inversion(float x[576]);

// Alias reduction, hybrid_synthesis and frequency inversion of one granule channel, in the
// form the processor runs best (eight lanes where it has them); with `fastest` false the
// three plain steps. Both give the same values bit for bit.
void hybrid_stage(float x[576], float overlap[576], const MP3_GranuleInfo& gi, unsigned silent_from = 32,
                  bool fastest = true);

}  // namespace trackmend::mpeg::layer3
