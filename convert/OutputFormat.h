// The WAVE formats of the conversion option: 0 = "1:1" (16-bit PCM), 1 = "1:4" (IMA ADPCM),
// both 44100 Hz stereo.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/RiffWaveFormat.h"

namespace trackmend {

constexpr int kOptionUncompressed = 0;
constexpr int kOptionCompressed = 1;
constexpr std::uint32_t kOutputRate = 44100;
constexpr std::uint16_t kOutputChannels = 2;

// The format block for the option; any other value gives a zero block.
std::unique_ptr<WaveFormat> BuildFormatBlock(int option);
// Bytes a second of audio takes in the option's file: 176400 or 44251.
std::uint32_t OutputByteRate(int option);

}  // namespace trackmend
