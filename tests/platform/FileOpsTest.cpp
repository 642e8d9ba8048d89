/*
 * Checks reading through BufferedFileSource, moving with moveFileNoReplace and listing with
 * listDirectoryEntries against real files in temporary folders. The tests of reading write seeded
 * random bytes to a file and keep the same bytes in memory to compare with. The move tests look at
 * the returned error number, then at what both folders hold. They steer the copying path through
 * fileOpsTestHooks(), state shared with the code under test that outlasts a single move, so a hook
 * that is set has to be set back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/ByteSource.h"
#include "platform/Executor.h"
#include "platform/FileOps.h"

using namespace trackmend;
using namespace trackmend::test;

// A MemorySource over the same bytes is the model: both sources get the same relative seeks and
// reads, and their results and positions must agree after each, at refused seeks and short reads
// too.
TEST(BufferedFile, SmallStepsAndSeeksMatchPlainReads)
{
    TempDir dir;
    std::vector<unsigned char> bytes(100000);
    std::mt19937 random(7);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    writeFile(dir.file("data"), bytes);

    BufferedFileSource file(4096);
    MemorySource memory(bytes);
    ASSERT_TRUE(file.open(dir.file("data")));
    EXPECT_EQ(file.size(), 100000);
    std::int64_t steps[] = {4, -3, 4, 417, -3, 5000, 1, 9000, 90000, 20000};
    for (int round = 0; round < 200; ++round) {
        // The sign turns every ten rounds and round shifts the step: round 0 gives 4 * -1 + 0 =
        // -4, round 10 gives 4 * 1 + 10 = 14.
        std::int64_t delta = steps[round % 10] * ((round / 10) % 2 ? 1 : -1) + round;
        bool a = file.seekRelative(delta);
        bool b = memory.seekRelative(delta);
        ASSERT_EQ(a, b);
        ASSERT_EQ(file.position(), memory.position());
        std::size_t length = static_cast<std::size_t>(round % 7 == 0 ? 70000 : 4 + round % 13);
        std::vector<unsigned char> x(length), y(length);
        std::size_t gotX = file.read(x.data(), length);
        std::size_t gotY = memory.read(y.data(), length);
        ASSERT_EQ(gotX, gotY);
        ASSERT_TRUE(std::equal(x.begin(), x.begin() + gotX, y.begin()));
        ASSERT_EQ(file.position(), memory.position());
    }
    EXPECT_FALSE(file.seek(-1));
    EXPECT_TRUE(file.seek(200000));
    unsigned char c;
    EXPECT_EQ(file.read(&c, 1), 0u);
}

// Refills read whole pages from a page's start and keep the short tail of the last read:
// what a peek or held gives is the file's bytes wherever the refills fall, for buffers of a
// page multiple and of odd sizes, walking on in steps as a scan does and jumping about.
TEST(BufferedFile, PeeksAndHeldBytesAreTheFilesWhereverRefillsFall)
{
    TempDir dir;
    std::vector<unsigned char> bytes(3 * 262144 + 12345);
    std::mt19937 random(11);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    writeFile(dir.file("data"), bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());
    for (const std::size_t bufferSize : {std::size_t{262144}, std::size_t{4096}, std::size_t{10007}}) {
        BufferedFileSource file(bufferSize);
        ASSERT_TRUE(file.open(dir.file("data")));
        // A null from held leaves nothing to compare; otherwise the whole available range has to
        // match and stop by the file's end. An ASSERT in here leaves the lambda, not the test.
        auto expectHeld = [&](std::int64_t offset) {
            std::size_t available = 0;
            const unsigned char* held = file.held(offset, available);
            if (held == nullptr)
                return;
            ASSERT_LE(offset + static_cast<std::int64_t>(available), size);
            ASSERT_TRUE(std::equal(held, held + available, bytes.begin() + offset)) << offset;
        };
        std::int64_t at = 0;
        for (int round = 0; round < 3000; ++round) {
            // Mostly a scan: the next piece a little after the last, at times just before the
            // held bytes' end; now and then anywhere, or a look at the end.
            const int kind = static_cast<int>(random() % 10);
            std::size_t length = 4 + random() % 2000;
            // Kinds 0 to 2 come up in about one round of ten each. Kind 2 stays in place and asks
            // for a whole buffer; other lengths end at 2003, below the smallest buffer, so no peek
            // asks for more than the buffer's size.
            if (kind == 0)
                at = static_cast<std::int64_t>(random() % bytes.size());
            else if (kind == 1)
                at = size - static_cast<std::int64_t>(random() % 300);
            else if (kind == 2)
                length = bufferSize;
            else
                at += static_cast<std::int64_t>(random() % 900);
            if (at >= size)
                at = static_cast<std::int64_t>(random() % 1000);
            const unsigned char* peeked = file.peek(at, length);
            // A peek is all or nothing: at size - 100 a length of 100 gives bytes, 101 gives null
            // instead of the 100 that are there.
            if (at + static_cast<std::int64_t>(length) <= size) {
                ASSERT_NE(peeked, nullptr) << bufferSize << " at " << at << " length " << length;
                ASSERT_TRUE(std::equal(peeked, peeked + length, bytes.begin() + at)) << at;
            } else {
                ASSERT_EQ(peeked, nullptr) << at;
            }
            expectHeld(at);
            // With at below 3 this offset is negative; held must then give null, or the comparison
            // would start before bytes.begin().
            expectHeld(at - 3);
        }
        EXPECT_FALSE(file.failed());
    }
}

// With a helper reading every other piece ahead: the bytes of a scan from start to end in
// steps (refills before, at and a little after the pieces' ends) are the file's; a jump ends reading ahead and what follows is read plainly; a look at the end
// before the scan goes on does not end it.
TEST(BufferedFile, ReadingAheadGivesTheFilesBytes)
{
    if (Executor::shared().processors() < 2)
        GTEST_SKIP() << "one processor: no helper to read ahead";
    TempDir dir;
    std::vector<unsigned char> bytes(9 * (1 << 20) + 4321);
    std::mt19937 random(5);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    writeFile(dir.file("data"), bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());
    for (const bool jump : {false, true}) {
        SCOPED_TRACE(jump ? "with a jump" : "from start to end");
        BufferedFileSource file(262144);
        ASSERT_TRUE(file.open(dir.file("data")));
        file.readAhead();
        // The tags at the end, then the scan.
        const unsigned char* end = file.peek(size - 128, 128);
        ASSERT_NE(end, nullptr);
        ASSERT_TRUE(std::equal(end, end + 128, bytes.end() - 128));
        std::int64_t at = 0;
        while (at < size) {
            std::size_t length = std::min<std::size_t>(4 + random() % 1500, static_cast<std::size_t>(size - at));
            if (random() % 50 == 0)
                length = std::min<std::size_t>(262144, static_cast<std::size_t>(size - at));
            const unsigned char* peeked = file.peek(at, length);
            ASSERT_NE(peeked, nullptr) << at;
            ASSERT_TRUE(std::equal(peeked, peeked + length, bytes.begin() + at)) << at;
            std::size_t available = 0;
            const unsigned char* held = file.held(at, available);
            ASSERT_NE(held, nullptr);
            ASSERT_TRUE(std::equal(held, held + available, bytes.begin() + at)) << at;
            // In about a third of the rounds the next peek starts up to 3 bytes before this one's
            // end. A length is at least 4 until the file's end cuts it, so the scan still moves
            // on.
            at += static_cast<std::int64_t>(length) - static_cast<std::int64_t>(random() % 3 == 0 ? random() % 4 : 0);
            if (random() % 20 == 0)
                at += 1 + static_cast<std::int64_t>(random() % 3000);   // a step over bytes not looked at
            // The window opens just past 5 MiB and is 3000 bytes wide; adding 700000 leaves it for
            // good, so a pass jumps once at most, over more than two buffers.
            if (jump && at > 5 * (1 << 20) && at < 5 * (1 << 20) + 3000)
                at += 700000;
        }
        EXPECT_FALSE(file.failed());
        // Plain reads would give the same bytes, so only this count shows that pieces were read
        // ahead. The jump ends that midway, hence the lower bound for it.
        EXPECT_GE(file.piecesReadAhead(), jump ? 2 : 4);
    }
}

TEST(BufferedFile, RefusesWhatIsNotARegularFile)
{
    TempDir dir;
    BufferedFileSource file;
    EXPECT_FALSE(file.open(dir.path()));
    EXPECT_FALSE(file.open(dir.file("missing")));
    EXPECT_EQ(file.lastError(), ENOENT);
    std::string fifo = dir.file("fifo");
    // Opening a FIFO for reading waits for a writer unless O_NONBLOCK is given, and nothing writes
    // here, so a plain open would stall the test.
    ASSERT_EQ(runCommand("mkfifo " + fifo), 0);
    EXPECT_FALSE(file.open(fifo));  // and does not hang
}

// moveFileNoReplace returns 0 or an errno value. That the refused move left the source in place
// shows in the next one, which takes the same file to c.
TEST(MoveFile, NeverReplacesAndKeepsTheSourceOnFailure)
{
    TempDir dir;
    writeFile(dir.file("a"), {1, 2, 3});
    writeFile(dir.file("b"), {9});
    EXPECT_EQ(moveFileNoReplace(dir.file("a"), dir.file("b")), EEXIST);
    EXPECT_EQ(readFile(dir.file("b")), (std::vector<unsigned char>{9}));
    EXPECT_EQ(moveFileNoReplace(dir.file("a"), dir.file("c")), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
    EXPECT_EQ(readFile(dir.file("c")), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(moveFileNoReplace(dir.file("missing"), dir.file("d")), ENOENT);
}

TEST(MoveFile, CopyPathFailingHalfWayLeavesSourceAndNoTarget)
{
    TempDir dir, other;
    std::vector<unsigned char> bytes(3 << 20, 0x5A);
    writeFile(dir.file("big"), bytes);
    fileOpsTestHooks().forceCopyMove = true;
    // The copy breaks off after 1 MiB of 3 MiB. The checks up to the reset are EXPECTs, so a
    // failed one still lets the hooks be set back.
    fileOpsTestHooks().failCopyAfterBytes = 1 << 20;
    EXPECT_EQ(moveFileNoReplace(dir.file("big"), other.file("big")), ENOSPC);
    fileOpsTestHooks().failCopyAfterBytes.reset();
    EXPECT_EQ(readFile(dir.file("big")), bytes);
    // An empty folder rules out a partial file under any name, not just the target's.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other.path()), {}), 0);

    EXPECT_EQ(moveFileNoReplace(dir.file("big"), other.file("big")), 0);
    fileOpsTestHooks().forceCopyMove = false;
    EXPECT_EQ(readFile(other.file("big")), bytes);
    EXPECT_FALSE(std::filesystem::exists(dir.file("big")));
}

TEST(MoveFile, AcrossFileSystemsKeepsTimesAndMode)
{
    // /dev/shm is a tmpfs on most machines; the forced copy runs the same path anywhere.
    struct Case {
        const char* name;
        bool forced;
    } cases[] = {{"forced copy", true}, {"into /dev/shm", false}};
    for (const auto& c : cases) {
        TempDir dir, other;
        std::string into = other.path();
        if (!c.forced) {
            if (!std::filesystem::is_directory("/dev/shm"))
                continue;
            // The process id keeps test runs going on at the same time out of each other's folder;
            // the count of one entry below relies on that.
            into = "/dev/shm/trackmend-move-test-" + std::to_string(::getpid());
            std::filesystem::create_directory(into);
        }
        fileOpsTestHooks().forceCopyMove = c.forced;
        writeFile(dir.file("song.mp3"), {4, 5, 6});
        ASSERT_EQ(::chmod(dir.file("song.mp3").c_str(), 0640), 0);
        // utimensat takes the access time first, then the modification time. They differ, so a
        // mix-up shows, and a copy keeping whole seconds only would lose the 456789 nanoseconds.
        const struct timespec times[2] = {{1000000000, 5}, {1000000123, 456789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("song.mp3").c_str(), times, 0), 0);
        const std::string target = into + "/song.mp3";
        EXPECT_EQ(moveFileNoReplace(dir.file("song.mp3"), target), 0) << c.name;
        fileOpsTestHooks().forceCopyMove = false;
        EXPECT_EQ(readFile(target), (std::vector<unsigned char>{4, 5, 6})) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.file("song.mp3"))) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000123) << c.name;
        EXPECT_EQ(st.st_mtim.tv_nsec, 456789) << c.name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(into), {}), 1) << c.name;
        if (!c.forced)
            std::filesystem::remove_all(into);
    }
}

// For a link, kind describes what it leads to and symbolicLink the entry itself; a link to nothing
// is still listed, with kind Missing.
TEST(FileOps, FolderEntriesKnowTheirKindsAndLinksAreFollowed)
{
    TempDir dir;
    writeFile(dir.file("song.mp3"), {1, 2, 3});
    std::filesystem::create_directory(dir.file("sub"));
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.file("song.mp3"), dir.file("to-song"));
    std::filesystem::create_directory_symlink(dir.file("sub"), dir.file("to-sub"));
    std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling"));
    const auto entries = listDirectoryEntries(dir.path());
    ASSERT_TRUE(entries);
    struct Expected {
        PathKind kind;
        bool link;
    };
    const std::map<std::string, Expected> expected = {
        {"song.mp3", {PathKind::RegularFile, false}}, {"sub", {PathKind::Directory, false}},
        {"pipe", {PathKind::Other, false}},           {"to-song", {PathKind::RegularFile, true}},
        {"to-sub", {PathKind::Directory, true}},      {"dangling", {PathKind::Missing, true}},
    };
    // Names in a folder are unique, so equal counts and a match for each entry make both sets the
    // same, in whatever order the entries come.
    ASSERT_EQ(entries->size(), expected.size());
    for (const DirectoryEntry& e : *entries) {
        const auto it = expected.find(e.name);
        ASSERT_NE(it, expected.end()) << e.name;
        EXPECT_EQ(e.kind, it->second.kind) << e.name;
        EXPECT_EQ(e.symbolicLink, it->second.link) << e.name;
    }
}
