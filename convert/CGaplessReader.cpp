#include "convert/CGaplessReader.h"

#include <algorithm>
#include <cstring>

#include "audio/CAudioMpegFile.h"
#include "mpeg/FirstFrame.h"
#include "mpeg/MP3_Header.h"

CGaplessReader::CGaplessReader(CAudioMpegFile& file, bool gapless) : m_file(file), m_bGapless(gapless)
{
}

void CGaplessReader::Begin()
{
    m_bDropHeaderFrame = false;
    m_nStartTrim = 0;
    m_nEndTrim = 0;
    m_nTagFrames = -1;
    m_bEndTrimmed = false;
    m_nSkipBytes = -1;
    m_nHoldBytes = 0;
    m_pending.clear();
    m_nPendingStart = 0;
    m_bEnd = false;
    if (!m_bGapless)
        return;
    const trackmend::mpeg::FirstFrame* facts = m_file.GetFirstFrame();
    const MP3_Header* stream = m_file.GetStreamHeader();
    if (!facts || !stream)
        return;
    m_nFrameBytes = (m_file.IsFloatOutput() ? sizeof(float) : 2) * std::max<unsigned>(1, m_file.GetChannels());
    m_bDropHeaderFrame = true;
    // Layers I and II carry no encoder delay of this kind: they only lose the header frame.
    if (stream->layer() == 3 && facts->tag && facts->tag->trusted()) {
        m_nStartTrim = facts->tag->delay + trackmend::mpeg::kDecoderDelay;
        m_nEndTrim = std::max(0, facts->tag->padding - trackmend::mpeg::kDecoderDelay);
        if (facts->frames)
            m_nTagFrames = static_cast<long>(std::min<std::uint32_t>(*facts->frames, 0x7FFFFFFF));
    }
    if (m_nTagFrames >= 0)
        m_nHoldBytes = static_cast<std::size_t>(m_nEndTrim) * m_nFrameBytes;
}

// Reads one block from the file into the pending bytes, dropping what the start trim says.
// False once the file has ended.
bool CGaplessReader::Fill()
{
    if (m_bEnd)
        return false;
    if (m_nPendingStart > 0 && m_nPendingStart >= m_pending.size() / 2) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_nPendingStart));
        m_nPendingStart = 0;
    }
    const std::size_t at = m_pending.size();
    m_pending.resize(at + kBlockSize);
    const long n = std::max(0L, ReadFile(m_pending.data() + at, kBlockSize));
    m_pending.resize(at + static_cast<std::size_t>(n));
    if (m_nSkipBytes < 0) {
        // The first block holds the first frame whole (no frame decodes to more).
        const long first = m_file.GetFirstFramePcmBytes();
        m_nSkipBytes = (m_bDropHeaderFrame ? std::max(0L, first) : 0) +
                       static_cast<std::int64_t>(m_nStartTrim) * m_nFrameBytes;
    }
    const std::size_t drop = static_cast<std::size_t>(std::min<std::int64_t>(m_nSkipBytes, m_pending.size() - at));
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(at),
                    m_pending.begin() + static_cast<std::ptrdiff_t>(at + drop));
    m_nSkipBytes -= static_cast<std::int64_t>(drop);
    if (n < kBlockSize) {
        m_bEnd = true;
        // The padding is the stream's last samples only when the stream is the one the
        // tag describes: every audio frame decoded, none more.
        if (m_nHoldBytes > 0 && m_file.GetFramesDecoded() - 1 == m_nTagFrames) {
            const std::size_t available = m_pending.size() - m_nPendingStart;
            m_pending.resize(m_pending.size() - std::min(available, m_nHoldBytes));
            m_bEndTrimmed = true;
        }
        m_nHoldBytes = 0;
    }
    return true;
}

long CGaplessReader::ReadFile(unsigned char* buffer, long bytes)
{
    if (!m_file.IsFloatOutput())
        return m_file.Read(1, 1, buffer, bytes);
    // Whole floats; the buffers here are aligned for them.
    const long values = bytes / long(sizeof(float));
    return m_file.ReadFloat(reinterpret_cast<float*>(buffer), values) * long(sizeof(float));
}

long CGaplessReader::Read(void* buffer, long bufferSize)
{
    if (!m_bGapless || (!m_bDropHeaderFrame && m_nStartTrim == 0 && m_nHoldBytes == 0 && m_pending.empty()))
        return ReadFile(static_cast<unsigned char*>(buffer), bufferSize);
    auto* out = static_cast<unsigned char*>(buffer);
    long done = 0;
    while (done < bufferSize) {
        const std::size_t held = m_bEnd ? 0 : m_nHoldBytes;
        const std::size_t ready = m_pending.size() - m_nPendingStart;
        if (ready > held) {
            const std::size_t n = std::min<std::size_t>(ready - held, static_cast<std::size_t>(bufferSize - done));
            std::memcpy(out + done, m_pending.data() + m_nPendingStart, n);
            m_nPendingStart += n;
            done += static_cast<long>(n);
            continue;
        }
        if (!Fill())
            break;
    }
    if (m_nPendingStart == m_pending.size()) {
        m_pending.clear();
        m_nPendingStart = 0;
    }
    return done;
}
