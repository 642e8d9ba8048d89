/*
 * Checks how a failing WAV write is reported. A child process writes under a file size limit and
 * passes its result back as an exit code, which the parent turns into an Outcome and compares with
 * the size left on disk. The limit therefore stays in the child and leaves the test runner's own
 * files alone. A second test provokes a failure at creation, in the same process, and looks at the
 * exception and at the calls that follow it.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "audio/CAudioWaveFile.h"
#include "audio/WaveTestSupport.h"
#include "platform/FileException.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

// The values double as the child's exit codes, so they must match the _exit calls in
// writeUnderLimit.
enum class Outcome { diskFull = 0, noException = 2, otherCause = 3, otherException = 4, crashed = 5 };

// Writes `bytes` of PCM in a child process whose files may not grow past `limit`
// bytes (the kernel then refuses writes as a full disk would).
Outcome writeUnderLimit(const std::string& path, const WaveFormat& format, std::size_t bytes, rlim_t limit)
{
    Bytes pcm = toBytes(musicLike(bytes / 4));
    pid_t child = ::fork();
    if (child == 0) {
        // SIGXFSZ would kill the child at the limit. Ignored, it lets the write fail with EFBIG,
        // so the error path under test runs.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            CAudioWaveFile file;
            file.initWrite(path.c_str(), &format);
            for (std::size_t at = 0; at < pcm.size(); at += 4096)
                file.Write(pcm.data() + at, static_cast<long>(std::min<std::size_t>(4096, pcm.size() - at)));
            file.exitWrite();
        } catch (const CFileException& e) {
            ::_exit(e.m_cause == CFileException::diskFull && e.m_strFileName == path ? 0 : 3);
        } catch (...) {
            ::_exit(4);
        }
        ::_exit(2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code and counts as crashed.
    return WIFEXITED(status) ? static_cast<Outcome>(WEXITSTATUS(status)) : Outcome::crashed;
}

}  // namespace

TEST(CAudioWaveFileDiskFull, EveryWriteFailureIsDiskFullAndTheFileStays)
{
    struct Case { const char* name; bool compressed; std::size_t bytes; rlim_t limit; };
    const Case cases[] = {
        {"pcm_while_writing", false, 1000000, 100000},
        {"pcm_in_the_last_flush", false, 40000, 20000},
        {"pcm_header_sizes", false, 40000, 40046},   // the data fit; the file is then final
        {"ima_while_writing", true, 2000000, 100000},
        // Coded while the next buffer fills: the first or the second buffer's blocks fail.
        {"ima_first_buffer_coded_aside", true, 8164 * 256 * 3, 100000},
        {"ima_second_buffer_coded_aside", true, 8164 * 256 * 3, 48 + 2048 * 256 + 1000},
        {"ima_last_padded_block", true, 8164 * 5 + 100, 48 + 2048 * 5},
        {"header_itself", false, 1000, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("out.wav");
        Outcome outcome = writeUnderLimit(path, c.compressed ? compressedFormat() : uncompressedFormat(),
                                          c.bytes, c.limit);
        // A started block takes its full 2048 bytes: 8164 * 5 + 100 bytes of PCM give (40920 +
        // 8163) / 8164 = 6 blocks.
        std::size_t needed = c.compressed ? 48 + (c.bytes + 8163) / 8164 * 2048 : 46 + c.bytes;
        if (needed <= c.limit) {
            EXPECT_EQ(outcome, Outcome::noException);
            EXPECT_EQ(std::filesystem::file_size(path), needed);
            continue;
        }
        EXPECT_EQ(outcome, Outcome::diskFull);
        ASSERT_TRUE(std::filesystem::exists(path));
        // The file is filled exactly up to the limit and is neither removed nor shortened after
        // the failure.
        EXPECT_EQ(std::filesystem::file_size(path), c.limit);
    }
}

TEST(CAudioWaveFileDiskFull, AFileThatCannotBeCreatedThrowsToo)
{
    TempDir dir;
    std::string path = dir.file("no/such/folder/out.wav");
    CAudioWaveFile file;
    WaveFormat format = uncompressedFormat();
    try {
        file.initWrite(path.c_str(), &format);
        FAIL() << "no exception";
    } catch (const CFileException& e) {
        // A missing folder is reported as diskFull too; m_lOsError tells the real reason.
        EXPECT_EQ(e.m_cause, CFileException::diskFull);
        EXPECT_EQ(e.m_lOsError, ENOENT);
        EXPECT_EQ(e.m_strFileName, path);
    }
    file.Write("abcd", 4);   // nothing open: nothing happens
    file.exitWrite();
}
