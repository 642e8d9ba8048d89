// The frame header's tables, shared by the decoder's header and the file check's scanner:
// bit rates and sampling frequencies by the header's indexes, and the names the result
// lines show for them. From bitrates.tsv and the standards' header description.
#pragma once

namespace trackmend::mpeg {

// kbit/s by version (0 = MPEG-2 LSF, 1 = MPEG-1), layer - 1 and bit-rate index; index 0
// (free format) and 15 (forbidden) hold 0.
inline constexpr unsigned kBitratesKbps[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};

// Hz by version and sampling-frequency index (3, reserved, has none).
inline constexpr unsigned kSampleRatesHz[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
inline constexpr const char* kSampleRateNames[2][3] = {{"22.05 kHz", "24 kHz", "16 kHz"},
                                                       {"44.1 kHz", "48 kHz", "32 kHz"}};

// By the layer as a number (0 = the reserved code).
inline constexpr const char* kLayerNames[4] = {"", "I", "II", "III"};

}  // namespace trackmend::mpeg
