// A file of RIFF chunks read and written through one buffer: descend into a chunk
// (by identifier, inside a parent), create a chunk whose size is written when it is
// left, ascend out of it. Plain reads, writes and seeks go through the same buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"

namespace trackmend {

constexpr std::uint32_t fourCC(const char (&text)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24);
}

struct RiffChunk {
    std::uint32_t id = 0;
    std::uint32_t size = 0;         // as the header says (or as written on ascend)
    std::uint32_t formType = 0;     // "RIFF" and "LIST" chunks only
    std::int64_t dataOffset = 0;    // first byte behind the size field
    // End of the contents as far as they really exist: the size the header claims,
    // cut at the end of the parent and of the file.
    std::int64_t limit = 0;
    bool created = false;           // made by createChunk: ascend writes its size
};

class RiffFile {
public:
    enum class Mode { read, readWrite, create };
    static constexpr std::size_t kDefaultBufferSize = 64 * 1024;
    static constexpr std::uint32_t kRiff = fourCC("RIFF");
    static constexpr std::uint32_t kList = fourCC("LIST");

    explicit RiffFile(std::size_t bufferSize = kDefaultBufferSize);
    ~RiffFile();
    RiffFile(const RiffFile&) = delete;
    RiffFile& operator=(const RiffFile&) = delete;

    // Opens an existing regular file (read, readWrite) or creates one, replacing an
    // existing file (create). False with lastError() on failure.
    bool open(const std::string& path, Mode mode);
    // Writes what is pending and closes; false (lastError()) when that failed.
    bool close();
    bool isOpen() const { return m_fd.valid(); }
    int lastError() const { return m_lastError; }

    std::size_t read(void* buffer, std::size_t length);
    // False (lastError()) when the bytes could not be stored; what reached the file
    // before stays there.
    bool write(const void* data, std::size_t length);
    bool seek(std::int64_t position);
    std::int64_t position() const { return m_position; }
    std::int64_t size() const;
    bool flush();

    // Reads the chunk header at the current position (inside `parent` when given) and
    // stands at its contents; a "RIFF" or "LIST" chunk's form type is read too.
    bool descend(RiffChunk& chunk, const RiffChunk* parent = nullptr);
    // Walks the chunks from the current position to the end of `parent` (or of the file)
    // and descends into the first one with identifier `id`.
    bool findChunk(RiffChunk& chunk, std::uint32_t id, const RiffChunk* parent = nullptr);
    // Descends into a "RIFF" chunk of the given form type at the current position.
    bool findRiff(RiffChunk& chunk, std::uint32_t formType);
    // Leaves a chunk: stands behind it (and its pad byte). A created chunk gets its size
    // from the current position and a pad byte when that size is odd.
    bool ascend(RiffChunk& chunk);

    // Writes a chunk header at the current position with a size to be set on ascend.
    bool createChunk(RiffChunk& chunk, std::uint32_t id);
    bool createRiff(RiffChunk& chunk, std::uint32_t formType);

private:
    bool flushWrites();
    bool fill();
    bool fail(int error);

    FileDescriptor m_fd;
    int m_lastError = 0;
    std::int64_t m_size = 0;          // bytes on disk
    std::int64_t m_position = 0;
    std::vector<unsigned char> m_buffer;
    // The buffer holds either bytes read (m_readFill of them from m_bufferStart on) or
    // bytes waiting to be written (m_writeFill), never both.
    std::int64_t m_bufferStart = 0;
    std::size_t m_readFill = 0;
    std::size_t m_writeFill = 0;
};

}  // namespace trackmend
