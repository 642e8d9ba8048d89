/*
 * Reads and writes chunked RIFF data through one buffer, which holds either bytes read ahead or
 * bytes waiting to be written. Seeking only moves m_position; the next read or write reconciles
 * the buffer with it, and pread and pwrite take explicit offsets. A reader uses descend to enter a
 * chunk and ascend to step past it. A writer creates a chunk with size zero, writes its data, then
 * calls ascend to fill in the size, inner chunks before outer ones.
 */
#include "platform/RiffFile.h"
#include "platform/ResourceShortage.h"
#include "platform/PrivateFile.h"
#include "platform/FileOps.h"

#include "platform/FaultInjection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trackmend {

namespace {

// Assembled byte by byte, so neither the host's byte order nor the pointer's alignment matters: 10
// 01 00 00 in hex gives 0x110.
std::uint32_t get32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put32(unsigned char* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

constexpr std::int64_t kMaxChunkSize = 0xFFFFFFFFLL;

}  // namespace

// With an empty buffer, write could never take a byte and would loop for ever, hence the minimum.
RiffFile::RiffFile(std::size_t bufferSize) : m_buffer(std::max<std::size_t>(bufferSize, 16))
{
}

// A failure of the last flush cannot be reported from here; a writer that needs to know calls
// close itself first.
RiffFile::~RiffFile()
{
    close();
}

bool RiffFile::fail(int error)
{
    m_lastError = error;
    return false;
}

bool RiffFile::open(const std::string& path, Mode mode)
{
    close();
    m_lastError = 0;
    m_size = 0;
    m_position = 0;
    m_bufferStart = 0;
    m_readFill = 0;
    m_writeFill = 0;
    if (path.empty())
        return fail(ENOENT);
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case Mode::read: flags |= O_RDONLY; break;
    case Mode::readWrite: flags |= O_RDWR; break;
    // Emptied below, and only when it holds something: ext4 writes a file out on closing
    // it once it has been truncated, even from nothing, which new and temporary files
    // would wait for.
    case Mode::create: flags |= O_RDWR | O_CREAT | O_NOFOLLOW; break;
    }
    // A private file exists from PrivateFile::create on and is never made again by name: one
    // that a program ending on a signal has just removed must not come back as debris.
    if (mode == Mode::create && PrivateFile::isPrivateName(fileNamePart(path)))
        flags &= ~O_CREAT;
    FileDescriptor fd(::open(path.c_str(), flags, 0666));
    if (!fd.valid()) {
        throwIfResourceShortage(errno);
        return fail(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (mode == Mode::create && st.st_size > 0) {
        if (::ftruncate(fd.get(), 0) != 0)
            return fail(errno);
        st.st_size = 0;
    }
    // The flag only kept a FIFO from hanging the open; regular files never block.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // Taken over only after every check has passed, so a failed open leaves the object closed.
    m_fd = std::move(fd);
    m_size = st.st_size;
    return true;
}

bool RiffFile::close()
{
    if (!m_fd.valid())
        return false;
    bool ok = flushWrites();
    // The descriptor is closed even if the flush failed, and the flush's error, being the first,
    // is the one kept.
    if (const int error = m_fd.close(); error != 0 && ok)
        ok = fail(error);
    m_readFill = 0;
    m_writeFill = 0;
    return ok;
}

std::int64_t RiffFile::size() const
{
    // Pending bytes count: with 100 bytes in the file and 10 waiting at offset 96, the size is
    // 106.
    return std::max(m_size, m_bufferStart + static_cast<std::int64_t>(m_writeFill));
}

bool RiffFile::flushWrites()
{
    if (m_writeFill == 0)
        return true;
    const unsigned char* data = m_buffer.data();
    std::size_t left = m_writeFill;
    std::int64_t at = m_bufferStart;
    // Cleared before the loop, so a failed flush drops what it could not write instead of trying
    // it again on the next call.
    m_writeFill = 0;
    FaultInjection* faults = installedFaults();
    while (left > 0) {
        if (const int injected = faults != nullptr ? faults->riffWriteError(left) : 0) {
            m_size = std::max(m_size, at);
            return fail(injected);
        }
        ssize_t put = ::pwrite(m_fd.get(), data, left, at);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            m_size = std::max(m_size, at);
            return fail(error);
        }
        // A write that makes no progress is treated as a full disk; otherwise the loop would not
        // end.
        if (put == 0) {
            m_size = std::max(m_size, at);
            return fail(ENOSPC);
        }
        data += put;
        left -= static_cast<std::size_t>(put);
        at += put;
    }
    m_size = std::max(m_size, at);
    return true;
}

bool RiffFile::flush()
{
    return m_fd.valid() && flushWrites();
}

// Refills the buffer from m_position, so pending writes must be flushed before. False means end of
// file or an error; only an error sets m_lastError.
bool RiffFile::fill()
{
    m_bufferStart = m_position;
    m_readFill = 0;
    for (;;) {
        ssize_t got = ::pread(m_fd.get(), m_buffer.data(), m_buffer.size(), m_position);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        m_readFill = static_cast<std::size_t>(got);
        return got > 0;
    }
}

std::size_t RiffFile::read(void* buffer, std::size_t length)
{
    // Pending writes go out first, because reading reuses their buffer and must see them in the
    // file.
    if (!m_fd.valid() || length == 0 || !flushWrites())
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        // A seek within the buffered bytes needs no system call: with 16 bytes held from offset 0,
        // position 10 serves 6 of them, while position 20 forces a refill.
        std::int64_t offset = m_position - m_bufferStart;
        if (offset < 0 || offset >= static_cast<std::int64_t>(m_readFill)) {
            if (!fill())
                break;
            offset = 0;
        }
        std::size_t take = std::min(m_readFill - static_cast<std::size_t>(offset), length - done);
        std::memcpy(out + done, m_buffer.data() + offset, take);
        done += take;
        m_position += static_cast<std::int64_t>(take);
    }
    return done;
}

bool RiffFile::write(const void* data, std::size_t length)
{
    if (!m_fd.valid())
        return fail(EBADF);
    m_readFill = 0;
    // Pending bytes form one contiguous run. With 12 waiting at offset 100, a write at 112 extends
    // them, but one at 104 flushes them first.
    if (m_writeFill > 0 && m_position != m_bufferStart + static_cast<std::int64_t>(m_writeFill) &&
        !flushWrites())
        return false;
    const auto* in = static_cast<const unsigned char*>(data);
    while (length > 0) {
        if (m_writeFill == 0)
            m_bufferStart = m_position;
        std::size_t take = std::min(length, m_buffer.size() - m_writeFill);
        std::memcpy(m_buffer.data() + m_writeFill, in, take);
        m_writeFill += take;
        m_position += static_cast<std::int64_t>(take);
        in += take;
        length -= take;
        // Flushing as soon as the buffer is full leaves room for at least one byte on the next
        // pass.
        if (m_writeFill == m_buffer.size() && !flushWrites())
            return false;
    }
    return true;
}

bool RiffFile::seek(std::int64_t position)
{
    if (!m_fd.valid() || position < 0)
        return false;
    m_position = position;
    return true;
}

// Reads the header at the current position. On failure the position is restored and the caller's
// chunk is left untouched.
bool RiffFile::descend(RiffChunk& chunk, const RiffChunk* parent)
{
    if (!m_fd.valid())
        return false;
    std::int64_t end = parent ? parent->limit : size();
    std::int64_t at = m_position;
    unsigned char header[8];
    if (at + 8 > end || !seek(at) || read(header, 8) != 8) {
        seek(at);
        return false;
    }
    RiffChunk found;
    found.id = get32(header);
    found.size = get32(header + 4);
    found.dataOffset = at + 8;
    // The limit is clipped to the parent and the file, while size keeps the stated value: data at
    // 20 claiming 1000 bytes in a 520-byte file gets limit 520.
    found.limit = std::min<std::int64_t>({found.dataOffset + found.size, end, size()});
    // These two hold subchunks after a four-byte form type; reading it here leaves the position at
    // the first of them.
    if (found.id == kRiff || found.id == kList) {
        unsigned char form[4];
        if (found.dataOffset + 4 > found.limit || read(form, 4) != 4) {
            seek(at);
            return false;
        }
        found.formType = get32(form);
    }
    chunk = found;
    return true;
}

// Searches siblings from the current position onward, without entering lists, and stops at the
// first match. To find another with the same id, ascend from the match and call again.
bool RiffFile::findChunk(RiffChunk& chunk, std::uint32_t id, const RiffChunk* parent)
{
    std::int64_t start = m_position;
    RiffChunk candidate;
    while (descend(candidate, parent)) {
        if (candidate.id == id) {
            chunk = candidate;
            return true;
        }
        if (!ascend(candidate))
            break;
    }
    seek(start);
    return false;
}

// Tests only the chunk at the current position and does not scan ahead.
bool RiffFile::findRiff(RiffChunk& chunk, std::uint32_t formType)
{
    std::int64_t start = m_position;
    RiffChunk candidate;
    if (descend(candidate) && candidate.id == kRiff && candidate.formType == formType) {
        chunk = candidate;
        return true;
    }
    seek(start);
    return false;
}

bool RiffFile::ascend(RiffChunk& chunk)
{
    if (!m_fd.valid())
        return false;
    // Chunks start on even boundaries: data at 20 with size 5 ends at 25, and the next header is
    // at 26.
    if (!chunk.created) {
        // 64-bit arithmetic: a hostile size near 4 GB plus its pad byte must not wrap.
        std::int64_t next = chunk.dataOffset + std::int64_t(chunk.size) + (chunk.size & 1);
        return seek(next);
    }
    // The current position is taken as the end of the data, so the caller must not have moved back
    // before this call.
    std::int64_t end = m_position;
    std::int64_t length = end - chunk.dataOffset;
    if (length < 0 || length > kMaxChunkSize)
        return fail(EFBIG);
    unsigned char field[4];
    put32(field, static_cast<std::uint32_t>(length));
    // The size field is the four bytes just before the data; the position then returns to the end
    // so that writing can go on.
    if (!seek(chunk.dataOffset - 4) || !write(field, 4) || !seek(end))
        return false;
    chunk.size = static_cast<std::uint32_t>(length);
    chunk.limit = end;
    // From here on a second ascend skips the chunk instead of patching its size again.
    chunk.created = false;
    // The pad byte is not in this chunk's size, but it counts in the parent's, whose end is
    // measured later.
    if (length & 1) {
        unsigned char pad = 0;
        return write(&pad, 1);
    }
    return true;
}

// The size stays zero in the file until ascend replaces it.
bool RiffFile::createChunk(RiffChunk& chunk, std::uint32_t id)
{
    unsigned char header[8];
    put32(header, id);
    put32(header + 4, 0);
    std::int64_t at = m_position;
    if (!write(header, 8))
        return false;
    chunk = RiffChunk{};
    chunk.id = id;
    chunk.dataOffset = at + 8;
    chunk.limit = chunk.dataOffset;
    chunk.created = true;
    return true;
}

bool RiffFile::createRiff(RiffChunk& chunk, std::uint32_t formType)
{
    if (!createChunk(chunk, kRiff))
        return false;
    // The form type is written after dataOffset, so ascend counts it: a RIFF chunk with nothing
    // else in it gets size 4.
    unsigned char form[4];
    put32(form, formType);
    chunk.formType = formType;
    return write(form, 4);
}

}  // namespace trackmend
