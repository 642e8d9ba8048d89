// The Layer III bit reservoir: a ring of 4096 bytes into which each frame's main data are
// appended and from which granules read their scale factors and Huffman codes, reaching
// back into the main data of earlier frames.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

class MP3_BitReservoir {
public:
    static constexpr unsigned kSize = 4096;

    MP3_BitReservoir() = default;

    // Overwrites the oldest slot; never refuses a byte.
    void put_byte(unsigned value)
    {
        m_data[m_writePos] = static_cast<std::uint8_t>(value);
        if (m_writePos < kGuard)
            m_data[kSize + m_writePos] = static_cast<std::uint8_t>(value);
        m_writePos = (m_writePos + 1) & (kSize - 1);
    }

    // The same as put_byte for each of n bytes, copied in at most a few pieces.
    void put_bytes(const std::uint8_t* bytes, unsigned n)
    {
        while (n > 0) {
            const unsigned piece = n < kSize - m_writePos ? n : kSize - m_writePos;
            std::memcpy(m_data + m_writePos, bytes, piece);
            if (m_writePos < kGuard)
                std::memcpy(m_data + kSize, m_data, kGuard);
            m_writePos = (m_writePos + piece) & (kSize - 1);
            bytes += piece;
            n -= piece;
        }
    }

    // The next n bits, most significant first. n above 32 only skips bits (result 0).
    // Reads beyond the bytes appended return whatever the ring slots hold.
    std::uint32_t read_bits(unsigned n)
    {
        if (n == 0)
            return 0;
        if (n > 32) {
            m_bitsRead += static_cast<std::int32_t>(n);
            return 0;
        }
        std::uint32_t value = peek32() >> (32 - n);
        m_bitsRead += static_cast<std::int32_t>(n);
        return value;
    }
    unsigned read_bit()
    {
        unsigned value = peek32() >> 31;
        ++m_bitsRead;
        return value;
    }
    std::int32_t bits_read() const { return m_bitsRead; }
    void rewind_bits(unsigned n) { m_bitsRead -= static_cast<std::int32_t>(n); }
    // Brings the counters down by whole ring turns without moving the reading position
    // when n is a multiple of 4096.
    void rewind_bytes(unsigned n) { m_bitsRead -= 8 * static_cast<std::int32_t>(n); }

    // The next 32 bits, most significant first, without taking them.
    std::uint32_t peek32() const { return peek32_at(m_data, static_cast<std::uint32_t>(m_bitsRead)); }
    // The same on the ring `data` at bit position `bit` (taken modulo the ring), for
    // readers that keep the position in a local variable.
    static std::uint32_t peek32_at(const std::uint8_t* data, std::uint32_t bit)
    {
        unsigned pos = bit & (kSize * 8 - 1);
        std::uint64_t word;
        std::memcpy(&word, data + (pos >> 3), sizeof word);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        return static_cast<std::uint32_t>((word << (pos & 7)) >> 32);
    }
    const std::uint8_t* ring() const { return m_data; }
    void set_bits_read(std::int32_t bits) { m_bitsRead = bits; }
    void skip_bits(unsigned n) { m_bitsRead += static_cast<std::int32_t>(n); }

private:
    // The first bytes of the ring are mirrored behind its end so that a 32-bit window
    // never has to wrap.
    static constexpr unsigned kGuard = 8;

    std::uint8_t m_data[kSize + kGuard] = {};
    unsigned m_writePos = 0;
    // Bits taken so far, less what was given back; the reading position in the ring is
    // this count modulo 4096 bytes.
    std::int32_t m_bitsRead = 0;
};
