/*
 * Locates MPEG audio frames in a byte source, between the bounds that leave out the tags, and
 * loads their bodies into a frame buffer. An initial search settles on the first header;
 * lock_sync() then stores the fields that strict searches compare. After that, strict
 * find_header() and read_frame() alternate, each starting where the source's position was left, so
 * a frame that follows directly needs no search. When sync is lost, search() asks for a run of
 * matching frames and stops at a run of another format. seek_percent() moves the position and
 * makes the next strict call search again.
 */
#include "mpeg/MP3_Ibitstream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mpeg/MP3_Header.h"
#include "mpeg/SilentFrame.h"
#include "mpeg/TagBounds.h"
#include "platform/ByteSource.h"
#include "platform/Trace.h"

namespace {

// Rejects the reserved layer, free format, the forbidden bit rate and the reserved sampling
// frequency: with one of these no frame length can be worked out from the tables, so the next
// header could not be located.
bool computable(const unsigned char bytes[4])
{
    unsigned layerBits = (bytes[1] >> 1) & 3;
    unsigned bitrateIndex = bytes[2] >> 4;
    unsigned frequencyIndex = (bytes[2] >> 2) & 3;
    return layerBits != 0 && bitrateIndex != 0 && bitrateIndex != 15 && frequencyIndex != 3;
}

std::uint32_t bigEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

// A file that cannot be opened leaves the source null. The constructor reports nothing;
// find_header(), read_frame() and seek_percent() then return false.
MP3_Ibitstream::MP3_Ibitstream(const std::string& fileName)
{
    auto file = std::make_unique<trackmend::BufferedFileSource>();
    if (file->open(fileName))
        m_source = std::move(file);
    openBounds();
}

MP3_Ibitstream::MP3_Ibitstream(std::unique_ptr<trackmend::ByteSource> source) : m_source(std::move(source))
{
    openBounds();
}

MP3_Ibitstream::~MP3_Ibitstream() = default;

void MP3_Ibitstream::openBounds()
{
    if (!m_source)
        return;
    m_fileSize = m_source->size();
    trackmend::mpeg::AudioBounds bounds = trackmend::mpeg::findAudioBounds(*m_source);
    m_audioStart = bounds.start;
    m_audioEnd = bounds.end;
    // Puts the position on the first audio byte, wherever finding the bounds has left it.
    m_source->seek(m_audioStart);
}

// The first position in `run` where acceptable() can hold, or `length` when none can.
std::size_t MP3_Ibitstream::nextCandidate(const unsigned char* run, std::size_t length, SearchMode mode) const
{
    if (length < 4)
        return length;
    const std::size_t last = length - 4;
    std::size_t at = 0;
    while (at <= last) {
        // A header begins with 0xFF: zeros, a sparse file's hole or other junk are crossed
        // at the speed of memchr.
        const void* ff = std::memchr(run + at, 0xFF, last + 1 - at);
        if (ff == nullptr)
            return length;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - run);
        // The third byte of a header is below 0xF0: eight at a time where none is.
        std::size_t k = at + 2;
        // Each position passed over here has a third byte of 0xF0 or more, so it cannot be a
        // header. For FF FF FF FF FB 90 the scan starts at k = 2 and stops at k = 5, which makes 3
        // the candidate: FF FB 90. The masked comparison treats all eight bytes alike, so byte
        // order does not matter.
        while (k + 8 <= length) {
            std::uint64_t word;
            std::memcpy(&word, run + k, 8);
            if ((word & 0xF0F0F0F0F0F0F0F0ull) != 0xF0F0F0F0F0F0F0F0ull)
                break;
            k += 8;
        }
        while (k < length && run[k] >= 0xF0)
            ++k;
        if (k >= length)
            return length;
        const std::size_t candidate = k - 2;
        if (candidate > last)
            return length;
        // The candidate was derived from its third byte alone, so its first two are still
        // unchecked. If it fails, memchr resumes one byte further on.
        if (acceptable(run + candidate, mode))
            return candidate;
        at = candidate + 1;
    }
    return length;
}

bool MP3_Ibitstream::acceptable(const unsigned char bytes[4], SearchMode mode) const
{
    if (bytes[0] != 0xFF)
        return false;
    if (mode == SearchMode::initial) {
        if ((bytes[1] & 0xF0) != 0xF0)
            return false;
    } else {
        // Sync, version, layer, sampling frequency and mono or not must equal the locked values.
        // The protection bit is masked out, and stereo may change to joint stereo, since just mode
        // 3 (a byte of 0xC0 or more) counts as mono.
        if ((bytes[1] & 0xFE) != m_syncByte1 || (bytes[2] & 0x0C) != m_syncByte2 ||
            (bytes[3] >= 0xC0) != m_singleChannelMode)
            return false;
    }
    return computable(bytes);
}

// A candidate for the first header must be followed by a header of the same stream, or
// end the audio: two bytes that merely look like sync inside leading data are not a frame.
bool MP3_Ibitstream::confirmFirst(const unsigned char bytes[4], std::int64_t at)
{
    MP3_Header probe;
    probe.decode(bigEndian32(bytes));
    // framesize() leaves out the four header bytes. An unpadded MPEG-1 Layer III frame of 128
    // kbit/s at 44.1 kHz has 413, so its successor is expected at + 417.
    std::int64_t next = at + probe.framesize() + 4;
    // With no room for another header before the audio ends there is nothing to compare, and the
    // candidate stands.
    if (next + 4 > m_audioEnd)
        return true;
    unsigned char follow[4];
    bool ok = m_source->readAt(next, follow, 4) && follow[0] == 0xFF &&
              (follow[1] & 0xF8) == (bytes[1] & 0xF8) && (follow[2] & 0x0C) == (bytes[2] & 0x0C) &&
              (follow[3] >= 0xC0) == (bytes[3] >= 0xC0) && computable(follow);
    // Returns to just behind the candidate's header, where its body is read from.
    m_source->seek(at + 4);
    return ok;
}

// Stricter than confirmFirst(), for use after sync was lost: two further headers of the same
// format must follow, each exactly where the frame before it ends, unless the audio ends exactly
// at one of these points.
bool MP3_Ibitstream::startsRun(const unsigned char bytes[4], std::int64_t at)
{
    // Version, layer, rate and number of channels: what the frames of one stream share.
    auto formatOf = [](const unsigned char* b) {
        // The fields do not overlap: FF FB 90 00 gives 0xA00, and the same header in mono (last
        // byte C0) gives 0xA01.
        return static_cast<unsigned>(b[1] & 0x0E) << 8 | static_cast<unsigned>(b[2] & 0x0C) | (b[3] >= 0xC0 ? 1u : 0u);
    };
    const unsigned format = formatOf(bytes);
    std::int64_t next = at + static_cast<std::int64_t>(trackmend::mpeg::frameLengthOf(bigEndian32(bytes)));
    for (int i = 0; i < 2; ++i) {
        if (next == m_audioEnd)
            return true;
        unsigned char follow[4];
        if (next > m_audioEnd || !m_source->readAt(next, follow, 4) || follow[0] != 0xFF ||
            (follow[1] & 0xF0) != 0xF0 || !computable(follow) || formatOf(follow) != format)
            return false;
        next += static_cast<std::int64_t>(trackmend::mpeg::frameLengthOf(bigEndian32(follow)));
    }
    // The last frame checked must also lie wholly within the audio.
    return next <= m_audioEnd;
}

// Shared end of every successful search. The first position accepted is kept for good, as the base
// of later seeks, and m_inSync allows the next strict call to try the current position directly.
void MP3_Ibitstream::accept(const unsigned char bytes[4], std::int64_t at, std::uint32_t& header)
{
    header = bigEndian32(bytes);
    ++m_currentFrame;
    if (m_firstFramePos < 0)
        m_firstFramePos = at;
    m_inSync = true;
}

bool MP3_Ibitstream::find_header(SearchMode mode, std::uint32_t& header)
{
    if (!m_source || m_stopped)
        return false;
    if (mode == SearchMode::strict) {
        // Once another format was met, strict calls keep failing here until seek_percent() clears
        // the mark.
        if (m_formatChangeAt >= 0)
            return false;
        if (m_inSync) {
            // The frame before ended here: its successor needs no search.
            const std::int64_t at = m_source->position();
            if (at < m_audioStart || at + 4 > m_audioEnd)
                return false;
            unsigned char bytes[4];
            if (m_source->read(bytes, 4) != 4)
                return false;
            if (acceptable(bytes, SearchMode::strict)) {
                accept(bytes, at, header);
                return true;
            }
            // Gives back the four bytes read, so that the search begins at this very position.
            m_source->seek(at);
        }
    }
    m_inSync = false;
    return search(mode, header);
}

bool MP3_Ibitstream::search(SearchMode mode, std::uint32_t& header)
{
    unsigned char bytes[4];
    std::int64_t polled = m_source->position();
    for (;;) {
        std::int64_t at = m_source->position();
        if (at < m_audioStart) {
            at = m_audioStart;
            m_source->seek(at);
        }
        if (at + 4 > m_audioEnd)
            return false;
        if (at - polled >= kStopPollBytes) {
            polled = at;
            if (m_stopCheck && m_stopCheck()) {
                // The stop is lasting: find_header() fails from now on, in either mode.
                m_stopped = true;
                return false;
            }
        }
        // Where the source holds the bytes in memory, skip every position that cannot begin
        // a header rather than try each in turn (a sparse file's hole, junk, a run of 0xFF):
        // a header is 0xFF, then a byte of 0xF0 and more, then one whose bit rate is not 15
        // (below 0xF0). The positions tried and the result do not change.
        const std::size_t window = static_cast<std::size_t>(std::min<std::int64_t>(kSearchWindow, m_audioEnd - at));
        if (const unsigned char* run = m_source->peek(at, window)) {
            // The initial rules are used in strict mode too; with the strict ones a run of another
            // format would be passed over unnoticed.
            const std::size_t found = nextCandidate(run, window, SearchMode::initial);
            if (found + 4 > window) {
                // The window's last three bytes may begin a header that crosses its edge, so they
                // are looked at again. With a window of 4 at the end of the audio this moves on by
                // one byte, and the check above then ends the search.
                m_source->seek(at + static_cast<std::int64_t>(window) - 3);
                continue;
            }
            if (found != 0) {
                at += static_cast<std::int64_t>(found);
                m_source->seek(at);
            }
        }
        if (m_source->read(bytes, 4) != 4)
            return false;
        if (mode == SearchMode::initial) {
            if (acceptable(bytes, mode) && confirmFirst(bytes, at)) {
                accept(bytes, at, header);
                return true;
            }
        } else if (acceptable(bytes, SearchMode::initial) && startsRun(bytes, at)) {
            // A proven run whose fields differ from the locked ones is a change of format, not
            // junk: its position is noted and the search ends without accepting it.
            if (!acceptable(bytes, SearchMode::strict)) {
                m_formatChangeAt = at;
                return false;
            }
            m_source->seek(at + 4);
            accept(bytes, at, header);
            return true;
        }
        // The read took four bytes; the next try begins just one byte after the last, so no
        // position is missed.
        m_source->seek(at + 1);
    }
}

// Must run before the first strict search, which compares against these values. Header 0xFFFB9000
// gives 0xFA (the protection bit dropped), 0x00 and not mono.
void MP3_Ibitstream::lock_sync(std::uint32_t header)
{
    m_syncByte1 = static_cast<unsigned char>((header >> 16) & 0xFE);
    m_syncByte2 = static_cast<unsigned char>((header >> 8) & 0x0C);
    m_singleChannelMode = ((header >> 6) & 3) == 3;
}

bool MP3_Ibitstream::read_frame(unsigned n)
{
    if (!m_source || n > kFrameBufferBytes)
        return false;
    // The limit is the end of the audio, not of the file, so bytes of a trailing tag are never
    // taken as a frame body.
    if (m_source->position() + n > m_audioEnd)
        return false;
    if (m_source->read(m_bytes, n) != n)
        return false;
    unsigned previous = m_frameBytes;
    // Clears what a longer frame before left behind: after 413 bytes, a body of 412 has one byte
    // zeroed.
    if (previous > n)
        std::memset(m_bytes + n, 0, previous - n);
    m_frameBytes = n;
    m_bitPos = 0;
    return true;
}

void MP3_Ibitstream::read_vbr_header(unsigned n)
{
    m_vbrInfo.reset();
    m_firstFacts.reset();
    m_firstFrameBytes.clear();
    m_firstAudioHeader = 0;
    if (!m_source)
        return;
    std::int64_t resume = m_source->position();
    // Expects the position directly behind the first frame's header, with its body of n bytes
    // still unread.
    std::int64_t frameStart = resume - 4;
    std::int64_t length = std::min<std::int64_t>(static_cast<std::int64_t>(n) + 4, m_audioEnd - frameStart);
    if (length >= 4) {
        std::vector<unsigned char> frame(static_cast<std::size_t>(length));
        if (m_source->readAt(frameStart, frame.data(), frame.size())) {
            if (auto facts = trackmend::mpeg::parseFirstFrame(frame.data(), frame.size())) {
                m_firstFacts = facts;
                m_firstFrameBytes = std::move(frame);
                if (facts->kind == trackmend::mpeg::FirstFrame::Kind::vbri) {
                    MP3_VbrInfo info;
                    info.id = (m_firstFrameBytes[1] >> 3) & 1;
                    // Only the two counts are announced here, not a seek table. They are capped
                    // because the fields are signed.
                    info.flags = trackmend::mpeg::VbrHeader::kFramesFlag | trackmend::mpeg::VbrHeader::kBytesFlag;
                    info.frames = static_cast<int>(std::min<std::uint32_t>(*facts->frames, 0x7FFFFFFF));
                    info.bytes = static_cast<int>(std::min<std::uint32_t>(*facts->bytes, 0x7FFFFFFF));
                    m_vbrInfo = info;
                } else if (auto parsed = trackmend::mpeg::parseVbrHeader(m_firstFrameBytes.data(), m_firstFrameBytes.size())) {
                    m_vbrInfo = MP3_VbrInfo::from(*parsed);
                }
                unsigned char next[4];
                // Looks at the header right after this frame. It is kept if version, sampling
                // frequency and mono or not agree; otherwise m_firstAudioHeader stays 0.
                std::int64_t at = frameStart + static_cast<std::int64_t>(n) + 4;
                if (at + 4 <= m_audioEnd && m_source->readAt(at, next, 4) && next[0] == 0xFF &&
                    (next[1] & 0xF8) == (m_firstFrameBytes[1] & 0xF8) &&
                    (next[2] & 0x0C) == (m_firstFrameBytes[2] & 0x0C) &&
                    (next[3] >= 0xC0) == (m_firstFrameBytes[3] >= 0xC0) && computable(next))
                    m_firstAudioHeader = bigEndian32(next);
            }
        }
    }
    // Undoes the look ahead, so that read_frame() can still load the body.
    m_source->seek(resume);
}

int MP3_Ibitstream::frame_count() const
{
    if (m_vbrInfo && m_vbrInfo->has_frames() && m_vbrInfo->frames >= 1)
        return m_vbrInfo->frames;
    // Without a stored count the number is estimated from the last body read: 4,170,000 audio
    // bytes at 413 + 4 per frame give 10,000. The added 4 also keeps the divisor above zero.
    std::int64_t frameLength = static_cast<std::int64_t>(m_frameBytes) + 4;
    std::int64_t bytes = m_audioEnd - m_audioStart;
    if (bytes <= 0)
        return 0;
    return static_cast<int>(std::min<std::int64_t>(bytes / frameLength, 0x7FFFFFFF));
}

std::int64_t MP3_Ibitstream::vbr_seek_position(float percent) const
{
    if (!m_vbrInfo)
        return 0;
    float p = std::clamp(percent, 0.0f, 100.0f);
    int i = std::min(static_cast<int>(p), 99);
    float a = m_vbrInfo->toc[static_cast<std::size_t>(i)];
    float b = i < 99 ? m_vbrInfo->toc[static_cast<std::size_t>(i) + 1] : 256.0f;
    // Interpolates between neighbouring entries, which are in 256ths of the stream: 128 and 130 at
    // 50.5 percent give 129. At 100 percent i is 99 and b is 256, so x is 256, the very end.
    float x = a + (b - a) * (p - static_cast<float>(i));
    // The table divides the stream from its first frame on, not the tags around it.
    std::int64_t base = m_firstFramePos >= 0 ? m_firstFramePos : m_audioStart;
    std::int64_t span = m_audioEnd - base;
    // The stored byte count replaces the measured span only if it is positive and fits into it.
    if (m_vbrInfo->has_bytes() && m_vbrInfo->bytes > 0 && m_vbrInfo->bytes <= span)
        span = m_vbrInfo->bytes;
    return base + static_cast<std::int64_t>(static_cast<double>(span) * x / 256.0);
}

bool MP3_Ibitstream::seek_percent(int percent, int framesize)
{
    if (!m_source)
        return false;
    // The next strict search starts from wherever the position lands, and finds again where
    // another format begins if it gets there.
    m_inSync = false;
    m_formatChangeAt = -1;
    percent = std::max(percent, 0);
    std::int64_t position;
    if (m_vbrInfo && m_vbrInfo->has_toc() && m_vbrInfo->has_frames()) {
        TRACE("MP3_Ibitstream::seek_percent (1)\n");
        position = vbr_seek_position(static_cast<float>(percent));
        TRACE("MP3_Ibitstream::seek_percent (2)\n");
        m_currentFrame = static_cast<int>(static_cast<std::int64_t>(m_vbrInfo->frames) * percent / 100);
        if (!m_source->seek(position))
            return false;
        TRACE("MP3_Ibitstream::seek_percent (3)\n");
        return true;
    }
    std::int64_t n = static_cast<std::int64_t>(frame_count()) * percent / 100;
    // One less than the target, because accept() counts up when it takes the next frame.
    m_currentFrame = static_cast<int>(n - 1);
    TRACE("MP3_Ibitstream::seek_percent (4)\n");
    std::int64_t base = m_firstFramePos >= 0 ? m_firstFramePos : m_audioStart;
    // Assumes frames of equal length: n = 5000 with a framesize of 413 lands 2,085,000 bytes after
    // the base. Where real lengths differ, the strict search finds the next frame from there.
    position = base + n * (static_cast<std::int64_t>(framesize) + 4);
    if (!m_source->seek(position))
        return false;
    TRACE("MP3_Ibitstream::seek_percent (5)\n");
    return true;
}

// Tells a failing source from a plain end of data, which find_header() and read_frame() both
// report as false. Without a source the answer is false.
bool MP3_Ibitstream::read_failed() const
{
    return m_source != nullptr && m_source->failed();
}
