// Random-access byte input shared by the scanner, the decoder and the WAVE reader:
// a buffered file in the program, memory in tests and fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"

namespace trackmend {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads up to `length` bytes at the current position and advances by what was read.
    // Returns the count read; fewer than asked means end of data or a read error
    // (failed() tells which).
    virtual std::size_t read(void* buffer, std::size_t length) = 0;

    // Absolute positioning. Positions past the end are allowed (reads there give 0 bytes);
    // a negative target fails and leaves the position unchanged.
    virtual bool seek(std::int64_t position) = 0;
    bool seekRelative(std::int64_t delta) { return seek(position() + delta); }

    virtual std::int64_t position() const = 0;
    virtual std::int64_t size() const = 0;
    virtual bool failed() const { return false; }

    // The `length` bytes at `offset` without copying them, when the source holds them in
    // memory (or can bring them there); null otherwise, or when fewer bytes exist there.
    // The pointer is good until the next read, seek, peek or held on the source; the const
    // calls (position, size, failed) leave it good. The position does not move.
    virtual const unsigned char* peek(std::int64_t /*offset*/, std::size_t /*length*/) { return nullptr; }

    // The bytes the source already holds in memory from `offset` on, without reading any:
    // a pointer to them and their count in `available`; null and 0 when it holds none
    // there. Good as long as a pointer from peek is; the position does not move.
    virtual const unsigned char* held(std::int64_t /*offset*/, std::size_t& available)
    {
        available = 0;
        return nullptr;
    }

    // Reads exactly `length` bytes at `offset`; false on a short read.
    bool readAt(std::int64_t offset, void* buffer, std::size_t length)
    {
        return seek(offset) && read(buffer, length) == length;
    }
};

// Makes this thread's spare buffer of BufferedFileSource exist now (its first use would
// otherwise need memory the system may not have by then; see Executor).
void prepareByteSourceThread();

// A file opened read-only, read through one fixed buffer so that small steps cost no
// system call (a file no longer than the buffer costs one read); positions and results are
// those of unbuffered reads and seeks.
class BufferedFileSource final : public ByteSource {
public:
    static constexpr std::size_t kDefaultBufferSize = 64 * 1024;

    explicit BufferedFileSource(std::size_t bufferSize = kDefaultBufferSize);
    ~BufferedFileSource() override;
    BufferedFileSource(const BufferedFileSource&) = delete;
    BufferedFileSource& operator=(const BufferedFileSource&) = delete;

    // Opens an existing regular file; false (with lastError()) otherwise.
    bool open(const std::string& path);
    bool close();
    // For one that reads the open file from its start to its end (the check's walk): while a
    // processor is idle, a helper of the executor reads every other mebibyte ahead, the scan
    // the others; the bytes and results are those of plain reading. Ends at the first
    // refill that is not the next in turn (that and all later ones read plainly), and at
    // close or open. Nothing happens when no help is to be had.
    void readAhead();
    // The pieces taken from the helper since the file was opened (tests).
    std::int64_t piecesReadAhead() const { return m_piecesReadAhead; }
    bool isOpen() const { return m_fd.valid(); }
    int lastError() const { return m_lastError; }
    // Bytes read at a time: the capacity, or less for a small file.
    std::size_t bufferSize() const { return m_bufferSize; }

    // Reads up to `length` bytes at `offset` with one read of the file, as a refill would,
    // without changing what the source holds, its position or its error: what a second
    // reader of the file uses (SideReader). A read that fails gives 0 and its error number
    // in `error`.
    std::size_t readAside(std::int64_t offset, void* buffer, std::size_t length, int& error) const;
    // Called each time before the source replaces the bytes it holds to serve `offset`: a
    // second reader can take the bytes it wants from them first. It returns the first
    // position it still wants; where that lies a little before `offset`, the new bytes
    // begin there, so that it finds them held too. An empty function ends the calls.
    void setRefillObserver(std::function<std::int64_t(std::int64_t offset)> observer)
    {
        m_refillObserver = std::move(observer);
    }

    std::size_t read(void* buffer, std::size_t length) override;
    bool seek(std::int64_t position) override;
    std::int64_t position() const override { return m_position; }
    std::int64_t size() const override { return m_size; }
    bool failed() const override { return m_failed; }
    const unsigned char* peek(std::int64_t offset, std::size_t length) override;
    const unsigned char* held(std::int64_t offset, std::size_t& available) override;

private:
    struct ReadAhead;

    // Makes the buffer hold the bytes from `at` on (perhaps a few before it); false at the
    // end or on a read error.
    bool fill(std::int64_t at);
    bool fillFrom(std::int64_t at);
    bool fillExactlyFrom(std::int64_t at);
    // The next piece of reading ahead, when `at` lies in the last stretch of the bytes held
    // (true); false when it is not the next in turn.
    bool fillAhead(std::int64_t at);
    // Stops the helper and waits for it; the bytes held stay good until the next refill.
    std::shared_ptr<ReadAhead> endReadAhead();

    static constexpr std::size_t kPage = 4096;
    static constexpr std::size_t kLine = 64;
    // Beyond the capacity: a page before `at`, a kept tail of up to a page and its
    // alignment, the buffer's own alignment.
    static constexpr std::size_t kAlignmentRoom = 2 * kPage + 2 * kLine;

    FileDescriptor m_fd;
    int m_lastError = 0;
    bool m_failed = false;
    std::int64_t m_size = 0;
    std::int64_t m_position = 0;
    std::unique_ptr<unsigned char[]> m_buffer;
    unsigned char* m_origin = nullptr;   // the buffer's first cache line
    unsigned char* m_data = nullptr;     // the byte at m_bufferStart
    std::size_t m_bufferSize;         // bytes read at a time: the capacity, or less for a small file
    std::size_t m_bufferCapacity;
    std::int64_t m_bufferStart = 0;   // file offset of m_buffer[0]
    std::int64_t m_failAfter = -1;    // a read error injected by a test, or -1
    std::size_t m_bufferFill = 0;     // valid bytes in m_buffer
    std::function<std::int64_t(std::int64_t)> m_refillObserver;
    std::shared_ptr<ReadAhead> m_ahead;   // while a helper reads ahead
    std::int64_t m_piecesReadAhead = 0;
};

// A second reader of a file that a BufferedFileSource reads: the bytes that source holds
// are read from its buffer without a copy; others are read into a buffer of its own, never
// into the first one's. Positions and results are those of a BufferedFileSource of the
// same file with the same buffer size, read errors included; pointers from peek and held
// are good until the next call on either source.
class SideReader final : public ByteSource {
public:
    explicit SideReader(BufferedFileSource& file);

    std::size_t read(void* buffer, std::size_t length) override;
    bool seek(std::int64_t position) override;
    std::int64_t position() const override { return m_position; }
    std::int64_t size() const override { return m_file.size(); }
    const unsigned char* peek(std::int64_t offset, std::size_t length) override;
    const unsigned char* held(std::int64_t offset, std::size_t& available) override;
    bool failed() const override { return m_lastError != 0; }
    int lastError() const { return m_lastError; }

private:
    std::size_t readAside(std::int64_t offset, void* buffer, std::size_t length);

    BufferedFileSource& m_file;
    int m_lastError = 0;
    std::vector<unsigned char> m_buffer;
    std::size_t m_bufferSize;         // the file's: what a peek may ask for
    std::int64_t m_bufferStart = 0;
    std::size_t m_bufferFill = 0;
    std::size_t m_ownRefill = 0;      // the size of our last refill
    std::int64_t m_position = 0;
};

// Bytes held in memory (tests, fuzzing).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<unsigned char> data) : m_data(std::move(data)) {}
    MemorySource(const void* data, std::size_t length)
        : m_data(static_cast<const unsigned char*>(data),
                 static_cast<const unsigned char*>(data) + length) {}

    std::size_t read(void* buffer, std::size_t length) override;
    bool seek(std::int64_t position) override;
    std::int64_t position() const override { return m_position; }
    std::int64_t size() const override { return static_cast<std::int64_t>(m_data.size()); }
    const unsigned char* peek(std::int64_t offset, std::size_t length) override;
    const unsigned char* held(std::int64_t offset, std::size_t& available) override;

private:
    std::vector<unsigned char> m_data;
    std::int64_t m_position = 0;
};

}  // namespace trackmend
