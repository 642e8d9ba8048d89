#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "TestSupport.h"
#include "platform/ByteSource.h"
#include "platform/FileOps.h"

using namespace trackmend;
using namespace trackmend::test;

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

TEST(BufferedFile, RefusesWhatIsNotARegularFile)
{
    TempDir dir;
    BufferedFileSource file;
    EXPECT_FALSE(file.open(dir.path()));
    EXPECT_FALSE(file.open(dir.file("missing")));
    EXPECT_EQ(file.lastError(), ENOENT);
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(runCommand("mkfifo " + fifo), 0);
    EXPECT_FALSE(file.open(fifo));  // and does not hang
}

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

TEST(ReplaceWithFresh, TheFreshFileTakesThePlaceAndTheOldOneGoes)
{
    TempDir dir;
    writeFile(dir.file("fresh"), {1, 2, 3});
    writeFile(dir.file("old"), {9});
    EXPECT_EQ(replaceWithFresh(dir.file("fresh"), dir.file("old")), 0);
    EXPECT_EQ(readFile(dir.file("old")), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("fresh")));
    // Nothing there yet: a plain rename.
    writeFile(dir.file("fresh"), {4});
    EXPECT_EQ(replaceWithFresh(dir.file("fresh"), dir.file("new")), 0);
    EXPECT_EQ(readFile(dir.file("new")), (std::vector<unsigned char>{4}));
    // No fresh file: the target stays as it was.
    EXPECT_EQ(replaceWithFresh(dir.file("missing"), dir.file("old")), ENOENT);
    EXPECT_EQ(readFile(dir.file("old")), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(MoveFile, CopyPathFailingHalfWayLeavesSourceAndNoTarget)
{
    TempDir dir, other;
    std::vector<unsigned char> bytes(3 << 20, 0x5A);
    writeFile(dir.file("big"), bytes);
    fileOpsTestHooks().forceCopyMove = true;
    fileOpsTestHooks().failCopyAfterBytes = 1 << 20;
    EXPECT_EQ(moveFileNoReplace(dir.file("big"), other.file("big")), ENOSPC);
    fileOpsTestHooks().failCopyAfterBytes.reset();
    EXPECT_EQ(readFile(dir.file("big")), bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other.path()), {}), 0);

    EXPECT_EQ(moveFileNoReplace(dir.file("big"), other.file("big")), 0);
    fileOpsTestHooks().forceCopyMove = false;
    EXPECT_EQ(readFile(other.file("big")), bytes);
    EXPECT_FALSE(std::filesystem::exists(dir.file("big")));
}

TEST(MoveFile, AcrossRealFileSystems)
{
    // /dev/shm is a tmpfs on most machines; skip where it is the same file system.
    if (!std::filesystem::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    TempDir dir;
    std::string shm = "/dev/shm/trackmend-move-test-" + std::to_string(::getpid());
    std::filesystem::create_directory(shm);
    writeFile(dir.file("song.mp3"), {4, 5, 6});
    EXPECT_EQ(moveFileNoReplace(dir.file("song.mp3"), shm + "/song.mp3"), 0);
    EXPECT_EQ(readFile(shm + "/song.mp3"), (std::vector<unsigned char>{4, 5, 6}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("song.mp3")));
    std::filesystem::remove_all(shm);
}
