#include "platform/ImaAdpcmStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>

namespace trackmend {

std::unique_ptr<ImaAdpcmStream> ImaAdpcmStream::open(Direction direction, unsigned channels,
                                                     std::size_t blockAlign)
{
    if (channels == 0 || channels > kImaMaxChannels)
        return nullptr;
    std::size_t samples = imaSamplesPerBlock(blockAlign, channels);
    if (samples == 0)
        return nullptr;
    return std::unique_ptr<ImaAdpcmStream>(new ImaAdpcmStream(direction, channels, blockAlign, samples));
}

ImaAdpcmStream::ImaAdpcmStream(Direction direction, unsigned channels, std::size_t blockAlign,
                               std::size_t samplesPerBlock)
    : m_direction(direction), m_channels(channels), m_blockAlign(blockAlign),
      m_samplesPerBlock(samplesPerBlock), m_pcm(samplesPerBlock * channels)
{
}

std::size_t ImaAdpcmStream::sourceBlockBytes() const
{
    return m_direction == Direction::encode ? pcmBlockBytes() : m_blockAlign;
}

std::size_t ImaAdpcmStream::convertedSize(std::size_t sourceBytes) const
{
    std::size_t in = sourceBlockBytes();
    std::size_t out = m_direction == Direction::encode ? m_blockAlign : pcmBlockBytes();
    return (sourceBytes / in + (sourceBytes % in != 0 ? 1 : 0)) * out;
}

void ImaAdpcmStream::reset()
{
    std::fill(std::begin(m_states), std::end(m_states), ImaState{});
}

ConversionResult ImaAdpcmStream::convert(const void* source, std::size_t sourceLength, void* destination,
                                         std::size_t destinationLength, bool final)
{
    ConversionResult result;
    const auto* in = static_cast<const std::uint8_t*>(source);
    auto* out = static_cast<std::uint8_t*>(destination);
    const std::size_t inBlock = sourceBlockBytes();
    const std::size_t pcmBytes = pcmBlockBytes();

    if (m_direction == Direction::encode) {
        const std::size_t frameBytes = 2 * m_channels;
        // Many whole blocks: the first half of the channels here, the rest on a second
        // thread. Each channel's codes and headers are its own bytes of the blocks.
        const std::size_t whole = std::min(sourceLength / inBlock, destinationLength / m_blockAlign);
        if (m_channels >= 2 && whole >= kBlocksForTwoThreads) {
            const unsigned half = m_channels / 2;
            const std::size_t scratch = imaChannelScratchBytes(m_samplesPerBlock);
            std::vector<std::int16_t> samples(2 * m_samplesPerBlock);
            std::vector<std::uint8_t> codes(2 * scratch);
            auto encodeChannels = [&](unsigned first, unsigned last, int part) {
                for (unsigned ch = first; ch < last; ++ch)
                    imaEncodeChannel(in, m_channels, ch, m_samplesPerBlock, whole, m_blockAlign, out, m_states[ch],
                                     samples.data() + part * m_samplesPerBlock, codes.data() + part * scratch);
            };
            bool shared = false;
            try {
                std::thread second(encodeChannels, half, m_channels, 1);
                shared = true;
                encodeChannels(0, half, 0);
                second.join();
            } catch (const std::system_error&) {
                // No thread to be had: all channels here.
            }
            if (!shared)
                encodeChannels(0, m_channels, 0);
            result.sourceUsed = whole * inBlock;
            result.destinationUsed = whole * m_blockAlign;
        }
        while (destinationLength - result.destinationUsed >= m_blockAlign) {
            std::size_t left = sourceLength - result.sourceUsed;
            // A partial last block: whole sample frames only, the rest silence.
            std::size_t take = std::min(left, inBlock);
            if (take < inBlock)
                take = final ? take / frameBytes * frameBytes : 0;
            if (take == 0)
                break;
            const std::uint8_t* bytes = in + result.sourceUsed;
            if (take < pcmBytes)
                std::memset(m_pcm.data(), 0, pcmBytes);
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(m_pcm.data(), bytes, take / 2 * 2);
            } else {
                for (std::size_t i = 0; i < take / 2; ++i)
                    m_pcm[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            }
            imaEncodeBlock(m_pcm.data(), m_channels, m_samplesPerBlock, out + result.destinationUsed, m_states);
            result.sourceUsed += take;
            result.destinationUsed += m_blockAlign;
        }
        return result;
    }

    while (destinationLength - result.destinationUsed >= pcmBytes) {
        std::size_t left = sourceLength - result.sourceUsed;
        std::size_t take = std::min(left, inBlock);
        if (take < inBlock && !final)
            break;
        if (take == 0)
            break;
        std::size_t samples = imaDecodeBlock(in + result.sourceUsed, take, m_channels, m_pcm.data(),
                                             m_samplesPerBlock);
        result.sourceUsed += take;
        std::uint8_t* bytes = out + result.destinationUsed;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(bytes, m_pcm.data(), samples * m_channels * 2);
        } else {
            for (std::size_t i = 0; i < samples * m_channels; ++i) {
                auto value = static_cast<std::uint16_t>(m_pcm[i]);
                bytes[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
                bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
            }
        }
        result.destinationUsed += samples * m_channels * 2;
    }
    return result;
}

}  // namespace trackmend
