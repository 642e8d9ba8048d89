#include "convert/PcmAdapter.h"

#include <cstring>
#include <soxr.h>
#include <stdexcept>

#include "platform/ResourceShortage.h"


namespace trackmend {

namespace {
// More than the resampler takes for its filters and buffers at the highest quality.
constexpr std::size_t kResamplerRoom = 4 << 20;
}  // namespace

struct PcmAdapter::Resampler {
    soxr_t handle = nullptr;
    ~Resampler()
    {
        if (handle != nullptr)
            soxr_delete(handle);
    }
};

PcmAdapter::PcmAdapter(std::uint32_t inputRate, unsigned inputChannels)
    : m_inputRate(inputRate == 0 ? 44100 : inputRate), m_inputChannels(inputChannels == 1 ? 1 : 2),
      m_passThrough(m_inputRate == 44100 && m_inputChannels == 2)
{
    if (m_inputRate != 44100) {
        m_resampler = std::make_unique<Resampler>();
        // The resampler's library does not survive an allocation that fails while it
        // processes: the room it takes is made sure of first (a shortage, not a crash).
        trackmend::ensureMemoryFor(kResamplerRoom);
        soxr_error_t error = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        // Rounded, not dithered: the same source always gives the same bytes.
        io.flags |= SOXR_NO_DITHER;
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        m_resampler->handle = soxr_create(m_inputRate, 44100, 2, &error, &io, &quality, nullptr);
        if (error != nullptr || m_resampler->handle == nullptr)
            throw std::runtime_error(std::string("resampler: ") + (error ? error : "cannot be created"));
    }
}

PcmAdapter::~PcmAdapter() = default;

const std::vector<unsigned char>& PcmAdapter::process(const void* data, std::size_t bytes)
{
    m_out.clear();
    if (m_passThrough) {
        const auto* p = static_cast<const unsigned char*>(data);
        m_out.assign(p, p + bytes);
        return m_out;
    }
    // Whole sample frames only; a split frame waits for the next call.
    const std::size_t frameBytes = 2 * m_inputChannels;
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t frames = (m_pendingBytes + bytes) / frameBytes;
    if (frames == 0) {
        // The total is still under one frame, at most 3 bytes, so it fits m_pending.
        std::memcpy(m_pending + m_pendingBytes, p, bytes);
        m_pendingBytes += bytes;
        return m_out;
    }
    m_stereo.resize(frames * 2);
    auto putFrame = [this](std::size_t at, const unsigned char* frame) {
        std::int16_t left, right;
        std::memcpy(&left, frame, 2);
        if (m_inputChannels == 1)
            right = left;
        else
            std::memcpy(&right, frame + 2, 2);
        m_stereo[2 * at] = left;
        m_stereo[2 * at + 1] = right;
    };
    std::size_t frame = 0, used = 0;
    if (m_pendingBytes > 0) {
        // The frame begun in the last call, completed from this one.
        unsigned char first[4];
        // For stereo, 3 pending and 6 new bytes make 2 frames: 1 byte completes the first, 4 form
        // the second and the last one stays pending.
        used = frameBytes - m_pendingBytes;
        std::memcpy(first, m_pending, m_pendingBytes);
        std::memcpy(first + m_pendingBytes, p, used);
        putFrame(frame++, first);
    }
    for (; frame < frames; ++frame, used += frameBytes)
        putFrame(frame, p + used);
    m_pendingBytes = bytes - used;
    std::memcpy(m_pending, p + used, m_pendingBytes);

    if (!m_resampler) {
        m_out.resize(m_stereo.size() * 2);
        std::memcpy(m_out.data(), m_stereo.data(), m_out.size());
        return m_out;
    }
    // The resampler writes straight into the output buffer.
    const std::size_t capacity = frames * 44100 / m_inputRate + 64;
    // Four bytes a frame: 4800 frames at 48000 Hz get room for 4410 + 64, cut below to what was
    // produced.
    m_out.resize(capacity * 4);
    std::size_t done = 0, produced = 0;
    soxr_process(m_resampler->handle, m_stereo.data(), frames, &done, m_out.data(), capacity, &produced);
    m_out.resize(produced * 4);
    return m_out;
}

const std::vector<unsigned char>& PcmAdapter::finish()
{
    m_out.clear();
    if (!m_resampler)
        return m_out;
    std::vector<std::int16_t> block(4096 * 2);
    for (;;) {
        std::size_t produced = 0;
        // Null input marks the end of the stream; repeated calls then drain what the resampler
        // still holds.
        soxr_process(m_resampler->handle, nullptr, 0, nullptr, block.data(), 4096, &produced);
        if (produced == 0)
            break;
        const std::size_t at = m_out.size();
        m_out.resize(at + produced * 4);
        std::memcpy(m_out.data() + at, block.data(), produced * 4);
    }
    return m_out;
}

}  // namespace trackmend
