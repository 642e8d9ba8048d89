#include "check/Diagnosis.h"

#include "check/CMp3FrameScanner.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "check/DeepFrameCheck.h"
#include "mpeg/FirstFrame.h"
#include "mpeg/TagBounds.h"
#include "platform/ByteSource.h"

namespace trackmend {

namespace {

constexpr std::int64_t kId3v1Size = 128;
constexpr std::int64_t kApeHeaderSize = 32;

// Bit rates in kbit/s by MPEG-1 / LSF, layer 1..3 and index.
constexpr int kBitrates[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};
// Sampling rates by the header's version bit (0 = LSF) and its frequency code.
constexpr int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

// A frame header as the tracker reads it.
struct Head {
    std::uint32_t word = 0;
    int mpeg1 = 1;
    int layer = 3;
    int rate = 44100;
    int bitrateKbps = 0;
    int length = 0;        // bytes, header included
    int samples = 1152;    // per channel
    int xing = 36;         // where a Xing/Info header would stand
    bool mono = false;
    // What two frames of one stream share: version, layer, rate and number of channels.
    std::uint32_t format() const { return (word & 0x000E0C00u) | (mono ? 1u : 0u); }
};

// Whether the four bytes at `b` can be a header at all: sync, layer, bit rate, sample rate
// and emphasis not of the reserved (or free-format) values.
inline bool couldBeHead(const unsigned char* b)
{
    if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0)
        return false;
    const int layerCode = (b[1] >> 1) & 3;
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    return !(layerCode == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 || (b[3] & 3) == 2);
}

bool parseHead(const unsigned char* b, Head& head)
{
    if (!couldBeHead(b))
        return false;
    const int layerCode = (b[1] >> 1) & 3;
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    head.word = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    head.mpeg1 = (b[1] >> 3) & 1;
    head.layer = 4 - layerCode;
    head.rate = kRates[head.mpeg1][rateIndex];
    head.bitrateKbps = kBitrates[head.mpeg1][head.layer - 1][bitrateIndex];
    head.mono = (b[3] >> 6) == 3;
    const int padding = (b[2] >> 1) & 1;
    const int br = head.bitrateKbps * 1000;
    if (head.layer == 1) {
        head.length = (12 * br / head.rate + padding) * 4;
        head.samples = 384;
    } else if (head.layer == 2 || head.mpeg1) {
        head.length = 144 * br / head.rate + padding;
        head.samples = 1152;
    } else {
        head.length = 72 * br / head.rate + padding;
        head.samples = 576;
    }
    head.xing = static_cast<int>(mpeg::xingOffset(b));
    return head.length > 4;
}

std::uint32_t wordAt(const unsigned char* b)
{
    std::uint32_t word;
    std::memcpy(&word, b, 4);
    return __builtin_bswap32(word);
}

// The last headers parsed, by their padding bit: a stream of one bit rate alternates
// between two kinds of header, and each is parsed once. Bits that say nothing the tracker
// reads (mode extension, copyright, original) are left out of the comparison.
class HeadCache {
public:
    const Head* parse(const unsigned char* b)
    {
        const std::uint32_t word = wordAt(b) & ~kUnread;
        const std::size_t slot = (word >> 9) & 1;
        if (m_word[slot] == word)
            return &m_head[slot];
        if (!parseHead(b, m_head[slot])) {
            // No word looked up has the unread bits set: the slot matches none until the
            // next header parsed into it (a word of 0, a hole's bytes, must not find the
            // header parsed there before).
            m_word[slot] = kUnread;
            return nullptr;
        }
        m_word[slot] = word;
        return &m_head[slot];
    }

private:
    static constexpr std::uint32_t kUnread = 0x3C;   // bits the header's fields leave unread
    std::uint32_t m_word[2] = {kUnread, kUnread};
    Head m_head[2];
};

// The bytes of the source, through whatever window it holds in memory.
class Bytes {
public:
    Bytes(ByteSource& source, std::int64_t end) : m_source(source), m_end(end) {}

    // `n` bytes at `at`, or null when they are not all before the end.
    const unsigned char* at(std::int64_t offset, std::size_t n)
    {
        if (offset < 0 || offset + static_cast<std::int64_t>(n) > m_end)
            return nullptr;
        if (m_window != nullptr && offset >= m_start && offset + static_cast<std::int64_t>(n) <= m_start + m_count)
            return m_window + (offset - m_start);
        // A peek may refill the source's buffer, and what was held before is gone, also
        // when the peek finds nothing (a short read at the end).
        forget();
        if (m_source.peek(offset, n) == nullptr) {
            // Sources that hold nothing in memory: read into our own copy.
            m_copy.resize(std::max<std::size_t>(n, 1 << 16));
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(m_copy.size()), m_end - offset));
            if (!m_source.readAt(offset, m_copy.data(), want))
                return nullptr;
            m_window = m_copy.data();
            m_start = offset;
            m_count = static_cast<std::int64_t>(want);
            return m_window;
        }
        std::size_t available = 0;
        m_window = m_source.held(offset, available);
        m_start = offset;
        m_count = std::min<std::int64_t>(static_cast<std::int64_t>(available), m_end - offset);
        return m_window;
    }
    // The bytes held from `offset` on (at least four), and their count before the end; null
    // when there are not four.
    const unsigned char* run(std::int64_t offset, std::int64_t& available)
    {
        const unsigned char* b = at(offset, 4);
        available = b != nullptr ? m_start + m_count - offset : 0;
        return b;
    }
    bool head(std::int64_t offset, Head& head)
    {
        const unsigned char* b = at(offset, 4);
        return b != nullptr && parseHead(b, head);
    }
    std::int64_t end() const { return m_end; }
    void forget()
    {
        m_window = nullptr;
        m_count = 0;
    }

private:
    ByteSource& m_source;
    std::int64_t m_end;
    const unsigned char* m_window = nullptr;
    std::int64_t m_start = 0;
    std::int64_t m_count = 0;
    std::vector<unsigned char> m_copy;
};

// Problems in file order: adjacent ones of one kind become one span; past the limit only
// counted.
class ProblemList {
public:
    void add(const Problem& problem)
    {
        // Noted before merging and before the limit, so damage counts even when its entry is not
        // stored.
        if (severityOf(problem.kind) == Severity::Damage)
            m_damage = true;
        if (!m_problems.empty()) {
            Problem& last = m_problems.back();
            // A problem at byte 1000 with 417 bytes followed by one of the same kind and detail at
            // 1417 becomes one span of 834 bytes. The entry keeps the frame, time and values of
            // the first. A full list can still grow its last span this way.
            if (last.kind == problem.kind && last.detail == problem.detail && last.byte != Problem::kNone &&
                last.bytes != Problem::kNone && problem.byte == last.byte + last.bytes) {
                last.bytes += problem.bytes;
                last.frames += problem.frames;
                return;
            }
        }
        if (m_problems.size() >= kMaxProblems) {
            ++m_left;
            return;
        }
        m_problems.push_back(problem);
    }
    bool damage() const { return m_damage; }
    std::vector<Problem> take()
    {
        // The closing entry comes on top of the limit, so the result may hold kMaxProblems + 1
        // entries.
        if (m_left > 0) {
            Problem more;
            more.kind = ProblemKind::MoreProblems;
            more.first = m_left;
            m_problems.push_back(more);
        }
        return std::move(m_problems);
    }

private:
    std::vector<Problem> m_problems;
    std::int64_t m_left = 0;
    bool m_damage = false;
};

// A tag that stands where sync was lost: its size, or 0.
std::int64_t tagSizeAt(Bytes& bytes, std::int64_t at, std::int64_t limit, ProblemDetail& detail)
{
    // `detail` is written only when a tag is found. A tag that would reach beyond `limit` is not
    // accepted, so callers can advance by the result without passing their end.
    if (const unsigned char* b = bytes.at(at, 10)) {
        const std::int64_t size = mpeg::id3v2TagSize(b);
        if (size > 0 && at + size <= limit) {
            detail = ProblemDetail::Id3v2InStream;
            return size;
        }
    }
    if (const unsigned char* b = bytes.at(at, kApeHeaderSize); b != nullptr && std::memcmp(b, "APETAGEX", 8) == 0) {
        // The size is stored lowest byte first. The top byte is widened before its shift because
        // 24 places would reach the sign bit of an int.
        const std::int64_t size = static_cast<std::int64_t>(b[12] | b[13] << 8 | b[14] << 16) |
                                  static_cast<std::int64_t>(b[15]) << 24;
        const bool hasHeader = (b[23] & 0x80) != 0;
        // An APE tag's size field counts the items and the footer but not a header, whose presence
        // the flags' top bit tells. A size of 200 with a header spans 232 bytes.
        const std::int64_t whole = size + (hasHeader ? kApeHeaderSize : 0);
        if (whole >= kApeHeaderSize && at + whole <= limit) {
            detail = ProblemDetail::ApeInStream;
            return whole;
        }
    }
    if (const unsigned char* b = bytes.at(at, 3); b != nullptr && std::memcmp(b, "TAG", 3) == 0 &&
                                                   at + kId3v1Size <= limit) {
        detail = ProblemDetail::Id3v1InStream;
        return kId3v1Size;
    }
    return 0;
}

bool isStreamInfoFrame(const unsigned char* frame, std::size_t length, std::size_t xingOffset);

}  // namespace

class StreamTracker {
public:
    StreamTracker(ByteSource& source, bool deep) : m_source(source), m_deep(deep), m_bytes(source, source.size()) {}

    // Follows the stream through the frames that begin before `limit`.
    void advance(std::int64_t limit);
    // The first byte not yet looked at; -1 once the whole stream has been.
    std::int64_t position() const { return m_done ? -1 : m_at; }
    Diagnosis finish();
    void setStopCheck(std::function<bool()> check) { m_stopCheck = std::move(check); }

private:
    void begin();
    // The search for the first frame, as far as `limit`.
    void start(std::int64_t limit);
    // One step of the walk through the stream: a frame taken, or what lies where sync was
    // lost; sets m_done at the end.
    void step(std::int64_t limit);
    // Takes the frames before `limit` that are plain audio of the known format, held in
    // memory whole: each of them as step() would.
    void takeAudioRun(std::int64_t limit);
    void takeFramesOneByOne(std::int64_t limit);
    void publishWatch();

public:
    void setWatch(SoundRunWatch* watch) { m_watch = watch; }

private:
    // A header at `at` that starts a run of frames: the next two headers of its format
    // follow where each frame ends (or the audio ends there).
    bool confirmed(std::int64_t at, Head& head);
    // The first confirmed header from `from` on; -1 when there is none (or Stop came), or
    // kLater when the search reached `limit` first: it goes on from m_searchFrom at the
    // next advance, over the bytes the walk reads by then, not far ahead of it with reads
    // of its own (a sparse file's hole would be read twice).
    static constexpr std::int64_t kLater = -2;
    std::int64_t findConfirmed(std::int64_t from, Head& head, std::int64_t limit = INT64_MAX);
    // Reports the bytes [from, to) that lie between frames: tags where sync was lost, and
    // the rest as `kind`.
    void reportGap(std::int64_t from, std::int64_t to, ProblemKind kind);
    Problem placed(ProblemKind kind, std::int64_t byte, std::int64_t bytes) const;
    std::int64_t streamTimeMs() const;
    void takeFrame(std::int64_t at, const Head& head);
    void checkFirstFrame(std::int64_t at, const Head& head);
    // True when a leading ID3v2 tag's size runs past the end.
    bool checkLeadingTags();

    ByteSource& m_source;
    bool m_deep;
    Bytes m_bytes;
    ProblemList m_list;
    std::int64_t m_audioStart = 0;
    std::int64_t m_audioEnd = 0;
    std::int64_t m_frames = 0;        // frames of the file so far, also a Xing/Info frame
    std::int64_t m_audioFrames = 0;   // audio frames so far
    Head m_stream;                    // the first audio frame
    SoundRunWatch* m_watch = nullptr; // the walk's runs over plain frames
    bool m_haveStream = false;
    bool m_vbr = false;
    std::int64_t m_firstFrameAt = -1;
    std::optional<mpeg::FirstFrame> m_vbrHeader;
    int m_firstFrameLength = 0;
    // The music CRC of the encoder tag: over the audio frames' bytes up to the music length.
    bool m_musicCrcWanted = false;
    std::int64_t m_musicBytesLeft = 0;
    std::uint16_t m_musicCrc = 0;
    std::int64_t m_lastFrameEnd = 0;
    DeepFrameCheck m_deepCheck;
    // Where the walk through the stream stands.
    bool m_begun = false;
    bool m_done = false;
    bool m_tagPastEnd = false;
    std::int64_t m_at = 0;
    std::uint32_t m_format = 0;
    bool m_formatKnown = false;
    HeadCache m_heads;
    // Bytes the searches crossed since the stop check was last asked.
    std::function<bool()> m_stopCheck;
    std::int64_t m_unpolled = 0;
    bool m_stopped = false;
    // A search that reached the limit of its advance: where it goes on, for the step at
    // m_searchAt (m_audioStart's search of begin: m_starting).
    std::int64_t m_searchFrom = -1;
    std::int64_t m_searchAt = -1;
    bool m_starting = false;
    bool m_searchWaits = false;
};

bool StreamTracker::confirmed(std::int64_t at, Head& head)
{
    if (!m_bytes.head(at, head))
        return false;
    std::int64_t next = at + head.length;
    Head follow = head;
    for (int i = 0; i < 2; ++i) {
        if (next == m_audioEnd)
            return true;
        Head h;
        if (!m_bytes.head(next, h) || h.format() != head.format())
            return false;
        follow = h;
        next += h.length;
        if (next > m_audioEnd)
            return false;
    }
    return true;
}

std::int64_t StreamTracker::findConfirmed(std::int64_t from, Head& head, std::int64_t limit)
{
    for (std::int64_t at = from; at + 4 <= m_audioEnd;) {
        if (at >= limit) {
            m_searchFrom = at;
            return kLater;
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(4096, m_audioEnd - at));
        const unsigned char* b = m_bytes.at(at, want);
        if (b == nullptr)
            return -1;
        std::size_t i = 0;
        while (i + 4 <= want) {
            const void* ff = std::memchr(b + i, 0xFF, want - 3 - i);
            if (ff == nullptr) {
                i = want - 3;
                break;
            }
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - b);
            // Runs of 0xFF (a file overwritten with them, say) are crossed here, without a
            // search for the next one at every byte; only what can be a header is followed.
            for (; i + 4 <= want && b[i] == 0xFF; ++i) {
                if (!couldBeHead(b + i))
                    continue;
                const std::int64_t candidate = at + static_cast<std::int64_t>(i);
                if (confirmed(candidate, head))
                    return candidate;
                b = m_bytes.at(at, want);   // the window may have moved
                if (b == nullptr)
                    return -1;
            }
        }
        at += static_cast<std::int64_t>(i);
        m_unpolled += static_cast<std::int64_t>(i);
        if (m_unpolled >= (std::int64_t(1) << 20)) {
            m_unpolled = 0;
            if (m_stopCheck && m_stopCheck()) {
                m_stopped = true;
                return -1;
            }
        }
    }
    return -1;
}

std::int64_t StreamTracker::streamTimeMs() const
{
    if (!m_haveStream)
        return 0;
    return m_audioFrames * m_stream.samples * 1000 / m_stream.rate;
}

Problem StreamTracker::placed(ProblemKind kind, std::int64_t byte, std::int64_t bytes) const
{
    Problem problem;
    problem.kind = kind;
    problem.byte = byte;
    problem.bytes = bytes;
    problem.frame = m_frames;
    problem.timeMs = streamTimeMs();
    return problem;
}

void StreamTracker::reportGap(std::int64_t from, std::int64_t to, ProblemKind kind)
{
    while (from < to) {
        ProblemDetail detail = ProblemDetail::None;
        const std::int64_t size = tagSizeAt(m_bytes, from, to, detail);
        if (size == 0)
            break;
        Problem tag = placed(ProblemKind::TagProblem, from, size);
        tag.detail = detail;
        m_list.add(tag);
        from += size;
    }
    if (from < to)
        m_list.add(placed(kind, from, to - from));
}

bool StreamTracker::checkLeadingTags()
{
    // Tags in front of the audio: a second ID3v2 tag, or one whose size runs past the end.
    std::int64_t at = 0;
    int count = 0;
    const std::int64_t size = m_source.size();
    while (at + 10 <= size) {
        const unsigned char* b = m_bytes.at(at, 10);
        if (b == nullptr || std::memcmp(b, "ID3", 3) != 0)
            break;
        const std::int64_t tagSize = mpeg::id3v2TagSize(b);
        if (tagSize == 0)
            break;
        if (at + tagSize > size) {
            Problem problem;
            problem.kind = ProblemKind::TagProblem;
            problem.detail = ProblemDetail::Id3v2PastEnd;
            problem.byte = at;
            problem.bytes = size - at;
            m_list.add(problem);
            return true;
        }
        if (++count == 2) {
            Problem problem;
            problem.kind = ProblemKind::TagProblem;
            problem.detail = ProblemDetail::SecondId3v2;
            problem.byte = at;
            problem.bytes = tagSize;
            m_list.add(problem);
        }
        at += tagSize;
    }
    return false;
}

void StreamTracker::checkFirstFrame(std::int64_t at, const Head& head)
{
    m_firstFrameAt = at;
    m_firstFrameLength = head.length;
    const unsigned char* frame = m_bytes.at(at, static_cast<std::size_t>(head.length));
    if (frame == nullptr)
        return;
    m_vbrHeader = mpeg::parseFirstFrame(frame, static_cast<std::size_t>(head.length));
    if (!m_vbrHeader)
        return;
    if (m_vbrHeader->kind != mpeg::FirstFrame::Kind::info)
        m_vbr = true;
    if (!m_deep || !m_vbrHeader->tag)
        return;
    const mpeg::EncoderTag& tag = *m_vbrHeader->tag;
    // ffmpeg's tag CRC of a one-channel or LSF frame never matches (its other fields do):
    // no note of it, and the music CRC is checked where its length fits the file.
    const bool ffmpegOddCrc = tag.encoder.rfind("Lav", 0) == 0 && !(head.mpeg1 && !head.mono);
    if (!tag.tagCrcOk && !ffmpegOddCrc) {
        Problem problem = placed(ProblemKind::LameTagCrcMismatch, at, head.length);
        m_list.add(problem);
        return;
    }
    if (!tag.tagCrcOk && at + static_cast<std::int64_t>(tag.musicLength) > m_audioEnd)
        return;
    if (tag.musicLength > static_cast<std::uint32_t>(head.length)) {
        m_musicCrcWanted = true;
        m_musicBytesLeft = static_cast<std::int64_t>(tag.musicLength) - head.length;
    }
}

namespace {

bool isStreamInfoFrame(const unsigned char* frame, std::size_t length, std::size_t xingOffset)
{
    constexpr std::uint32_t kXing = 0x58696E67, kInfo = 0x496E666F, kVbri = 0x56425249;
    if (xingOffset + 4 <= length) {
        const std::uint32_t word = wordAt(frame + xingOffset);
        if (word == kXing || word == kInfo)
            return true;
    }
    return mpeg::kVbriOffset + 4 <= length && wordAt(frame + mpeg::kVbriOffset) == kVbri;
}

}  // namespace

void StreamTracker::takeFrame(std::int64_t at, const Head& head)
{
    const bool first = m_frames == 0;
    if (first)
        checkFirstFrame(at, head);
    const unsigned char* frame = nullptr;
    bool audio = !(first && m_vbrHeader);
    if (!first || m_deep) {
        frame = m_bytes.at(at, static_cast<std::size_t>(head.length));
        // A Xing/Info frame of a second stream joined on: no audio either.
        if (frame != nullptr && !first &&
            isStreamInfoFrame(frame, static_cast<std::size_t>(head.length), static_cast<std::size_t>(head.xing)))
            audio = false;
    }
    if (audio) {
        if (!m_haveStream) {
            m_stream = head;
            m_haveStream = true;
        } else if (head.bitrateKbps != m_stream.bitrateKbps) {
            m_vbr = true;
        }
        if (m_musicCrcWanted && m_musicBytesLeft > 0 && frame != nullptr) {
            const std::int64_t n = std::min<std::int64_t>(m_musicBytesLeft, head.length);
            m_musicCrc = mpeg::crc16Arc(frame, static_cast<std::size_t>(n), m_musicCrc);
            m_musicBytesLeft -= n;
        }
        if (m_deep && frame != nullptr) {
            DeepFrameCheck::Finding finding;
            if (!m_deepCheck.check(frame, static_cast<std::size_t>(head.length), finding)) {
                Problem problem = placed(finding.kind, at, head.length);
                problem.detail = finding.detail;
                problem.first = finding.value;
                m_list.add(problem);
            }
        }
        ++m_audioFrames;
    }
    ++m_frames;
    m_lastFrameEnd = at + head.length;
}

void StreamTracker::begin()
{
    m_begun = true;
    const mpeg::AudioBounds bounds = mpeg::findAudioBounds(m_source);
    m_audioStart = bounds.start;
    m_audioEnd = bounds.end;
    m_tagPastEnd = checkLeadingTags();

    m_at = m_audioStart;
    m_starting = true;
    m_searchFrom = m_audioStart;
}

void StreamTracker::start(std::int64_t limit)
{
    Head head;
    const std::int64_t found = findConfirmed(m_searchFrom, head, limit);
    if (found == kLater) {
        m_searchWaits = true;
        return;
    }
    m_starting = false;
    m_at = found;
    if (m_at < 0) {
        m_done = true;
        return;
    }

    // Bytes of a tag whose size runs past the end are that tag's, not junk.
    if (m_at > m_audioStart && !m_tagPastEnd)
        reportGap(m_audioStart, m_at, ProblemKind::LeadingJunk);
    m_format = head.format();
    m_formatKnown = false;
}

void StreamTracker::advance(std::int64_t limit)
{
    // What the source held at the last call may be gone.
    m_bytes.forget();
    if (!m_begun)
        begin();
    m_searchWaits = false;
    if (m_starting)
        start(limit);
    while (!m_done && !m_searchWaits && m_at < limit) {
        if (m_at >= m_audioEnd) {
            m_done = true;
            break;
        }
        if (!m_deep && m_formatKnown && m_frames > 0) {
            takeAudioRun(limit);
            if (m_at >= limit)
                break;
        }
        step(limit);
    }
    publishWatch();
}

// Frame lengths by header bits 9..19 as the tracker takes frames, 0 where it takes none.
const std::uint16_t* trackedLengths()
{
    static const std::array<std::uint16_t, 2048> lengths = [] {
        std::array<std::uint16_t, 2048> table{};
        for (std::uint32_t bits = 0; bits < table.size(); ++bits) {
            const std::uint32_t word = 0xFFF00000u | bits << 9;
            const unsigned char b[4] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                        static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
            // Only lengths the walk reckons the same: it steps by these alone.
            Head head;
            const bool agreed = parseHead(b, head) && head.length == 4 + CMp3FrameInfo::PayloadLengthOf(word);
            table[bits] = agreed ? static_cast<std::uint16_t>(head.length) : 0;
        }
        return table;
    }();
    return lengths.data();
}

static std::uint16_t longestTrackedLength()
{
    static const std::uint16_t longest = [] {
        const std::uint16_t* const lengths = trackedLengths();
        return *std::max_element(lengths, lengths + 2048);
    }();
    return longest;
}

// What the walk is to report: runs of frames as takeFramesOneByOne takes them.
void StreamTracker::publishWatch()
{
    if (m_watch == nullptr)
        return;
    const bool takesRuns = !m_deep && m_formatKnown && m_frames > 0 && m_stream.format() == m_format;
    m_watch->reference = takesRuns ? m_stream.word : 0;
    m_watch->lengths = trackedLengths();
    m_watch->longest = longestTrackedLength();
    m_watch->infoOffset = m_stream.xing;
    m_watch->audioEnd = m_audioEnd;
}

void StreamTracker::takeAudioRun(std::int64_t limit)
{
    for (;;) {
        if (m_watch != nullptr && m_watch->frames > 0) {
            if (m_watch->start == m_at) {
                // Frames the walk has stepped over and found as these would be taken.
                m_audioFrames += m_watch->frames;
                m_frames += m_watch->frames;
                if (m_watch->otherBitrate)
                    m_vbr = true;
                m_at = m_watch->end;
                m_lastFrameEnd = m_at;
                m_watch->frames = 0;
            } else if (m_watch->start < m_at) {
                m_watch->frames = 0;   // passed already
            }
        }
        if (m_at >= limit)
            return;
        const std::int64_t before = m_at;
        const std::int64_t next = m_watch != nullptr && m_watch->frames > 0 ? m_watch->start : INT64_MAX;
        takeFramesOneByOne(std::min(limit, next));
        if (m_at != next || m_at == before)
            return;
    }
}

void StreamTracker::takeFramesOneByOne(std::int64_t limit)
{
    std::int64_t available = 0;
    const unsigned char* const window = m_bytes.run(m_at, available);
    if (window == nullptr)
        return;
    const std::int64_t base = m_at;
    const std::int64_t stop = std::min(limit, m_audioEnd);
    // A frame must lie whole inside the audio and the bytes held.
    const std::int64_t frameEnds = std::min(m_audioEnd, base + available);
    std::int64_t at = m_at;
    std::int64_t taken = 0;
    // The length of the frame before: most frames are as long as their predecessor, and a
    // step taken by it (a branch the processor predicts) lets the next header's load start
    // before this header's length is known.
    std::int64_t guess = 0;
    while (at < stop && at + 4 <= frameEnds) {
        const unsigned char* const frame = window + (at - base);
        const Head* const head = m_heads.parse(frame);
        if (head == nullptr || head->format() != m_format)
            break;
        if (at + head->length > frameEnds ||
            isStreamInfoFrame(frame, static_cast<std::size_t>(head->length), static_cast<std::size_t>(head->xing)))
            break;
        if (head->bitrateKbps != m_stream.bitrateKbps)
            m_vbr = true;
        // Neither path may let the compiler take `guess` for the length: the step must not
        // wait for the load when the guess holds; nor step by the bound test's sum with
        // the length, which it knows equal after the comparison.
        std::int64_t step = guess;
        __asm__("" : "+r"(step));
        if (head->length != step) {
            step = head->length;
            __asm__("" : "+r"(step));
            guess = step;
        }
        __asm__("" : "+r"(step));
        at += step;
        ++taken;
    }
    if (taken > 0) {
        m_audioFrames += taken;
        m_frames += taken;
        m_lastFrameEnd = at;
    }
    m_at = at;
}

void StreamTracker::step(std::int64_t limit)
{
    const std::int64_t at = m_at;
    Head h;
    const bool inSync = m_bytes.head(at, h) && (!m_formatKnown || h.format() == m_format);
    if (inSync && at + h.length > m_audioEnd) {
        Problem cut = placed(ProblemKind::Truncated, at, m_audioEnd - at);
        cut.first = h.length;
        m_list.add(cut);
        m_done = true;
        return;
    }
    if (inSync) {
        takeFrame(at, h);
        if (!m_formatKnown && m_haveStream) {
            m_format = m_stream.format();
            m_formatKnown = true;
        }
        m_at = at + h.length;
        return;
    }
    // A tag where sync was lost (two files joined) is skipped whole: its bytes (a cover
    // picture, say) may look like frames.
    ProblemDetail detail = ProblemDetail::None;
    if (const std::int64_t size = tagSizeAt(m_bytes, at, m_audioEnd, detail); size > 0) {
        Problem tag = placed(ProblemKind::TagProblem, at, size);
        tag.detail = detail;
        m_list.add(tag);
        m_at = at + size;
        return;
    }
    // Frames of another stream may begin right here (two files joined).
    Head found;
    const std::int64_t resume = m_searchAt == at ? m_searchFrom : at + 1;
    const std::int64_t next = confirmed(at, found) ? at : findConfirmed(resume, found, limit);
    if (next == kLater) {
        m_searchAt = at;
        m_searchWaits = true;
        return;
    }
    m_searchAt = -1;
    if (m_stopped) {
        m_done = true;   // nothing is known of the bytes from here on
        return;
    }
    if (next < 0) {
        reportGap(at, m_audioEnd, ProblemKind::TrailingJunk);
        m_done = true;
        return;
    }
    if (found.format() != m_format && m_formatKnown) {
        if (next > at)
            reportGap(at, next, ProblemKind::LostSync);
        m_list.add(placed(ProblemKind::FormatChange, next, m_audioEnd - next));
        m_done = true;
        return;
    }
    reportGap(at, next, ProblemKind::LostSync);
    m_at = next;
}

Diagnosis StreamTracker::finish()
{
    advance(INT64_MAX);
    Diagnosis diagnosis;
    // The Xing/Info header's counts against what the stream holds (after a stop, only part
    // of it was seen).
    if (m_vbrHeader && !m_stopped) {
        Problem problem;
        problem.kind = ProblemKind::VbrHeaderMismatch;
        problem.byte = m_firstFrameAt;
        problem.frame = 0;
        problem.timeMs = 0;
        problem.bytes = m_firstFrameLength;
        if (m_vbrHeader->frames && *m_vbrHeader->frames != m_audioFrames) {
            problem.detail = ProblemDetail::VbrFrames;
            problem.first = *m_vbrHeader->frames;
            problem.second = m_audioFrames;
            m_list.add(problem);
        }
        const std::int64_t streamBytes = m_lastFrameEnd - m_firstFrameAt;
        if (m_vbrHeader->bytes && *m_vbrHeader->bytes != streamBytes) {
            problem.detail = ProblemDetail::VbrBytes;
            problem.first = *m_vbrHeader->bytes;
            problem.second = streamBytes;
            m_list.add(problem);
        }
        // The music CRC over the audio frames' bytes (junk between frames not counted).
        if (m_musicCrcWanted && (m_musicBytesLeft > 0 || m_musicCrc != m_vbrHeader->tag->musicCrc)) {
            Problem music;
            music.kind = ProblemKind::MusicCrcMismatch;
            music.byte = m_firstFrameAt;
            music.frame = 0;
            music.timeMs = 0;
            music.bytes = m_vbrHeader->tag->musicLength;
            m_list.add(music);
        }
    }

    if (m_haveStream) {
        StreamFacts facts;
        facts.mpeg1 = m_stream.mpeg1 != 0;
        facts.layer = m_stream.layer;
        facts.sampleRate = m_stream.rate;
        facts.channels = m_stream.mono ? 1 : 2;
        facts.bitrateKbps = m_stream.bitrateKbps;
        facts.vbr = m_vbr;
        facts.frames = m_audioFrames;
        facts.durationMs = streamTimeMs();
        // Gapless where the encoder tag allows it: its delay and padding left out.
        if (m_vbrHeader && m_vbrHeader->tag && m_vbrHeader->tag->trusted()) {
            const std::int64_t samples = m_audioFrames * m_stream.samples - m_vbrHeader->tag->delay -
                                         m_vbrHeader->tag->padding;
            if (samples > 0)
                facts.durationMs = samples * 1000 / m_stream.rate;
        }
        diagnosis.stream = facts;
    }
    diagnosis.problems = m_list.take();
    diagnosis.damage = m_list.damage();
    diagnosis.stopped = m_stopped;
    std::stable_sort(diagnosis.problems.begin(), diagnosis.problems.end(), [](const Problem& a, const Problem& b) {
        const auto key = [](const Problem& p) { return p.kind == ProblemKind::MoreProblems ? INT64_MAX : p.byte; };
        return key(a) < key(b);
    });
    return diagnosis;
}

Diagnoser::Diagnoser(ByteSource& source, bool deep) : m_tracker(std::make_unique<StreamTracker>(source, deep))
{
}

Diagnoser::~Diagnoser() = default;

void Diagnoser::watch(SoundRunWatch* watch)
{
    m_tracker->setWatch(watch);
}

void Diagnoser::setStopCheck(std::function<bool()> check)
{
    m_tracker->setStopCheck(std::move(check));
}

std::int64_t Diagnoser::follow(std::int64_t position)
{
    m_tracker->advance(position);
    return m_tracker->position();
}

Diagnosis Diagnoser::finish()
{
    return m_tracker->finish();
}

Diagnosis diagnoseSource(ByteSource& source, bool deep, std::function<bool()> stop)
{
    Diagnoser diagnoser(source, deep);
    diagnoser.setStopCheck(std::move(stop));
    return diagnoser.finish();
}

Diagnosis diagnoseFile(const std::string& path, bool deep, std::function<bool()> stop)
{
    BufferedFileSource file(256 << 10);
    if (!file.open(path)) {
        Diagnosis unread;
        unread.readFailed = true;
        return unread;
    }
    Diagnosis diagnosis = diagnoseSource(file, deep, std::move(stop));
    diagnosis.readFailed = file.failed();
    return diagnosis;
}

}  // namespace trackmend
