/*
 * Hashes bytes with SHA-256, fed in pieces of whatever length, and offers a helper that hashes a
 * whole file. Input passes through add, which hands full 64-byte blocks to block and keeps the
 * remainder in m_buffer for the next call. Calling finish pads through the same add path, reads
 * the digest out of m_state and resets the object, so a digest can be taken only once per message.
 */
#include "platform/Sha256.h"
#include "platform/ResourceShortage.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace trackmend {

namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t rotr(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void Sha256::block(const std::uint8_t* p)
{
    // Message schedule: the first 16 words are the block read big-endian, whatever the host's byte
    // order, and the other 48 are mixed from earlier words.
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<std::uint32_t>(p[4 * i]) << 24 | static_cast<std::uint32_t>(p[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    std::uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (int i = 0; i < 64; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, as the algorithm requires; e and a must be
        // assigned last in their halves of the shift, after their old values have moved on.
        std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The working variables are added to the old state, not stored over it, which chains each
    // block to those before.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
}

void Sha256::add(const void* data, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_length += length;
    // A partial block is topped up first, to keep the bytes in order; if it is still not full, all
    // input has been consumed.
    if (m_buffered > 0) {
        std::size_t n = std::min(length, sizeof m_buffer - m_buffered);
        std::memcpy(m_buffer + m_buffered, p, n);
        m_buffered += n;
        p += n;
        length -= n;
        if (m_buffered < sizeof m_buffer)
            return;
        block(m_buffer);
        m_buffered = 0;
    }
    // Whole blocks are hashed straight from the caller's memory; under 64 bytes remain, so
    // m_buffer is never left full between calls.
    for (; length >= 64; p += 64, length -= 64)
        block(p);
    std::memcpy(m_buffer, p, length);
    m_buffered = length;
}

Sha256::Digest Sha256::finish()
{
    // Taken before padding, because add also counts the padding bytes in m_length. For "abc" this
    // is 24.
    const std::uint64_t bits = m_length * 8;
    const std::uint8_t one = 0x80;
    add(&one, 1);
    const std::uint8_t zero = 0;
    // Leaves exactly 8 bytes for the length. With 3 bytes of message, 0x80 makes 4 and 52 zeros
    // follow; with 60, the zeros complete that block, m_buffered returns to 0, and 56 more go into
    // the next.
    while (m_buffered != 56)
        add(&zero, 1);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    add(length, 8);
    Digest digest;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[static_cast<std::size_t>(4 * i + j)] = static_cast<std::uint8_t>(m_state[i] >> (24 - 8 * j));
    *this = Sha256();
    return digest;
}

std::string Sha256::hex(const Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::optional<std::string> sha256OfFile(const std::string& path, int* error)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        throwIfResourceShortage(errno);
        if (error != nullptr)
            *error = errno;
        return std::nullopt;
    }
    Sha256 hash;
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A read interrupted by a signal has delivered nothing, so it is simply repeated.
            if (errno == EINTR)
                continue;
            if (error != nullptr)
                *error = errno;
            return std::nullopt;
        }
        if (got == 0)
            break;
        hash.add(buffer.data(), static_cast<std::size_t>(got));
    }
    return Sha256::hex(hash.finish());
}

}  // namespace trackmend
