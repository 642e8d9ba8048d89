// An owned descriptor is closed exactly once: by its last owner, or by close(), whose error
// is told and never answered by closing again.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"

using trackmend::FileDescriptor;

TEST(FileDescriptor, ClosedOnceByItsLastOwner)
{
    int number = -1;
    {
        FileDescriptor first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(first.valid());
        number = first.get();
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), number);
        EXPECT_NE(::fcntl(number, F_GETFD), -1);   // still open while owned
    }
    EXPECT_EQ(::fcntl(number, F_GETFD), -1);       // gone with its owner
    EXPECT_EQ(errno, EBADF);

    FileDescriptor open(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(open.close(), 0);
    EXPECT_FALSE(open.valid());
    EXPECT_EQ(open.close(), 0);   // nothing left to close

    // A close that fails is told once; the descriptor counts as gone all the same.
    FileDescriptor stale(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ::close(stale.get());
    EXPECT_EQ(stale.close(), EBADF);
    EXPECT_FALSE(stale.valid());
    EXPECT_EQ(stale.close(), 0);
}
