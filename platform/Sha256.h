// SHA-256 (FIPS 180-4), for the manifest of an in-place repair: the digests that tell an
// undo whether a file is still the one the repair left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace trackmend {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    void add(const void* data, std::size_t length);
    // The digest of everything added; the object then starts again.
    Digest finish();

    static std::string hex(const Digest& digest);

private:
    void block(const std::uint8_t* p);

    std::uint32_t m_state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint8_t m_buffer[64] = {};
    std::size_t m_buffered = 0;
    std::uint64_t m_length = 0;   // bytes added
};

// The digest of a file's bytes, in lower-case hexadecimal; nullopt (errno in `error`) when it
// cannot be read.
std::optional<std::string> sha256OfFile(const std::string& path, int* error = nullptr);

}  // namespace trackmend
