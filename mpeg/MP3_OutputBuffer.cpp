#include "mpeg/MP3_OutputBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "mpeg/MP3_Header.h"

MP3_PcmFrameBuffer::MP3_PcmFrameBuffer(unsigned channels)
    : m_channels(channels == 1 ? 1 : 2),
      m_capacity(kMaxSamplesPerChannel * m_channels * 2),
      m_data(std::make_unique<unsigned char[]>(m_capacity))
{
}

void MP3_PcmFrameBuffer::append_sample(unsigned channel, std::int16_t value)
{
    if (channel >= m_channels || m_written[channel] >= kMaxSamplesPerChannel)
        return;
    unsigned offset = (m_written[channel]++ * m_channels + channel) * 2;
    auto u = static_cast<std::uint16_t>(value);
    m_data[offset] = static_cast<unsigned char>(u & 0xFF);
    m_data[offset + 1] = static_cast<unsigned char>(u >> 8);
}

void MP3_PcmFrameBuffer::append_samples(unsigned channel, const std::int16_t* values, unsigned count)
{
    if (channel >= m_channels)
        return;
    unsigned room = kMaxSamplesPerChannel - m_written[channel];
    count = std::min(count, room);
    unsigned char* out = m_data.get() + (m_written[channel] * m_channels + channel) * 2;
    const unsigned step = m_channels * 2;
    if constexpr (std::endian::native == std::endian::little) {
        for (unsigned i = 0; i < count; ++i, out += step)
            std::memcpy(out, values + i, 2);
    } else {
        for (unsigned i = 0; i < count; ++i, out += step) {
            auto u = static_cast<std::uint16_t>(values[i]);
            out[0] = static_cast<unsigned char>(u & 0xFF);
            out[1] = static_cast<unsigned char>(u >> 8);
        }
    }
    m_written[channel] += count;
}

void MP3_PcmFrameBuffer::frame_complete()
{
    unsigned samples = m_written[0];
    if (m_channels == 2) {
        samples = std::max(samples, m_written[1]);
        // A channel that got fewer samples than the other is silent for the rest.
        for (unsigned c = 0; c < 2; ++c)
            for (unsigned i = m_written[c]; i < samples; ++i) {
                m_data[(i * 2 + c) * 2] = 0;
                m_data[(i * 2 + c) * 2 + 1] = 0;
            }
    }
    m_bytesReady = samples * m_channels * 2;
    m_frameReady = true;
    m_written[0] = m_written[1] = 0;
}

std::unique_ptr<MP3_PcmFrameBuffer> create_output_buffer(const MP3_Header& header)
{
    return std::make_unique<MP3_PcmFrameBuffer>(header.channels());
}
