#include "check/CMp3FrameScanner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mpeg/TagBounds.h"
#include "platform/ByteSource.h"
#include "platform/FileOps.h"

namespace {

// Bytes looked at in one piece by the sync search.
constexpr std::int64_t kSyncWindow = 4096;

}  // namespace

CMp3FrameScanner::CMp3FrameScanner() = default;

CMp3FrameScanner::~CMp3FrameScanner()
{
    CloseInput();
}

bool CMp3FrameScanner::OpenInput()
{
    m_nOpenError = 0;
    if (m_strPath.empty())
        return false;
    // Only regular files: a FIFO or a device picked by mistake must never hang the run. A
    // file gone or out of reach, or a folder, says why.
    if (const auto kind = trackmend::pathKind(m_strPath); kind != trackmend::PathKind::RegularFile) {
        m_nOpenError = kind == trackmend::PathKind::Missing     ? trackmend::readOpenError(m_strPath)
                       : kind == trackmend::PathKind::Directory ? EISDIR
                                                                : 0;
        return false;
    }
    // Each worker reuses one buffer; a file that fits it is read whole in one go, its end
    // tags included, longer ones in pieces of its size: fewer reads.
    auto file = std::make_unique<trackmend::BufferedFileSource>(256 << 10);
    if (!file->open(m_strPath)) {
        m_nOpenError = file->lastError();
        return false;
    }
    // The walk reads a long file from its start to its end: an idle processor may read
    // every other piece of it ahead.
    file->readAhead();
    m_file = std::move(file);
    m_pSource = m_file.get();
    FindAudioBounds();
    return true;
}

int CMp3FrameScanner::GetInputError() const
{
    if (m_nOpenError != 0)
        return m_nOpenError;
    return m_file && m_file->failed() ? m_file->lastError() : 0;
}

void CMp3FrameScanner::UseSource(trackmend::ByteSource* source)
{
    m_file.reset();
    m_pSource = source;
    FindAudioBounds();
}

void CMp3FrameScanner::FindAudioBounds()
{
    ForgetWindow();
    m_nUnpolled = 0;
    m_bStopped = false;
    auto bounds = trackmend::mpeg::findAudioBounds(*m_pSource);
    m_nAudioStart = bounds.start;
    m_nAudioEnd = bounds.end;
    m_nPosition = m_nAudioStart;
    m_bBoundsKnown = true;
}

bool CMp3FrameScanner::CloseInput()
{
    bool had = m_pSource != nullptr;
    bool ok = true;
    if (m_file)
        ok = m_file->close();
    m_file.reset();
    m_pSource = nullptr;
    ForgetWindow();
    return had && ok;
}

std::uint64_t CMp3FrameScanner::GetInputSize() const
{
    return m_pSource != nullptr ? static_cast<std::uint64_t>(m_pSource->size()) : 0;
}

std::size_t CMp3FrameScanner::ReadBounded(void* buffer, std::size_t length)
{
    if (m_pSource == nullptr || m_nPosition >= m_nAudioEnd)
        return 0;
    std::size_t allowed = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(length), m_nAudioEnd - m_nPosition));
    ForgetWindow();
    if (!m_pSource->seek(m_nPosition))
        return 0;
    std::size_t got = m_pSource->read(buffer, allowed);
    m_nPosition += static_cast<std::int64_t>(got);
    return got;
}

bool CMp3FrameScanner::PollStop()
{
    m_nUnpolled = 0;
    if (m_stopCheck && m_stopCheck())
        m_bStopped = true;
    return m_bStopped;
}

bool CMp3FrameScanner::FindSync(std::uint32_t& header)
{
    unsigned char copy[4];
    if (m_bStopped)
        return false;
    for (;;) {
        // Where the source holds the bytes in memory, look at a window of them at once for
        // the 0xFF that starts a sync: the positions and the result are those of the step
        // by step search below, which long runs of other bytes (a sparse file's holes, junk)
        // would otherwise walk one virtual call per byte.
        if (m_pSource != nullptr && m_nPosition >= 0 && m_nPosition + 4 <= m_nAudioEnd) {
            const std::size_t window =
                static_cast<std::size_t>(std::min<std::int64_t>(kSyncWindow, m_nAudioEnd - m_nPosition));
            if (const unsigned char* run = m_pSource->peek(m_nPosition, window)) {
                std::size_t available = 0;
                m_pWindow = m_pSource->held(m_nPosition, available);
                m_nWindowStart = m_nPosition;
                m_nWindowEnd = m_nPosition + static_cast<std::int64_t>(available);
                const std::size_t last = window - 4;   // the last start with four bytes behind it
                std::size_t at = 0;
                for (;;) {
                    const void* ff = std::memchr(run + at, 0xFF, last + 1 - at);
                    if (ff == nullptr) {
                        at = last + 1;
                        break;
                    }
                    at = static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - run);
                    if ((run[at + 1] & 0xF0) == 0xF0)
                        break;
                    if (++at > last)
                        break;
                }
                if (at <= last) {
                    const unsigned char* bytes = run + at;
                    header = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                             static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
                    // Many short searches (junk with a sync now and then) cross as much as
                    // one long one.
                    if (Crossed(static_cast<std::int64_t>(at))) {
                        ForgetWindow();
                        return false;
                    }
                    m_nPosition += static_cast<std::int64_t>(at) + 4;
                    ++m_nFrameCounter;
                    return true;
                }
                m_nPosition += static_cast<std::int64_t>(last) + 1;
                if (Crossed(static_cast<std::int64_t>(last) + 1)) {
                    ForgetWindow();
                    return false;
                }
                continue;
            }
        }
        if (ReadBounded(copy, 4) < 4)
            return false;
        const unsigned char* bytes = copy;
        if (bytes[0] == 0xFF && (bytes[1] & 0xF0) == 0xF0) {
            header = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                     static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
            ++m_nFrameCounter;
            return true;
        }
        m_nPosition -= 3;
        if (Crossed(1))
            return false;
    }
}

bool CMp3FrameScanner::ReadAt(std::int64_t offset, std::size_t length, void* buffer)
{
    if (m_pSource == nullptr || offset < 0)
        return false;
    m_nPosition = offset;
    return ReadBounded(buffer, length) == length;
}

bool CMp3FrameScanner::SeekRelative(std::int64_t delta)
{
    if (m_pSource == nullptr || m_nPosition + delta < 0)
        return false;
    m_nPosition += delta;
    return true;
}

int CMp3FrameScanner::ScanNextFrame()
{
    const std::int64_t searchStart = m_nPosition;
    CMp3FrameInfo* record;
    if (!m_first) {
        m_first = std::make_unique<CMp3FrameInfo>(searchStart, m_nFrameCounter + 1);
        record = m_first.get();
    } else {
        // Later records reuse one storage: only the first and the latest are ever asked for.
        if (!m_last)
            m_last = std::make_unique<CMp3FrameInfo>(searchStart, m_nFrameCounter + 1);
        else
            m_last->Reset(searchStart, m_nFrameCounter + 1);
        record = m_last.get();
    }
    const int result = record->DecodeHeader(*this);
    if (m_nFrameCounter != 0)
        SeekRelative(record->GetPayloadLength());
    ++m_nRecords;
    return result;
}

namespace {

// Where a run of steps over plain frames stands: the next frame's offset in the window, the
// last frame taken (its offset and header), how many were taken, and the length of the
// frame before — most frames are as long as their predecessor, and a step taken by it (a
// branch the processor predicts) lets the next header's load start before this header's
// length is known.
struct Steps {
    std::uint64_t at = 0;
    std::uint64_t start = 0;
    std::uint32_t header = 0;
    std::int64_t taken = 0;
    std::uint64_t guess = 0;
};

inline std::uint32_t headerAt(const unsigned char* window, std::uint64_t at)
{
    std::uint32_t found;
    std::memcpy(&found, window + at, 4);
    return __builtin_bswap32(found);
}

// One step over the frame of `header` at `steps.at`, of `length` bytes.
inline void take(Steps& steps, std::uint32_t header, std::uint64_t length, const unsigned char* window,
                 std::uint64_t last)
{
    steps.start = steps.at;
    steps.header = header;
    // Neither path may let the compiler take `guess` for `length`: the step must not wait
    // for the load when the guess holds. Nor may it step by a sum with `length` that the
    // caller has made (a bound test's `at + length`): after the comparison it knows the two
    // equal, so the step's value is hidden from it once more.
    std::uint64_t step = steps.guess;
    __asm__("" : "+r"(step));
    if (length != step) {
        step = length;
        __asm__("" : "+r"(step));
        steps.guess = step;
    }
    __asm__("" : "+r"(step));
    steps.at += step;
    // The header after the next one, most likely: on its way into the nearest cache while
    // this one's successor is read.
    __builtin_prefetch(window + std::min(steps.at + step, last));
    ++steps.taken;
}

// The steps each single step would take: a header right where its search starts, not of the
// reserved frequency (a result of its own), up to `limit` steps and the last start held.
void stepPlain(Steps& steps, const unsigned char* window, std::uint64_t last, std::int64_t limit)
{
    while (steps.taken < limit && steps.at <= last) {
        const std::uint32_t found = headerAt(window, steps.at);
        if ((found & 0xFFF00000u) != 0xFFF00000u || (found & 0xC00u) == 0xC00u)
            break;
        // The skip behind the header never goes back past the file's start: a payload is
        // at least -4 and the header's end lies 4 bytes on.
        take(steps, found, static_cast<std::uint64_t>(4 + CMp3FrameInfo::PayloadLengthOf(found)), window, last);
    }
}

// The same steps while their frames are also the watcher's (the reference's header but for
// bit rate, padding, the private bit and the joint-stereo extension, so of its format,
// emphasis and channel mode; of a length it agrees with; whole before `heldEnd` with room
// for the Xing/Info/VBRI tests; no stream's info frame): that run is reported to it.
// With `kTagsAt36` the Xing/Info tag would stand where a VBRI one does (two channels of
// MPEG-1 without a CRC, the usual stream): one word to test. Without `kEndTested` every
// frame starting up to `lastWatched` is known to end before `heldEnd` (the caller leaves
// room for the longest).
template <bool kTagsAt36, bool kEndTested>
std::uint32_t stepWatchedFrames(Steps& steps, const SoundRunWatch& watch, const unsigned char* window,
                                std::uint64_t last, std::uint64_t lastWatched, std::uint64_t cleanLast,
                                std::int64_t limit)
{
    constexpr std::uint32_t kXing = 0x58696E67u, kInfo = 0x496E666Fu, kVbri = 0x56425249u;
    const std::uint32_t reference = watch.reference;
    const std::uint16_t* const lengths = watch.lengths;
    const auto info = static_cast<std::uint64_t>(watch.infoOffset);
    std::uint32_t bitrates = 0;
    while (steps.taken < limit && steps.at <= lastWatched) {
        const std::uint64_t at = steps.at;
        const std::uint32_t found = headerAt(window, at);
        if (((found ^ reference) & 0xFFFF0CCFu) != 0)
            break;
        // The watcher's length, which is the walk's own where it is not 0.
        const std::uint64_t length = lengths[(found >> 9) & 0x7FF];
        if (length == 0 || (kEndTested && at + length > cleanLast))
            break;
        // An info frame is rare: its words are tested before what makes them count.
        const std::uint32_t vbri = headerAt(window, at + 36);
        const std::uint32_t tag = kTagsAt36 ? vbri : headerAt(window, at + info);
        if ((__builtin_expect(tag == kXing, 0) || __builtin_expect(tag == kInfo, 0)) && info + 4 <= length)
            break;
        if (__builtin_expect(vbri == kVbri, 0) && length >= 40)
            break;
        bitrates |= (found ^ reference) & 0xF000u;
        take(steps, found, length, window, last);
    }
    return bitrates;
}

template <bool kTagsAt36>
std::uint32_t stepWatchedRun(Steps& steps, const SoundRunWatch& watch, const unsigned char* window,
                             std::uint64_t last, std::uint64_t cleanLast, std::uint64_t room, std::int64_t limit)
{
    // Far from the held bytes' end no frame can reach it; the last stretch tests each.
    const std::uint64_t roomForAny = std::max<std::uint64_t>(room, watch.longest);
    std::uint32_t bitrates = 0;
    if (cleanLast >= roomForAny)
        bitrates = stepWatchedFrames<kTagsAt36, false>(steps, watch, window, last,
                                                       std::min(last, cleanLast - roomForAny), cleanLast, limit);
    return bitrates | stepWatchedFrames<kTagsAt36, true>(steps, watch, window, last,
                                                         std::min(last, cleanLast - room), cleanLast, limit);
}

void stepWatched(Steps& steps, SoundRunWatch& watch, const unsigned char* window, std::uint64_t last,
                 std::int64_t heldEnd, std::int64_t windowStart, std::int64_t limit)
{
    const std::uint64_t first = steps.at;
    const auto cleanLast = static_cast<std::uint64_t>(std::max<std::int64_t>(0, heldEnd));
    const auto info = static_cast<std::uint64_t>(watch.infoOffset);
    // The tag tests read four bytes at the info offset and at 36 of every frame: frames
    // start where both lie before `heldEnd`.
    const std::uint64_t room = std::max<std::uint64_t>(info + 4, 40);
    if (cleanLast < room)
        return;
    const std::uint32_t bitrates = info == 36
                                       ? stepWatchedRun<true>(steps, watch, window, last, cleanLast, room, limit)
                                       : stepWatchedRun<false>(steps, watch, window, last, cleanLast, room, limit);
    if (steps.at > first) {
        watch.start = windowStart + static_cast<std::int64_t>(first);
        watch.end = windowStart + static_cast<std::int64_t>(steps.at);
        watch.frames = steps.taken;
        watch.otherBitrate = bitrates != 0;
    }
}

}  // namespace

std::int64_t CMp3FrameScanner::SkipSoundFrames(std::int64_t limit)
{
    // A step that finds index 0 reads the first frame: never one of these.
    if (m_nFrameCounter < -1)
        limit = std::min<std::int64_t>(limit, -1 - static_cast<std::int64_t>(m_nFrameCounter));
    if (!m_last || m_pWindow == nullptr || limit <= 0 || m_nFrameCounter == -1)
        return 0;
    // A step whose start holds a header finds it there, wherever the rest of its search
    // window lies: its four bytes are all it reads. They must lie inside the held bytes
    // and before the audio's end.
    const std::int64_t lastStart = std::min(m_nWindowEnd, m_nAudioEnd) - 4;
    if (m_nPosition < m_nWindowStart || m_nPosition > lastStart)
        return 0;
    Steps steps;
    steps.at = static_cast<std::uint64_t>(m_nPosition - m_nWindowStart);
    const auto last = static_cast<std::uint64_t>(lastStart - m_nWindowStart);
    if (m_pWatch != nullptr && m_pWatch->reference != 0) {
        const std::int64_t heldEnd = std::min(m_nWindowEnd, m_pWatch->audioEnd) - m_nWindowStart;
        stepWatched(steps, *m_pWatch, m_pWindow, last, heldEnd, m_nWindowStart, limit);
    }
    stepPlain(steps, m_pWindow, last, limit);
    if (steps.taken > 0) {
        m_nFrameCounter += static_cast<int>(steps.taken);
        m_last->DecodeLaterFrame(m_nWindowStart + static_cast<std::int64_t>(steps.start), m_nFrameCounter, steps.header);
        m_nPosition = m_nWindowStart + static_cast<std::int64_t>(steps.at);
        m_nRecords += static_cast<int>(steps.taken);
    }
    return steps.taken;
}

CMp3FrameInfo* CMp3FrameScanner::GetFrame(int position)
{
    if (position == 0)
        return m_first.get();
    if (position == m_nRecords - 1)
        return m_last.get();
    return nullptr;
}
