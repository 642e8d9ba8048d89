// CRC-16 of protected MPEG audio frames (generator 0x8005, initial value 0xFFFF): covers the
// header's low 16 bits and whatever the layer decoder feeds in before it asks.
#pragma once

#include <cstdint>

class MP3_Crc16 {
public:
    // Feeds the n low bits of value, most significant first (n from 0 to 32).
    void add_bits(std::uint32_t value, unsigned n);
    // The accumulated CRC; the accumulator starts again from 0xFFFF.
    std::uint16_t checksum();

private:
    std::uint16_t m_crc = 0xFFFF;
};
