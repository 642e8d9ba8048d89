#include "mpeg/MP3_Crc16.h"

void MP3_Crc16::add_bits(std::uint32_t value, unsigned n)
{
    // Only a few hundred bits per frame pass through here: a bit loop is fast enough.
    for (unsigned i = n; i-- > 0;) {
        bool top = (m_crc & 0x8000) != 0;
        bool bit = ((value >> i) & 1) != 0;
        m_crc = static_cast<std::uint16_t>(m_crc << 1);
        if (top != bit)
            m_crc ^= 0x8005;
    }
}

std::uint16_t MP3_Crc16::checksum()
{
    std::uint16_t sum = m_crc;
    m_crc = 0xFFFF;
    return sum;
}
