// A file descriptor owned by one object: closed once when the object goes, on every path,
// so that no error path has to close by hand.
#pragma once

#include <utility>

namespace trackmend {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    bool valid() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    // Hands the descriptor to another owner (which closes it).
    int release() { return std::exchange(m_fd, -1); }

    // Closes it now: 0, or the system's error number for the close (the last chance to
    // hear of a write that failed). A failed close is never repeated: the descriptor is
    // gone either way, and its number may already belong to another file.
    int close();

private:
    int m_fd = -1;
};

}  // namespace trackmend
