#include "convert/FloatStream.h"

#include <soxr.h>
#include <stdexcept>
#include <string>

#include "audio/CAudioMpegFile.h"
#include "convert/CGaplessReader.h"
#include "platform/ResourceShortage.h"

namespace trackmend {

namespace {
// More than the resampler takes for its filters and buffers at the highest quality.
constexpr std::size_t kResamplerRoom = 16 << 20;
}  // namespace

namespace {

constexpr long kBlockValues = 8192;

}  // namespace

struct FloatStream::Resampler {
    soxr_t handle = nullptr;
    ~Resampler()
    {
        if (handle != nullptr)
            soxr_delete(handle);
    }
};

FloatStream::FloatStream(CAudioMpegFile& file, bool gapless)
    : m_reader(std::make_unique<CGaplessReader>(file, gapless)), m_channels(file.GetChannels() == 1 ? 1 : 2),
      m_rate(file.GetSampleRate() == 0 ? 44100 : file.GetSampleRate()), m_decodedBlock(kBlockValues)
{
    m_reader->Begin();
    if (m_rate != 44100) {
        m_resampler = std::make_unique<Resampler>();
        // The resampler's library does not survive an allocation that fails while it
        // processes: the room it takes is made sure of first (a shortage, not a crash).
        trackmend::ensureMemoryFor(kResamplerRoom);
        soxr_error_t error = nullptr;
        // The same quality as the 16-bit path, kept in single precision to the end.
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        m_resampler->handle = soxr_create(m_rate, 44100, 2, &error, &io, &quality, nullptr);
        if (error != nullptr || m_resampler->handle == nullptr)
            throw std::runtime_error(std::string("resampler: ") + (error ? error : "cannot be created"));
    }
}

FloatStream::~FloatStream() = default;

const std::vector<float>& FloatStream::next()
{
    m_out.clear();
    while (m_out.empty() && !m_ended) {
        // Whole sample frames: the request is a multiple of both channel counts.
        const long got =
            m_reader->Read(m_decodedBlock.data(), kBlockValues * long(sizeof(float))) / long(sizeof(float));
        if (got < kBlockValues)
            m_ended = true;
        const std::size_t values = got > 0 ? static_cast<std::size_t>(got) : 0;
        m_decoded += static_cast<std::int64_t>(values);
        const std::size_t frames = values / m_channels;
        std::vector<float>& stereo = m_resampler ? m_stereo : m_out;
        stereo.resize(2 * frames);
        if (m_channels == 1) {
            for (std::size_t i = 0; i < frames; ++i)
                stereo[2 * i] = stereo[2 * i + 1] = m_decodedBlock[i];
        } else {
            std::copy(m_decodedBlock.begin(), m_decodedBlock.begin() + static_cast<long>(2 * frames), stereo.begin());
        }
        if (!m_resampler)
            continue;
        // Values of the 16-bit scale pass the resampler as they are: it is linear.
        const std::size_t capacity = frames * 44100 / m_rate + 64;
        m_out.resize(2 * capacity);
        std::size_t done = 0, produced = 0;
        soxr_process(m_resampler->handle, frames > 0 ? m_stereo.data() : nullptr, frames, &done, m_out.data(),
                     capacity, &produced);
        m_out.resize(2 * produced);
        if (m_ended) {
            // The resampler's last samples.
            std::vector<float> block(2 * 4096);
            for (;;) {
                produced = 0;
                soxr_process(m_resampler->handle, nullptr, 0, nullptr, block.data(), 4096, &produced);
                if (produced == 0)
                    break;
                m_out.insert(m_out.end(), block.begin(), block.begin() + static_cast<long>(2 * produced));
            }
        }
    }
    return m_out;
}

}  // namespace trackmend
