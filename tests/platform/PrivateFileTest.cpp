/*
 * Exercises files that are written under a private name beside their target and take the final
 * name only on commit. The usual course is to fill a temporary folder, write through makeWith,
 * commit or drop, then compare contents and the sorted listing of the whole folder, where a
 * leftover private file shows as an extra name. An object that ends without a commit takes its
 * file with it, so scopes and temporaries decide when a check may run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/FileOps.h"
#include "platform/PrivateFile.h"

using namespace trackmend;
using namespace trackmend::test;
namespace fs = std::filesystem;

namespace {

// Sorted because directory_iterator gives entries in no fixed order and the callers compare whole
// lists.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The file is moved out to the caller and lives until the returned object ends. In
// makeWith(...).commit(...) that is the end of the statement, so the next line already sees the
// folder without a refused file.
PrivateFile makeWith(const std::string& target, std::vector<unsigned char> bytes)
{
    int error = 0;
    auto file = PrivateFile::create(target, &error);
    EXPECT_TRUE(file) << target << ": " << systemErrorText(error);
    EXPECT_EQ(writeAll(file->descriptor(), bytes.data(), bytes.size()), 0);
    return std::move(*file);
}

// Steps along by the length each lead byte announces, and fails when a step lands on a
// continuation byte, 0x80 to 0xBF, or runs past the end. The comparisons go from high to low
// because 0xF0 would also pass the one with 0xC0.
bool validUtf8Cut(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        i += length;
    }
    return true;
}

}  // namespace

TEST(PrivateFile, PutInPlaceWholeOrNotAtAll)
{
    TempDir dir;
    writeFile(dir.file("old.wav"), {9});
    {
        // The inner scope ends the object before the checks that follow, which shows that its end
        // no longer removes a committed file.
        PrivateFile fresh = makeWith(dir.file("old.wav"), {1, 2, 3});
        EXPECT_TRUE(PrivateFile::isPrivateName(fileNamePart(fresh.path())));
        // Staying in the target's folder keeps the final rename within one file system.
        EXPECT_EQ(folderPart(fresh.path()), dir.path());
        EXPECT_EQ(readFile(dir.file("old.wav")), (std::vector<unsigned char>{9}));   // untouched while written
        EXPECT_EQ(fresh.commit(PrivateFile::Placement::Replace), 0);
    }
    EXPECT_EQ(readFile(dir.file("old.wav")), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"old.wav"});

    // Not committed: gone, and the earlier file stays as it was.
    { PrivateFile dropped = makeWith(dir.file("old.wav"), {7, 7}); }
    // Nothing there yet: the name is simply taken.
    EXPECT_EQ(makeWith(dir.file("new.wav"), {4}).commit(PrivateFile::Placement::NoReplace), 0);
    EXPECT_EQ(readFile(dir.file("new.wav")), (std::vector<unsigned char>{4}));
    // NoReplace reports EEXIST for a taken name and leaves the bytes there alone. The listing
    // below shows that neither this file nor the dropped one left a private name behind.
    EXPECT_EQ(makeWith(dir.file("new.wav"), {5}).commit(PrivateFile::Placement::NoReplace), EEXIST);
    EXPECT_EQ(readFile(dir.file("new.wav")), (std::vector<unsigned char>{4}));
    EXPECT_EQ(readFile(dir.file("old.wav")), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"new.wav", "old.wav"}));
}

TEST(PrivateFile, WhatStandsUnderTheFinalName)
{
    // The final name is never opened: a link there is replaced and its file stays, a folder
    // or a protected source refuses it; no private file is left in any case.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        bool protect;
        int error;
    } cases[] = {
        {"link to another file", [](const TempDir& d) { fs::create_symlink(d.file("other"), d.file("out.wav")); }, false, 0},
        {"dangling link", [](const TempDir& d) { fs::create_symlink(d.file("nowhere"), d.file("out.wav")); }, false, 0},
        {"folder", [](const TempDir& d) { fs::create_directory(d.file("out.wav")); }, false, EISDIR},
        {"the source (a hard link)", [](const TempDir& d) { fs::create_hard_link(d.file("song.mp3"), d.file("out.wav")); }, true, PrivateFile::kWouldReplaceSource},
        {"link to the source", [](const TempDir& d) { fs::create_symlink(d.file("song.mp3"), d.file("out.wav")); }, true, PrivateFile::kWouldReplaceSource},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir.file("other"), {1});
        writeFile(dir.file("song.mp3"), {2});
        c.prepare(dir);
        ProtectedFiles sources;
        if (c.protect)
            sources.add(dir.file("song.mp3"));
        // out.wav is already in this list, so a successful replacement leaves the list unchanged
        // too. For the dangling link it also shows that nothing was written through it, as that
        // would have created the file nowhere.
        const auto before = namesIn(dir.path());
        EXPECT_EQ(makeWith(dir.file("out.wav"), {3}).commit(PrivateFile::Placement::Replace, &sources), c.error) << c.name;
        EXPECT_EQ(readFile(dir.file("other")), (std::vector<unsigned char>{1})) << c.name;
        EXPECT_EQ(readFile(dir.file("song.mp3")), (std::vector<unsigned char>{2})) << c.name;
        EXPECT_EQ(namesIn(dir.path()), before) << c.name;
        if (c.error == 0) {
            EXPECT_FALSE(isSymbolicLink(dir.file("out.wav"))) << c.name;
            EXPECT_EQ(readFile(dir.file("out.wav")), (std::vector<unsigned char>{3})) << c.name;
        }
    }
}

TEST(PrivateFile, NamesStayWithinTheLimit)
{
    const std::string euro = "\xE2\x82\xAC";   // three bytes
    struct Case {
        std::string name;
    } cases[] = {{"a.wav"}, {std::string(237, 'x') + ".wav"}, {std::string(242, 'x') + ".wav"},
                 {std::string(251, 'x') + ".wav"}, {std::string(80, 'y') + euro + euro + euro + std::string(160, 'z')},
                 {std::string(236, 'y') + euro + ".wav"}, {std::string(237, 'y') + euro + ".wav"}};
    for (const auto& c : cases) {
        // Zero, 48 one bits and a value wider than 48 bits: isPrivateName has to accept the name
        // whatever the number was.
        for (std::uint64_t random : {0ull, 0xFFFFFFFFFFFFull, 0x123456789ABCDEFull}) {
            const std::string name = PrivateFile::privateNameFor(c.name, random);
            EXPECT_LE(name.size(), 255u) << c.name.size();
            EXPECT_TRUE(PrivateFile::isPrivateName(name)) << name;
            EXPECT_TRUE(validUtf8Cut(name)) << name;
            // After one leading character the private name must repeat the first 20 bytes of the
            // target's name, or all of it when it is shorter, as with the 5 bytes of a.wav.
            EXPECT_EQ(name.compare(1, std::min<std::size_t>(c.name.size(), 20), c.name, 0, 20), 0) << name;
        }
    }
    // A real file system takes the longest legal name, and the file lands under it.
    TempDir dir;
    const std::string longest = std::string(251, 'n') + ".wav";
    EXPECT_EQ(makeWith(dir.file(longest), {6}).commit(PrivateFile::Placement::NoReplace), 0);
    EXPECT_EQ(readFile(dir.file(longest)), (std::vector<unsigned char>{6}));

    // Near misses: no leading dot, only eight digits before .tmp, no digits at all, .wav at the
    // end, and capital hex digits.
    for (const char* other : {"~x.wav", ".x.wav.1234abcd.tmp", "x.tmp", ".x.1234567890ab.wav", ".x.1234567890AB.tmp"})
        EXPECT_FALSE(PrivateFile::isPrivateName(other)) << other;
}

TEST(PrivateFile, DebrisOfEndedRunsIsRemovedAndNothingElse)
{
    TempDir dir;
    // Debris: a private file no one holds. Kept: one that is being written (its lock, even
    // taken through another descriptor of this process), the landed "~name" scheme's files,
    // and other names that merely look alike.
    const std::string debris = PrivateFile::privateNameFor("song.wav", 0xabc);
    writeFile(dir.file(debris), {1});
    PrivateFile live = makeWith(dir.file("live.wav"), {2});
    const std::vector<std::string> kept = {"~x.wav", ".x.wav.1234abcd.tmp", "x.wav"};
    for (const auto& name : kept)
        writeFile(dir.file(name), {3});
    // A folder under a private name must not be reported as removed: the list returned below holds
    // the one debris file only.
    fs::create_directory(dir.file(PrivateFile::privateNameFor("folder", 1)));

    EXPECT_EQ(removeStalePrivateFiles(dir.path()), std::vector<std::string>{debris});
    EXPECT_FALSE(fs::exists(dir.file(debris)));
    EXPECT_TRUE(fs::exists(live.path()));
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(dir.file(name))) << name;
    EXPECT_EQ(live.commit(PrivateFile::Placement::Replace), 0);
    EXPECT_EQ(readFile(dir.file("live.wav")), (std::vector<unsigned char>{2}));
}

TEST(PrivateFile, LiveFilesAreRemovedForAProgramThatEndsAtOnce)
{
    TempDir dir;
    PrivateFile a = makeWith(dir.file("a.wav"), {1});
    PrivateFile b = makeWith(dir.file("b.wav"), {2});
    EXPECT_EQ(b.commit(PrivateFile::Placement::Replace), 0);
    // Takes a's file, which still waits for its commit; b's already has its final name and stays.
    // Both objects end before dir, which was declared first, so the folder outlives them.
    removeLivePrivateFiles();
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"b.wav"});
}

TEST(PrivateFile, AFolderThatTakesNoFileSaysWhy)
{
    TempDir dir;
    int error = 0;
    EXPECT_FALSE(PrivateFile::create(dir.file("missing/out.wav"), &error));
    EXPECT_EQ(error, ENOENT);
    // The hooks are shared state. This one makes the creation fail with EDQUOT, and all are set
    // back before the check so that later tests start without it.
    fileOpsTestHooks().failTemporaryFiles = EDQUOT;
    EXPECT_FALSE(PrivateFile::create(dir.file("out.wav"), &error));
    fileOpsTestHooks() = FileOpsTestHooks{};
    EXPECT_EQ(error, EDQUOT);
}

// A pipe (as a device like /dev/null) under the target's name is written as it is and stays
// what it was: renaming a plain file over it would replace it.
TEST(PrivateFile, APipeOrDeviceIsWrittenAsItIs)
{
    TempDir dir;
    const std::string fifo = dir.file("out.pcm");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader has to come first, since opening a pipe for writing waits for one, or fails if it
    // may not wait. O_NONBLOCK lets this open return while there is no writer yet.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto before = namesIn(dir.path());
    {
        PrivateFile file = makeWith(fifo, {7, 8, 9});
        EXPECT_EQ(file.commit(PrivateFile::Placement::Replace), 0);
    }
    // One byte larger than the data, so a read of exactly 3 shows that nothing more was written.
    unsigned char got[4] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 3);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(got[2], 9);
    ::close(reader);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(namesIn(dir.path()), before);
}
