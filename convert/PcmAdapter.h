// Brings decoded PCM to the output's 44100 Hz stereo: a mono stream goes into both
// channels, other rates are resampled (high quality). 44100 Hz stereo passes untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace trackmend {

class PcmAdapter {
public:
    PcmAdapter(std::uint32_t inputRate, unsigned inputChannels);
    ~PcmAdapter();
    PcmAdapter(const PcmAdapter&) = delete;
    PcmAdapter& operator=(const PcmAdapter&) = delete;

    bool passesThrough() const { return m_passThrough; }
    // Interleaved 16-bit little-endian input of `bytes` bytes; returns the output bytes,
    // valid until the next call.
    const std::vector<unsigned char>& process(const void* data, std::size_t bytes);
    // The resampler's last samples at the end of the stream.
    const std::vector<unsigned char>& finish();

private:
    struct Resampler;
    std::uint32_t m_inputRate;
    unsigned m_inputChannels;
    bool m_passThrough;
    std::unique_ptr<Resampler> m_resampler;
    std::vector<unsigned char> m_out;
    std::vector<std::int16_t> m_stereo;
    unsigned char m_pending[4] = {};   // a sample frame split between two calls
    std::size_t m_pendingBytes = 0;
};

}  // namespace trackmend
