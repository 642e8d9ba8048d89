/*
 * Turns an MPEG audio file into PCM on request, pulling one frame at a time through header, layer
 * decoder, synthesis filters and output buffer. A header is read one step ahead: opening finds the
 * first, and each decoded frame is followed by reading the next, so the end of the stream is known
 * while the last frame still waits for delivery. Whatever a request cannot take from a frame goes
 * to the carry buffer and leads the next request. initRead must come before reading, because
 * opening alone creates neither filters nor output buffer.
 */
#include "audio/CAudioMpegFile.h"

#include <algorithm>
#include <cstring>

#include "audio/CId3Tag.h"
#include "mpeg/MP3_Header.h"
#include "mpeg/MP3_Ibitstream.h"
#include "mpeg/MP3_Layer3Decoder.h"
#include "mpeg/MP3_OutputBuffer.h"
#include "mpeg/MP3_Subband.h"
#include "mpeg/MP3_SynthesisFilter.h"
#include "platform/Trace.h"

// The carry buffer is allocated once and holds at most the rest of one frame. A stereo frame of
// 1152 samples takes 4608 bytes as 16-bit PCM and 9216 as floats, both below kCarrySize.
CAudioMpegFile::CAudioMpegFile() : m_carry(std::make_unique<unsigned char[]>(kCarrySize))
{
    m_nFileKind = 1;
}

CAudioMpegFile::~CAudioMpegFile()
{
    exitRead();
}

// m_pCrc is only borrowed from the header, so it is cleared, not deleted. The header itself stays
// until OpenFile or exitRead replaces or drops it.
void CAudioMpegFile::CloseStream()
{
    m_pBitstream.reset();
    m_pCrc = nullptr;
}

bool CAudioMpegFile::OpenFile(int /*mode*/)
{
    CloseStream();

    std::string title;
    std::string artist;
    if (CId3Tag::Read(m_strFileName, title, artist)) {
        // An empty tag text, or a tag that could not be read, leaves the title already held in
        // place.
        if (!title.empty())
            m_strTitle = title;
        if (!artist.empty())
            m_strArtist = artist;
    }

    m_bEof = false;
    m_nCarry = 0;
    m_nCarryStart = 0;
    m_nFirstFramePcm = -1;
    m_nFramesDecoded = 0;

    m_pBitstream = std::make_unique<MP3_Ibitstream>(m_strFileName);
    // Must precede read_header, whose search for the first frame may already cross a long stretch
    // without one.
    if (m_stopCheck)
        m_pBitstream->set_stop_check(m_stopCheck);
    m_pHeader = std::make_unique<MP3_Header>();
    m_pStreamHeader.reset();
    if (!m_pHeader->read_header(*m_pBitstream, m_pCrc)) {
        TRACE("CAudioMpegFile::OpenFile defect!\n");
        m_bStopped = m_bStopped || m_pBitstream->stopped();
        // With the end flag set, a later ReadBytes delivers nothing, although bitstream and header
        // objects exist.
        m_bEof = true;
        return false;
    }
    if (std::uint32_t word = m_pBitstream->first_audio_header()) {
        m_pStreamHeader = std::make_unique<MP3_Header>();
        m_pStreamHeader->decode(word);
    }
    TRACE(" CAudioMpegFile::OpenFile( )\n");
    TRACE("   layer: %s\n", m_pHeader->layer_name());
    TRACE("   bitrate: %s\n", m_pHeader->bitrate_name());
    TRACE("   frequency: %s\n", m_pHeader->sample_frequency_name());
    TRACE("   mode: %s\n", m_pHeader->mode_name());
    return true;
}

bool CAudioMpegFile::initRead()
{
    // The Layer III decoder keeps plain pointers to the bitstream, header, filters and output
    // buffer, all of which are replaced below, so it has to go first.
    ReleaseLayer3Decoder();
    bool ok = OpenFile(modePlain);
    m_pFilter1 = std::make_unique<MP3_SynthesisFilter>(0, 32768.0f);
    m_pFilter2 = std::make_unique<MP3_SynthesisFilter>(1, 32768.0f);
    // Comes after OpenFile because the buffer is made from the header read there; it is created
    // even when opening failed.
    m_pOutputBuffer = create_output_buffer(*m_pHeader, m_bFloat);
    return ok;
}

void CAudioMpegFile::exitRead()
{
    CloseStream();
    m_pHeader.reset();
    ReleaseLayer3Decoder();
    m_pFilter1.reset();
    m_pFilter2.reset();
    m_pOutputBuffer.reset();
    m_nCarry = 0;
    m_nCarryStart = 0;
}

void CAudioMpegFile::DecodeCurrentFrame()
{
    switch (m_pHeader->layer()) {
    case 1:
    case 2:
        // A Layer III frame that comes later then starts with a new decoder, and a reset still
        // pending for the old one is dropped with it.
        ReleaseLayer3Decoder();
        decode_layer12_frame(*m_pHeader, *m_pBitstream, m_pCrc, *m_pFilter1, *m_pFilter2, *m_pOutputBuffer);
        break;
    case 3:
        DecodeLayer3Frame();
        break;
    default:
        break;
    }
}

// ---- Layer III ----

void CAudioMpegFile::DecodeLayer3Frame()
{
    if (!m_pLayer3Decoder)
        m_pLayer3Decoder = std::make_unique<MP3_Layer3Decoder>(m_pBitstream.get(), m_pHeader.get(), m_pFilter1.get(),
                                                               m_pFilter2.get(), m_pOutputBuffer.get());
    m_pLayer3Decoder->decode_frame();
    if (m_bLayer3ResetPending) {
        m_pLayer3Decoder->reset_after_seek();
        m_bLayer3ResetPending = false;
    }
}

void CAudioMpegFile::ReleaseLayer3Decoder()
{
    m_pLayer3Decoder.reset();
    m_bLayer3ResetPending = false;
}

void CAudioMpegFile::ResetLayer3AfterSeek()
{
    // The frame still in the frame buffer comes from before the seek and is decoded first,
    // with the reservoir it continues. Only then is the reservoir emptied: a frame from the
    // new position must not take its main data from the old frame's bytes.
    if (m_pLayer3Decoder)
        m_bLayer3ResetPending = true;
}

// ----

long CAudioMpegFile::Read([[maybe_unused]] long count, [[maybe_unused]] long size, void* buffer, long bufferSize)
{
    TRACE("     -> Read( %ld, %ld, %p, %ld)\n", count, size, buffer, bufferSize);
    if (m_bFloat)
        return 0;
    return ReadBytes(static_cast<unsigned char*>(buffer), bufferSize);
}

long CAudioMpegFile::ReadFloat(float* buffer, long count)
{
    if (!m_bFloat || count <= 0)
        return 0;
    // The byte count is turned back into values: a request for 100 floats asks for 400 bytes, and
    // if the stream ends after 200, the result is 50.
    return ReadBytes(reinterpret_cast<unsigned char*>(buffer), count * long(sizeof(float))) / long(sizeof(float));
}

long CAudioMpegFile::ReadBytes(unsigned char* out, long bufferSize)
{
    if (!out || bufferSize <= 0 || !m_pOutputBuffer || !m_pBitstream || !m_pHeader)
        return 0;
    long remaining = bufferSize;

    // Example: a 4608-byte frame met by a request for 1000 leaves 3608 bytes starting at 0. The
    // next request for 1000 copies from 0 and leaves 2608 starting at 1000.
    if (m_nCarry > 0) {
        long n = std::min<long>(m_nCarry, remaining);
        TRACE("   buffer->%p buf->%p %ld\n", static_cast<void*>(out), static_cast<void*>(m_carry.get()), n);
        std::memcpy(out, m_carry.get() + m_nCarryStart, static_cast<std::size_t>(n));
        out += n;
        remaining -= n;
        m_nCarry -= static_cast<int>(n);
        // The rest stays where it is: moving it down on every small request would cost a
        // frame's worth of copying per byte delivered.
        m_nCarryStart = m_nCarry > 0 ? m_nCarryStart + static_cast<int>(n) : 0;
    }

    while (remaining > 0 && !m_bEof) {
        // The current header is already read, so each pass decodes first and then looks for the
        // next header. Frames that give no PCM are passed over. If no header follows, the frame
        // just decoded is still delivered below.
        while (!m_pOutputBuffer->frame_ready() && !m_bEof) {
            // Evaluated before read_header can move the stream on to another frame.
            const bool first = m_nFirstFramePcm < 0 && m_pBitstream->current_frame() == 0;
            DecodeCurrentFrame();
            ++m_nFramesDecoded;
            if (first)
                m_nFirstFramePcm = m_pOutputBuffer->frame_ready() ? static_cast<long>(m_pOutputBuffer->bytes_ready()) : 0;
            if (!m_pHeader->read_header(*m_pBitstream, m_pCrc)) {
                TRACE(" eof found\n");
                m_bStopped = m_bStopped || m_pBitstream->stopped();
                m_bEof = true;
            }
        }
        if (m_pOutputBuffer->frame_ready()) {
            long ready = static_cast<long>(m_pOutputBuffer->bytes_ready());
            long n = std::min(remaining, ready);
            std::memcpy(out, m_pOutputBuffer->data(), static_cast<std::size_t>(n));
            out += n;
            remaining -= n;
            // Here n equals remaining, so the request is full and the loop ends. The carry is
            // empty at this point, since the loop is only entered once the earlier rest was used
            // up.
            if (ready > n) {
                m_nCarry = static_cast<int>(ready - n);
                m_nCarryStart = 0;
                TRACE("   bufferSize=0  buffer:%p buf:%p %ld\n", static_cast<void*>(out),
                      static_cast<void*>(m_carry.get()), static_cast<long>(m_nCarry));
                std::memcpy(m_carry.get(), m_pOutputBuffer->data() + n, static_cast<std::size_t>(m_nCarry));
            }
            // Without this the same frame would be delivered again on the next pass.
            m_pOutputBuffer->clear_frame_ready();
        }
    }
    TRACE(" read mpeg %ld\n", bufferSize - remaining);
    return bufferSize - remaining;
}

// Returns 1 when the stream was moved, 0 when not. Positions are whole percents, rounded down:
// 45500 ms in a file of 200000 ms gives 22.75, so the seek goes to 22 percent.
long CAudioMpegFile::SeekTo(long milliseconds)
{
    TRACE("CAudioMPEGFile::SeekTo %ld\n", milliseconds);
    if (!m_pBitstream || !m_pHeader)
        return 0;
    float total = m_pHeader->total_ms(*m_pBitstream);
    // Written as a negation so that NaN is turned away along with zero and negative lengths,
    // before the division.
    if (!(total > 0.0f))
        return 0;
    // In 64 bits: ten hours in milliseconds times 100 does not fit 32.
    // Within 0 to 100 before it becomes an int: any request, any length.
    int percent = static_cast<int>(std::clamp(static_cast<double>(milliseconds) * 100.0 / total, 0.0, 100.0));
    TRACE("CAudioMPEGFile::SeekTo %ld (1)\n", milliseconds);
    if (!m_pBitstream->seek_percent(percent, m_pHeader->framesize()))
        return 0;
    TRACE("CAudioMPEGFile::SeekTo %ld (2)\n", milliseconds);
    if (m_pFilter1)
        m_pFilter1->clear();
    if (m_pFilter2)
        m_pFilter2->clear();
    TRACE("CAudioMPEGFile::SeekTo %ld (3)\n", milliseconds);
    ResetLayer3AfterSeek();
    TRACE("CAudioMPEGFile::SeekTo %ld (4)\n", milliseconds);
    if (m_bEof && m_pOutputBuffer) {
        // The stream had ended, so no frame from before the seek is waiting: reading goes on
        // with the first frame at the new position.
        if (m_pLayer3Decoder) {
            // The reset is done at once and the pending one withdrawn; otherwise the reservoir
            // would be emptied again after the first new frame, taking main data that the
            // following frames may need.
            m_pLayer3Decoder->reset_after_seek();
            m_bLayer3ResetPending = false;
        }
        // If no frame is found at the new position, the end flag stays set and reading delivers
        // nothing, though the seek still returns 1.
        if (m_pHeader->read_header(*m_pBitstream, m_pCrc))
            m_bEof = false;
    }
    return 1;
}

// The stream is closed before the tag is written, as a tag of another size moves the audio within
// the file. OpenFile then starts again at the first frame and reads the tag back, so after a
// failed write the file's old non-empty texts replace the ones set.
void CAudioMpegFile::UpdateInformation()
{
    TRACE("void CAudioMpegFile::UpdateInformation()\n");
    CloseStream();
    if (!CId3Tag::Write(m_strFileName, m_strTitle, m_strArtist))
        TRACE("Exception\n");
    OpenFile(modePlain);
}

// A header object also exists after a failed open, so its presence alone does not mean that a
// frame was found.
const MP3_Header* CAudioMpegFile::GetHeader() const
{
    return m_pHeader && m_pHeader->first_header_found() ? m_pHeader.get() : nullptr;
}

const MP3_Header* CAudioMpegFile::GetStreamHeader() const
{
    const MP3_Header* first = GetHeader();
    return first && m_pStreamHeader ? m_pStreamHeader.get() : first;
}

const trackmend::mpeg::FirstFrame* CAudioMpegFile::GetFirstFrame() const
{
    return GetHeader() && m_pBitstream ? m_pBitstream->first_frame_facts() : nullptr;
}

int CAudioMpegFile::GetFrameCount() const
{
    return GetHeader() && m_pBitstream ? m_pBitstream->frame_count() : 0;
}

std::uint32_t CAudioMpegFile::GetSampleRate()
{
    const MP3_Header* header = GetStreamHeader();
    return header ? header->frequency() : 0;
}

std::uint16_t CAudioMpegFile::GetChannels()
{
    const MP3_Header* header = GetStreamHeader();
    return header ? static_cast<std::uint16_t>(header->channels()) : 0;
}

std::uint32_t CAudioMpegFile::GetLength()
{
    const MP3_Header* header = GetHeader();
    if (!header || !m_pBitstream)
        return 0;
    // Kept within 32 bits: a VBR header's frame count may be anything.
    double ms = header->total_ms(*m_pBitstream);
    // The upper bound is the largest 32-bit value, about 49.7 days in milliseconds.
    return static_cast<std::uint32_t>(std::clamp(ms, 0.0, 4294967295.0));
}

std::uint32_t CAudioMpegFile::GetPosition()
{
    const MP3_Header* header = GetHeader();
    if (!header || !m_pBitstream)
        return 0;
    int ms = header->current_ms(*m_pBitstream);
    // A negative position becomes 0; converted directly, -1 would turn into 4294967295.
    return ms > 0 ? static_cast<std::uint32_t>(ms) : 0;
}

// The flag remembers stops from bitstreams since replaced; the second test covers the current one.
bool CAudioMpegFile::WasStopped() const
{
    return m_bStopped || (m_pBitstream != nullptr && m_pBitstream->stopped());
}

// Knows only the current bitstream: after exitRead or a reopening, an earlier failure is no longer
// reported.
bool CAudioMpegFile::HasReadError() const
{
    return m_pBitstream != nullptr && m_pBitstream->read_failed();
}
