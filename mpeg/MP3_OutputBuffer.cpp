/*
 * Gathers the decoded PCM of one frame in a single interleaved block. Each channel has its own
 * write position, so the two can be filled in any order and in runs of any length; samples past
 * 1152 per channel are dropped. frame_complete() pads the shorter channel, publishes the byte
 * count and rewinds both positions, but the bytes stay in place until later appends overwrite
 * them. The reader therefore has to take them before the next frame is appended.
 */
#include "mpeg/MP3_OutputBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "mpeg/MP3_Header.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Any channel count other than 1 becomes 2. The size depends on the members declared before it:
// 16-bit stereo gives 1152 * 2 * 2 = 4608 bytes, float stereo 9216.
MP3_PcmFrameBuffer::MP3_PcmFrameBuffer(unsigned channels, bool floating)
    : m_channels(channels == 1 ? 1 : 2),
      m_sampleBytes(floating ? sizeof(float) : 2),
      m_capacity(kMaxSamplesPerChannel * m_channels * m_sampleBytes),
      m_data(std::make_unique<unsigned char[]>(m_capacity))
{
}

void MP3_PcmFrameBuffer::append_sample(unsigned channel, std::int16_t value)
{
    if (channel >= m_channels || m_written[channel] >= kMaxSamplesPerChannel)
        return;
    // The value is widened without scaling, so full scale stays 32768 in a float buffer.
    if (takes_float()) {
        const float f = value;
        append_float_samples(channel, &f, 1);
        return;
    }
    // Sample index 2 of channel 1 in stereo lands at byte (2 * 2 + 1) * 2 = 10.
    unsigned offset = (m_written[channel]++ * m_channels + channel) * 2;
    auto u = static_cast<std::uint16_t>(value);
    m_data[offset] = static_cast<unsigned char>(u & 0xFF);
    m_data[offset + 1] = static_cast<unsigned char>(u >> 8);
}

void MP3_PcmFrameBuffer::append_samples(unsigned channel, const std::int16_t* values, unsigned count)
{
    if (channel >= m_channels)
        return;
    if (takes_float()) {
        for (unsigned i = 0; i < count; ++i)
            append_sample(channel, values[i]);
        return;
    }
    // Cannot wrap below zero, because each append stops at kMaxSamplesPerChannel.
    unsigned room = kMaxSamplesPerChannel - m_written[channel];
    count = std::min(count, room);
    unsigned char* out = m_data.get() + (m_written[channel] * m_channels + channel) * 2;
    const unsigned step = m_channels * 2;
    if constexpr (std::endian::native == std::endian::little) {
        unsigned i = 0;
#if defined(__SSE2__)
        if (m_channels == 2) {
            // Eight samples at a time into their halves of eight whole stereo pairs (from the
            // pair's first byte); the other channel's halves keep what they hold.
            const __m128i zero = _mm_setzero_si128();
            // Each 32-bit lane is one stereo pair with channel 0 in its low half, so the mask
            // preserves the opposite half. Without it, a channel appended earlier would be wiped.
            const __m128i keep = _mm_set1_epi32(channel == 0 ? static_cast<int>(0xFFFF0000u) : 0x0000FFFF);
            unsigned char* pairs = out - 2 * channel;
            for (; i + 8 <= count; i += 8, pairs += 32) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
                const __m128i low = channel == 0 ? _mm_unpacklo_epi16(v, zero) : _mm_unpacklo_epi16(zero, v);
                const __m128i high = channel == 0 ? _mm_unpackhi_epi16(v, zero) : _mm_unpackhi_epi16(zero, v);
                __m128i* d = reinterpret_cast<__m128i*>(pairs);
                _mm_storeu_si128(d, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(d), keep), low));
                _mm_storeu_si128(d + 1, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(d + 1), keep), high));
            }
            // Back to this channel's own half, where the loop below stores the remaining 0 to 7
            // samples.
            out = pairs + 2 * channel;
        }
#endif
        for (; i < count; ++i, out += step)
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

void MP3_PcmFrameBuffer::append_float_samples(unsigned channel, const float* values, unsigned count)
{
    // A 16-bit buffer ignores float input instead of converting it, so callers check takes_float()
    // first.
    if (channel >= m_channels || !takes_float())
        return;
    count = std::min(count, kMaxSamplesPerChannel - m_written[channel]);
    unsigned char* out = m_data.get() + (m_written[channel] * m_channels + channel) * sizeof(float);
    for (unsigned i = 0; i < count; ++i, out += m_channels * sizeof(float))
        std::memcpy(out, values + i, sizeof(float));
    m_written[channel] += count;
}

void MP3_PcmFrameBuffer::frame_complete()
{
    // The block is not cleared between frames; without the padding, a short channel would replay
    // samples of an earlier frame.
    unsigned samples = m_written[0];
    if (m_channels == 2) {
        samples = std::max(samples, m_written[1]);
        // A channel that got fewer samples than the other is silent for the rest (all-zero
        // bytes are 0 in both forms).
        for (unsigned c = 0; c < 2; ++c)
            for (unsigned i = m_written[c]; i < samples; ++i)
                std::memset(&m_data[(i * 2 + c) * m_sampleBytes], 0, m_sampleBytes);
    }
    m_bytesReady = samples * m_channels * m_sampleBytes;
    m_frameReady = true;
    m_written[0] = m_written[1] = 0;
}

std::unique_ptr<MP3_PcmFrameBuffer> create_output_buffer(const MP3_Header& header, bool floating)
{
    return std::make_unique<MP3_PcmFrameBuffer>(header.channels(), floating);
}
