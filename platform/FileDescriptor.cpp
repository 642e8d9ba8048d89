/*
 * Gives up the stored number before the system call, so closing twice returns 0.
 */
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace trackmend {

int FileDescriptor::close()
{
    if (m_fd < 0)
        return 0;
    const int fd = std::exchange(m_fd, -1);
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace trackmend
