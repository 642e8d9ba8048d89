// The loudest sample of 16-bit PCM, the one rule for the normalisation's peak scan and the
// writer that keeps the peak while it writes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace trackmend {

// Widens `highest` and `lowest` by the whole little-endian samples of `bytes` (an odd last
// byte is not a sample).
inline void widenPeak(const std::uint8_t* bytes, std::size_t length, std::int32_t& highest, std::int32_t& lowest)
{
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        const auto sample = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
        highest = std::max<std::int32_t>(highest, sample);
        lowest = std::min<std::int32_t>(lowest, sample);
    }
}

inline void widenPeak(const std::int16_t* samples, std::size_t count, std::int32_t& highest, std::int32_t& lowest)
{
    for (std::size_t i = 0; i < count; ++i) {
        highest = std::max<std::int32_t>(highest, samples[i]);
        lowest = std::min<std::int32_t>(lowest, samples[i]);
    }
}

}  // namespace trackmend
