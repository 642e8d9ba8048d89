// The cause a failed step reports is the first error's own words: the system's text for a
// file error, a library's message for any other standard exception.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/FileException.h"
#include "platform/FileOps.h"

using namespace trackmend;

TEST(FileException, TheCauseInTheSystemsOrTheLibrarysWords)
{
    struct Case {
        std::string name;
        std::function<void()> fail;
        std::string expected;
    };
    const Case cases[] = {
        {"disk full", [] { throwFileExceptionFromErrno(ENOSPC, "out.wav"); }, systemErrorText(ENOSPC)},
        {"file error without a number", [] { throw CFileException(CFileException::hardIO, 0, "in.mp3"); },
         systemErrorText(EIO)},
        {"a library's message", [] { throw std::runtime_error("resampler: rate out of range"); },
         "resampler: rate out of range"},
        {"something else", [] { throw 42; }, ""},
    };
    for (const Case& c : cases) {
        std::string cause = "unset";
        try {
            c.fail();
        } catch (...) {
            cause = currentExceptionText();
        }
        EXPECT_EQ(cause, c.expected) << c.name;
    }
}
