#include "platform/ByteSource.h"
#include "platform/ResourceShortage.h"

#include "platform/FaultInjection.h"

#include "platform/Executor.h"
#include "platform/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trackmend {

namespace {

// One spare buffer per thread: a run over many files then reuses memory whose pages are
// already there instead of mapping and faulting in a fresh buffer for every file.
struct SpareBuffer {
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t size = 0;
};
thread_local SpareBuffer t_spare;

}  // namespace

void prepareByteSourceThread()
{
    t_spare.size = t_spare.buffer ? t_spare.size : 0;
}

namespace {

// One read of the file at `offset`, again when a signal interrupted it: what it gave, or -1
// with errno.
ssize_t readFileAt(int fd, void* buffer, std::size_t length, std::int64_t offset)
{
    ssize_t got;
    do {
        got = ::pread(fd, buffer, length, offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

std::unique_ptr<unsigned char[]> takeBuffer(std::size_t size)
{
    // Only a buffer of exactly this size is reused. It may still hold bytes of an earlier file,
    // which m_bufferFill = 0 keeps out of reach until fill has read new ones.
    if (t_spare.buffer && t_spare.size == size) {
        t_spare.size = 0;
        return std::move(t_spare.buffer);
    }
    return std::make_unique_for_overwrite<unsigned char[]>(size);
}

}  // namespace

BufferedFileSource::BufferedFileSource(std::size_t bufferSize)
    : m_bufferSize(std::max<std::size_t>(bufferSize, 16)), m_bufferCapacity(m_bufferSize)
{
    m_buffer = takeBuffer(m_bufferCapacity + kAlignmentRoom);
    // Reads land on a cache line's start (see fillFrom).
    const auto address = reinterpret_cast<std::uintptr_t>(m_buffer.get());
    m_origin = m_buffer.get() + ((kLine - address % kLine) % kLine);
    m_data = m_origin;
}

BufferedFileSource::~BufferedFileSource()
{
    close();
    t_spare.buffer = std::move(m_buffer);
    t_spare.size = m_bufferCapacity + kAlignmentRoom;
}

bool BufferedFileSource::open(const std::string& path)
{
    close();
    m_failed = false;
    m_lastError = 0;
    m_position = 0;
    m_size = 0;
    m_bufferFill = 0;
    m_bufferStart = 0;
    m_piecesReadAhead = 0;
    if (path.empty()) {
        m_lastError = ENOENT;
        return false;
    }
    FaultInjection* const injected = installedFaults();
    const int refused = injected != nullptr ? injected->openError(path) : 0;
    FileDescriptor fd(refused != 0 ? (errno = refused, -1) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        m_lastError = errno;
        // No descriptor or memory left is the run's trouble, not an unreadable file.
        throwIfResourceShortage(m_lastError);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        m_lastError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // Regular files never block (the flag only kept a FIFO from hanging the open, and does
    // nothing to their reads). A file that fits the buffer is read in one piece, its tags at
    // the end included; only longer ones are worth the advice.
    m_fd = std::move(fd);
    m_size = st.st_size;
    m_bufferSize = static_cast<std::size_t>(
        std::clamp<std::int64_t>(m_size, 16, static_cast<std::int64_t>(m_bufferCapacity)));
    if (m_size > static_cast<std::int64_t>(m_bufferCapacity))
        ::posix_fadvise(m_fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    FaultInjection* const faults = installedFaults();
    m_failAfter = faults != nullptr ? faults->readsFailAfter(path) : -1;
    return true;
}

bool BufferedFileSource::close()
{
    if (!m_fd.valid())
        return false;
    endReadAhead();
    m_data = m_origin;
    m_bufferFill = 0;
    return m_fd.close() == 0;
}

// Reading ahead: the file in pieces of a mebibyte; the helper reads the odd ones into a
// buffer of its own, the scan the even ones into another, each with room before the piece
// for the scan's last bytes (the frame that did not fit, or where the refill observer
// stands), so that they and the next piece lie in one run of memory. Two semaphores pass
// the helper's buffer to and fro: free (the helper may read into it), read (the scan may
// take it).
struct BufferedFileSource::ReadAhead {
    static constexpr std::size_t kPiece = 1 << 20;
    // The most kept before a piece: a peek of the check's whole buffer that reaches past
    // the piece's end, begun where the refill observer stands.
    static constexpr std::size_t kTail = 256 * 1024 + 64 * 1024 + 4096;

    struct Buffer {
        std::unique_ptr<unsigned char[]> memory;
        unsigned char* piece = nullptr;   // where its piece begins (aligned)
        void make()
        {
            memory = std::make_unique_for_overwrite<unsigned char[]>(kTail + kPiece + 2 * kLine);
            const auto address = reinterpret_cast<std::uintptr_t>(memory.get() + kTail);
            piece = memory.get() + kTail + (kLine - address % kLine) % kLine;
        }
    };

    ReadAhead()
    {
        ::sem_init(&free, 0, 1);
        ::sem_init(&read, 0, 0);
        ::sem_init(&ended, 0, 0);
    }
    ~ReadAhead()
    {
        ::sem_destroy(&free);
        ::sem_destroy(&read);
        ::sem_destroy(&ended);
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    static void take(sem_t& semaphore)
    {
        while (::sem_wait(&semaphore) != 0 && errno == EINTR) {
        }
    }

    int fd = -1;
    std::int64_t pieces = 0;
    Buffer own;    // the scan's even pieces
    Buffer lent;   // the helper's odd ones, in turn
    sem_t free;
    sem_t read;
    sem_t ended;
    std::atomic<bool> stop{false};
    ssize_t lentGot = 0;           // what the read of the piece in `lent` gave (-1: an error)
    ssize_t firstGot = -1;         // what the read of the first piece gave, once made
    std::int64_t current = -1;     // the piece the scan holds, -1 before the first

    void help()
    {
        for (std::int64_t piece = 1; piece < pieces; piece += 2) {
            take(free);
            if (stop.load(std::memory_order_acquire))
                break;
            lentGot = readFileAt(fd, lent.piece, kPiece, piece * static_cast<std::int64_t>(kPiece));
            ::sem_post(&read);
        }
        ::sem_post(&ended);
    }

    void stopHelper()
    {
        stop.store(true, std::memory_order_release);
        ::sem_post(&free);
        take(ended);
    }
};

void BufferedFileSource::readAhead()
{
    // Worth it for files of several pieces; never with a test's injected read error; and
    // never on one processor, which the scan itself takes (the executor does not count a
    // caller of its own that is not its thread).
    if (!m_fd.valid() || m_ahead || m_failAfter >= 0 || m_size < 4 * static_cast<std::int64_t>(ReadAhead::kPiece) ||
        Executor::shared().processors() < 2)
        return;
    std::shared_ptr<ReadAhead> ahead;
    try {
        ahead = std::make_shared<ReadAhead>();
        ahead->own.make();
        ahead->lent.make();
    } catch (const std::bad_alloc&) {
        return;   // only a way to be faster: plain reading needs none of it
    }
    ahead->fd = m_fd.get();
    ahead->pieces = (m_size + static_cast<std::int64_t>(ReadAhead::kPiece) - 1) / static_cast<std::int64_t>(ReadAhead::kPiece);
    if (!Executor::shared().tryHelp([ahead] { ahead->help(); }))
        return;
    m_ahead = std::move(ahead);
}

std::shared_ptr<BufferedFileSource::ReadAhead> BufferedFileSource::endReadAhead()
{
    std::shared_ptr<ReadAhead> ahead = std::move(m_ahead);
    if (ahead)
        ahead->stopHelper();
    return ahead;
}

bool BufferedFileSource::fillAhead(std::int64_t at)
{
    ReadAhead& ahead = *m_ahead;
    const auto piece = static_cast<std::int64_t>(ReadAhead::kPiece);
    // The next piece, with the bytes from `at` to the end of those held before it, when
    // they end where it begins (a step over a frame that reaches past them may ask for a
    // place a little inside it).
    const std::int64_t heldEnd = m_bufferStart + static_cast<std::int64_t>(m_bufferFill);
    const std::int64_t next = ahead.current + 1;
    const bool goesOn = ahead.current >= 0 && heldEnd == next * piece && at >= m_bufferStart &&
                        heldEnd - at <= static_cast<std::int64_t>(ReadAhead::kTail) &&
                        at - heldEnd <= static_cast<std::int64_t>(ReadAhead::kTail) && next < ahead.pieces;
    if (!goesOn) {
        // The scan begins in the first piece, read once; looks elsewhere before it goes on
        // to the second (the tags at the file's end) are read plainly.
        if (ahead.current > 0 || at + static_cast<std::int64_t>(m_bufferSize) > piece)
            return false;
        if (ahead.firstGot < 0) {
            const ssize_t got = readFileAt(m_fd.get(), ahead.own.piece, ReadAhead::kPiece, 0);
            if (got < 0)
                return false;   // read plainly: the error is seen there
            ahead.firstGot = got;
        }
        ahead.current = 0;
        m_data = ahead.own.piece;
        m_bufferStart = 0;
        m_bufferFill = static_cast<std::size_t>(ahead.firstGot);
        return m_bufferStart + static_cast<std::int64_t>(m_bufferFill) > at;
    }
    const std::size_t kept = static_cast<std::size_t>(std::max<std::int64_t>(0, heldEnd - at));
    const bool lentPiece = next % 2 == 1;
    ReadAhead::Buffer& into = lentPiece ? ahead.lent : ahead.own;
    if (lentPiece) {
        ReadAhead::take(ahead.read);
        if (ahead.lentGot < 0) {
            ::sem_post(&ahead.read);   // still there for a look again (none comes: reading ahead ends)
            return false;   // read again plainly (keeping what is held): the error is seen there
        }
    }
    // The bytes kept move in front of the next piece, and are all that is held until it is
    // there; the buffer they were in is free.
    if (kept > 0)
        std::memmove(into.piece - kept, m_data + (at - m_bufferStart), kept);
    m_data = into.piece - kept;
    m_bufferStart = next * piece - static_cast<std::int64_t>(kept);
    m_bufferFill = kept;
    ssize_t got;
    if (lentPiece) {
        got = ahead.lentGot;
        ++m_piecesReadAhead;
    } else {
        if (ahead.current % 2 == 1)
            ::sem_post(&ahead.free);
        got = readFileAt(m_fd.get(), into.piece, ReadAhead::kPiece, next * piece);
        if (got < 0)
            return false;   // read again plainly (keeping what is held): the error is seen there
    }
    ahead.current = next;
    m_bufferFill = kept + static_cast<std::size_t>(got);
    // A piece cut short ends the file, or reading ahead with the next refill.
    return m_bufferStart + static_cast<std::int64_t>(m_bufferFill) > at;
}

bool BufferedFileSource::fill(std::int64_t at)
{
    // A second reader a little behind: the new bytes begin where it stands, if they still
    // reach `at` (a read error between the two is left to the plain refill).
    constexpr std::int64_t kMostKept = 64 * 1024;
    std::int64_t from = at;
    if (m_refillObserver) {
        const std::int64_t wanted = m_refillObserver(at);
        if (wanted >= 0 && wanted < at && at - wanted <= kMostKept && at - wanted < static_cast<std::int64_t>(m_bufferSize))
            from = wanted;
    }
    const auto holdsAt = [this, at] { return at < m_bufferStart + static_cast<std::int64_t>(m_bufferFill); };
    // Its buffers hold the bytes the plain refill below may keep.
    std::shared_ptr<ReadAhead> ended;
    if (m_ahead) {
        if (fillAhead(from) && holdsAt())
            return true;
        // Not the next piece in turn (or a read error, or the file's end) once the scan has
        // gone past the first: plain reading from here on.
        if (m_ahead->current >= 1)
            ended = endReadAhead();
    }
    return (from < at && fillFrom(from) && holdsAt()) || fillFrom(at);
}

std::size_t BufferedFileSource::readAside(std::int64_t offset, void* buffer, std::size_t length, int& error) const
{
    if (!m_fd.valid() || offset < 0 || length == 0)
        return 0;
    if (m_failAfter >= 0 && offset + static_cast<std::int64_t>(length) > m_failAfter)
        length = offset < m_failAfter ? static_cast<std::size_t>(m_failAfter - offset) : 0;
    if (length == 0) {
        error = EIO;
        return 0;
    }
    const ssize_t got = readFileAt(m_fd.get(), buffer, length, offset);
    if (got >= 0)
        return static_cast<std::size_t>(got);
    error = errno;
    return 0;
}

bool BufferedFileSource::fillFrom(std::int64_t at)
{
    if (m_failAfter >= 0)
        return fillExactlyFrom(at);
    // The system copies the file's pages fastest into memory aligned as they are: reads
    // start on a page of the file and a cache line of the buffer, and go on for whole
    // pages. The few bytes before `at` that come along cost little; so does keeping the
    // short tail of the last read (the frame that did not fit), whose end is a page's.
    const std::int64_t heldEnd = m_bufferStart + static_cast<std::int64_t>(m_bufferFill);
    const std::int64_t tail = heldEnd - at;
    const bool keepTail = m_bufferFill > 0 && at >= m_bufferStart && tail > 0 &&
                          tail <= static_cast<std::int64_t>(kPage) && heldEnd % static_cast<std::int64_t>(kPage) == 0;
    unsigned char* data = m_origin;
    std::int64_t from = at - at % static_cast<std::int64_t>(kPage);
    std::size_t kept = 0;
    // At least a buffer's worth from `at` on, up to a page's end.
    std::size_t want = (static_cast<std::size_t>(at - from) + m_bufferSize + kPage - 1) / kPage * kPage;
    if (keepTail) {
        kept = static_cast<std::size_t>(tail);
        data = m_origin + (kLine - kept % kLine) % kLine;
        std::memmove(data, m_data + (at - m_bufferStart), kept);
        from = heldEnd;
        want = m_bufferSize;
    }
    m_data = data;
    m_bufferStart = keepTail ? at : from;
    m_bufferFill = kept;
    const ssize_t got = readFileAt(m_fd.get(), data + kept, want, from);
    if (got < 0) {
        m_lastError = errno;
        m_failed = true;
        m_bufferFill = 0;
        return false;
    }
    m_bufferFill = kept + static_cast<std::size_t>(got);
    return m_bufferStart + static_cast<std::int64_t>(m_bufferFill) > at;
}

bool BufferedFileSource::fillExactlyFrom(std::int64_t at)
{
    // A test's injected read error stands at a byte: reads go exactly as asked.
    m_data = m_origin;
    m_bufferStart = at;
    m_bufferFill = 0;
    std::size_t want = m_bufferSize;
    if (at + static_cast<std::int64_t>(want) > m_failAfter)
        want = at < m_failAfter ? static_cast<std::size_t>(m_failAfter - at) : 0;
    const ssize_t got = want == 0 ? (errno = EIO, -1) : readFileAt(m_fd.get(), m_data, want, at);
    if (got < 0) {
        m_lastError = errno;
        m_failed = true;
        return false;
    }
    m_bufferFill = static_cast<std::size_t>(got);
    return got > 0;
}

std::size_t BufferedFileSource::read(void* buffer, std::size_t length)
{
    if (!m_fd.valid() || length == 0)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        std::int64_t offsetInBuffer = m_position - m_bufferStart;
        if (offsetInBuffer < 0 || offsetInBuffer >= static_cast<std::int64_t>(m_bufferFill)) {
            std::size_t rest = length - done;
            if (rest >= m_bufferSize) {
                // Large reads go straight to the caller's memory.
                std::size_t want = rest;
                if (m_failAfter >= 0 && m_position + static_cast<std::int64_t>(want) > m_failAfter)
                    want = m_position < m_failAfter ? static_cast<std::size_t>(m_failAfter - m_position) : 0;
                const ssize_t got = want == 0 ? (errno = EIO, -1) : readFileAt(m_fd.get(), out + done, want, m_position);
                if (got < 0) {
                    m_lastError = errno;
                    m_failed = true;
                    break;
                }
                if (got == 0)
                    break;
                done += static_cast<std::size_t>(got);
                m_position += got;
                continue;
            }
            if (!fill(m_position))
                break;
            offsetInBuffer = m_position - m_bufferStart;
            if (offsetInBuffer >= static_cast<std::int64_t>(m_bufferFill))
                break;
        }
        std::size_t available = m_bufferFill - static_cast<std::size_t>(offsetInBuffer);
        std::size_t take = std::min(available, length - done);
        std::memcpy(out + done, m_data + offsetInBuffer, take);
        done += take;
        m_position += static_cast<std::int64_t>(take);
    }
    return done;
}

const unsigned char* BufferedFileSource::peek(std::int64_t offset, std::size_t length)
{
    if (!m_fd.valid() || offset < 0 || length > m_bufferSize)
        return nullptr;
    std::int64_t inBuffer = offset - m_bufferStart;
    if (inBuffer < 0 || inBuffer + static_cast<std::int64_t>(length) > static_cast<std::int64_t>(m_bufferFill)) {
        if (!fill(offset))
            return nullptr;
        inBuffer = offset - m_bufferStart;
        if (inBuffer + static_cast<std::int64_t>(length) > static_cast<std::int64_t>(m_bufferFill))
            return nullptr;
    }
    return m_data + inBuffer;
}

const unsigned char* BufferedFileSource::held(std::int64_t offset, std::size_t& available)
{
    available = 0;
    if (!m_fd.valid() || offset < m_bufferStart || offset - m_bufferStart >= static_cast<std::int64_t>(m_bufferFill))
        return nullptr;
    const auto inBuffer = static_cast<std::size_t>(offset - m_bufferStart);
    available = m_bufferFill - inBuffer;
    return m_data + inBuffer;
}

bool BufferedFileSource::seek(std::int64_t position)
{
    if (!m_fd.valid() || position < 0)
        return false;
    // No check against the size, and an earlier m_failed stays set until the next open.
    m_position = position;
    return true;
}

SideReader::SideReader(BufferedFileSource& file) : m_file(file), m_bufferSize(file.bufferSize())
{
}

std::size_t SideReader::read(void* buffer, std::size_t length)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        std::size_t available = 0;
        const unsigned char* bytes = held(m_position, available);
        if (bytes == nullptr) {
            // As the file's own source would: large reads at once, small ones through a
            // refill (of our buffer).
            if (length - done >= m_bufferSize) {
                const std::size_t got = readAside(m_position, out + done, length - done);
                if (got == 0)
                    break;
                done += got;
                m_position += static_cast<std::int64_t>(got);
                continue;
            }
            if (peek(m_position, 1) == nullptr)
                break;
            bytes = held(m_position, available);
        }
        const std::size_t take = std::min(available, length - done);
        std::memcpy(out + done, bytes, take);
        done += take;
        m_position += static_cast<std::int64_t>(take);
    }
    return done;
}

std::size_t SideReader::readAside(std::int64_t offset, void* buffer, std::size_t length)
{
    int error = 0;
    const std::size_t got = m_file.readAside(offset, buffer, length, error);
    if (error != 0)
        m_lastError = error;
    return got;
}

bool SideReader::seek(std::int64_t position)
{
    if (!m_file.isOpen() || position < 0)
        return false;
    m_position = position;
    return true;
}

const unsigned char* SideReader::peek(std::int64_t offset, std::size_t length)
{
    if (!m_file.isOpen() || offset < 0 || length > m_bufferSize)
        return nullptr;
    std::size_t available = 0;
    if (const unsigned char* bytes = held(offset, available); bytes != nullptr && available >= length)
        return bytes;
    // A refill of our own. It need not be as large as the file's: one read of a regular
    // file gives all it is asked for up to the end or a read error, so it fails exactly
    // where the file's would. Small for a look ahead of the file's bytes (the next headers);
    // refills that go on where the last one ended (a search across a long stretch the file
    // has not read, a sparse file's hole) grow to the file's size: fewer reads.
    constexpr std::size_t kOwnRefill = 16 * 1024;
    const bool goesOn = m_bufferFill > 0 && offset > m_bufferStart &&
                        offset <= m_bufferStart + static_cast<std::int64_t>(m_bufferFill);
    m_ownRefill = goesOn ? std::min(m_bufferSize, 2 * m_ownRefill) : kOwnRefill;
    const std::size_t want = std::min(m_bufferSize, std::max(length, m_ownRefill));
    m_buffer.resize(std::max(m_buffer.size(), want));
    m_bufferStart = offset;
    m_bufferFill = readAside(offset, m_buffer.data(), want);
    return m_bufferFill >= length ? m_buffer.data() : nullptr;
}

const unsigned char* SideReader::held(std::int64_t offset, std::size_t& available)
{
    // Of the two buffers, the one that holds more from `offset` on.
    const unsigned char* bytes = m_file.held(offset, available);
    if (offset >= m_bufferStart && offset - m_bufferStart < static_cast<std::int64_t>(m_bufferFill)) {
        const auto inBuffer = static_cast<std::size_t>(offset - m_bufferStart);
        if (m_bufferFill - inBuffer > available) {
            available = m_bufferFill - inBuffer;
            return m_buffer.data() + inBuffer;
        }
    }
    return bytes;
}

std::size_t MemorySource::read(void* buffer, std::size_t length)
{
    // seek allows positions past the end; without this check the subtraction below would turn
    // negative and become a huge count.
    if (m_position >= size())
        return 0;
    std::size_t available = static_cast<std::size_t>(size() - m_position);
    std::size_t take = std::min(available, length);
    if (take > 0)
        std::memcpy(buffer, m_data.data() + m_position, take);
    m_position += static_cast<std::int64_t>(take);
    return take;
}

const unsigned char* MemorySource::peek(std::int64_t offset, std::size_t length)
{
    // The offset is checked first, so that the subtraction cannot go below zero. An offset equal
    // to the size passes with length 0.
    if (offset < 0 || offset > size() || length > static_cast<std::size_t>(size() - offset))
        return nullptr;
    return m_data.data() + offset;
}

const unsigned char* MemorySource::held(std::int64_t offset, std::size_t& available)
{
    available = 0;
    // Unlike peek, the end itself is refused, so a non-null result has at least one byte.
    if (offset < 0 || offset >= size())
        return nullptr;
    available = static_cast<std::size_t>(size() - offset);
    return m_data.data() + offset;
}

bool MemorySource::seek(std::int64_t position)
{
    if (position < 0)
        return false;
    m_position = position;
    return true;
}

}  // namespace trackmend
