// The header tables the test fixtures build frames with, written out apart from the
// decoder's own so that a slip in either shows.
#pragma once

namespace trackmend::test {

// kbit/s by version (0 = MPEG-2 LSF, 1 = MPEG-1), layer - 1 and bit-rate index; 0 at 0 and 15.
inline constexpr int kTestBitrates[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}};

// Hz by version and frequency index; the reserved index 3 as 1, so that lengths stay finite.
inline constexpr int kTestRates[2][4] = {{22050, 24000, 16000, 1}, {44100, 48000, 32000, 1}};

}  // namespace trackmend::test
