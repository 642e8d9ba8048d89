// Writing bit fields for Layer III fixtures: side information and main data built in a test.
#pragma once

#include "mpeg/MP3_BitReservoir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trackmend::test {

class BitWriter {
public:
    void put(std::uint32_t value, unsigned n)
    {
        for (int i = static_cast<int>(n) - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void put(const std::string& bits)
    {
        for (char c : bits)
            bit(c == '1');
    }
    void bit(bool b)
    {
        if (m_bits % 8 == 0)
            m_bytes.push_back(0);
        if (b)
            m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_bits % 8));
        ++m_bits;
    }
    unsigned size() const { return m_bits; }
    // Pads with zero bits up to `bytes` bytes.
    std::vector<std::uint8_t> bytes(std::size_t count = 0) const
    {
        std::vector<std::uint8_t> out = m_bytes;
        if (out.size() < count)
            out.resize(count, 0);
        return out;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    unsigned m_bits = 0;
};

inline void fill(MP3_BitReservoir& reservoir, const std::vector<std::uint8_t>& bytes)
{
    for (std::uint8_t b : bytes)
        reservoir.put_byte(b);
}

}  // namespace trackmend::test
