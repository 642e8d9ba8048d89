// Repair in place: the steps in their order, a kill at every one of them (the original's path
// always holds the original or the mended file, whole), the manifest, and undo.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "check/FileRepair.h"
#include "mpeg/SilentFrame.h"
#include "platform/FileOps.h"
#include "platform/Sha256.h"

namespace trackmend::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Digest of a whole buffer in the hex form that the manifest entries are compared with.
std::string sha(const Bytes& bytes)
{
    Sha256 h;
    h.add(bytes.data(), bytes.size());
    return Sha256::hex(h.finish());
}

class InPlaceRepairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Mp3Fixtures* fixtures = Mp3Fixtures::get();
        if (!fixtures)
            GTEST_FAIL() << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
        clean = readFile(fixtures->file("cbr44.mp3"));
        // 200 bytes of junk after the tenth frame.
        std::size_t at = 0;
        // Sums the lengths of ten frames, each read from the header where the one before it ended.
        // The first byte is widened before the shift because 0xFF << 24 does not fit an int.
        for (int n = 0; n < 10; ++n)
            at += mpeg::frameLengthOf(static_cast<std::uint32_t>(clean[at]) << 24 | clean[at + 1] << 16 |
                                      clean[at + 2] << 8 | clean[at + 3]);
        junkAt = at;
        damaged.assign(clean.begin(), clean.begin() + static_cast<long>(at));
        // 0x55 contains no sync byte, so nothing in the junk can pass for a frame. Taking out
        // exactly these 200 bytes at junkAt gives the clean file again, which the tests compare
        // against.
        damaged.insert(damaged.end(), 200, 0x55);
        damaged.insert(damaged.end(), clean.begin() + static_cast<long>(at), clean.end());
        ::mkdir(dir.file("music").c_str(), 0755);
        ::mkdir(dir.file("backup").c_str(), 0755);
        song = dir.file("music/song.mp3");
        writeFile(song, damaged);
        ::chmod(song.c_str(), 0640);
    }
    // The hook outlives a test unless it is cleared, and the one in the first test refers to a
    // local vector of that test.
    void TearDown() override { setRepairStepHook(nullptr); }

    // The source gets its finding; any other file (the copies) is sound.
    RepairDiagnose diagnose()
    {
        return [this](const std::string& path) {
            RepairDiagnosis d;
            // Both path and content must match, and the file is read anew on each call. Once the
            // song has been mended the same function therefore reports it as sound. The returned
            // function holds this fixture, so it must not outlive the test.
            if (path == song && readFile(song) == damaged) {
                RepairFinding f;
                f.kind = RepairFinding::Kind::LostSync;
                f.name = "lost-sync";
                f.byte = static_cast<std::int64_t>(junkAt);
                f.bytes = 200;
                d.findings.push_back(f);
                d.damage = true;
            }
            return d;
        };
    }

    std::vector<std::string> names(const std::string& folder)
    {
        // A folder that cannot be listed counts as empty. The sort is there because directory
        // order is not defined.
        auto list = listDirectory(folder).value_or(std::vector<std::string>{});
        std::sort(list.begin(), list.end());
        return list;
    }

    TempDir dir;
    Bytes clean, damaged;
    std::size_t junkAt = 0;
    std::string song;
};

TEST_F(InPlaceRepairTest, RepairsBacksUpAndUndoes)
{
    const bool root = ::geteuid() == 0;
    if (root) {
        // Only root may give a file away. The odd owner and group make it visible if the mended
        // file ended up with those of the running process.
        ASSERT_EQ(::chown(song.c_str(), 1234, 1235), 0);
    }
    std::vector<RepairStep> steps;
    // Stays set for the rest of the test, so the recorded order is compared before the second
    // repair adds steps of its own.
    setRepairStepHook([&](RepairStep s, const std::string&) { steps.push_back(s); });
    InPlaceRepairs inPlace(dir.file("backup"));
    FileRepairOutcome o = RepairFile(song, diagnose(), {"", &inPlace});
    ASSERT_EQ(o.outcome, FileRepairOutcome::Outcome::Repaired) << o.line;
    EXPECT_EQ(o.line, "        ===> Repaired (1 mend).");
    EXPECT_EQ(readFile(song), clean);
    struct stat st {};
    ASSERT_EQ(::stat(song.c_str(), &st), 0);
    // The mode given to the song in SetUp must survive the repair; 0640 is unlike the usual
    // default, so a freshly created file would show.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 1235u);
    }
    EXPECT_EQ(names(dir.file("music")), std::vector<std::string>{"song.mp3"});   // no temporary left
    EXPECT_EQ(readFile(dir.file("backup/song.mp3")), damaged);
    EXPECT_EQ(steps, (std::vector<RepairStep>{RepairStep::CopyReady, RepairStep::BackedUp,
                                              RepairStep::ManifestWritten, RepairStep::Replaced}));

    std::string error;
    auto entries = readManifest(inPlace.manifestPath(), error);
    ASSERT_TRUE(entries) << error;
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].original, song);
    EXPECT_EQ((*entries)[0].originalSha256, sha(damaged));
    EXPECT_EQ((*entries)[0].repairedSha256, sha(clean));
    // KilledAtEveryStep tells manifests from backups by this prefix.
    EXPECT_EQ(fileNamePart(inPlace.manifestPath()).substr(0, 7), "repair-");

    // A second repair of the same name does not replace the first backup.
    writeFile(song, damaged);
    // A new InPlaceRepairs on the same backup folder stands for a later session: it has to find
    // both the backup name and the manifest name already taken.
    InPlaceRepairs again(dir.file("backup"));
    ASSERT_EQ(RepairFile(song, diagnose(), {"", &again}).outcome, FileRepairOutcome::Outcome::Repaired);
    EXPECT_EQ(readFile(dir.file("backup/song.mp3")), damaged);
    EXPECT_EQ(readFile(dir.file("backup/song-2.mp3")), damaged);
    EXPECT_NE(again.manifestPath(), inPlace.manifestPath());   // a number appended when taken

    // Undoes from the second manifest, the one that belongs to the later repair.
    auto undone = undoRepairs(*readManifest(again.manifestPath(), error));
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_EQ(undone[0].status, UndoResult::Status::Restored);
    EXPECT_EQ(readFile(song), damaged);
    ASSERT_EQ(::stat(song.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Undone twice: it is the original already.
    EXPECT_EQ(undoRepairs(*readManifest(again.manifestPath(), error))[0].status,
              UndoResult::Status::AlreadyOriginal);
}

TEST_F(InPlaceRepairTest, UndoRefusesAFileChangedSince)
{
    InPlaceRepairs inPlace(dir.file("backup"));
    ASSERT_EQ(RepairFile(song, diagnose(), {"", &inPlace}).outcome, FileRepairOutcome::Outcome::Repaired);
    Bytes edited = clean;
    // Flips one bit and keeps the length, so only a look at the content can tell that the file is
    // neither the mended one nor the original.
    edited.back() ^= 1;
    writeFile(song, edited);
    std::string error;
    auto undone = undoRepairs(*readManifest(inPlace.manifestPath(), error));
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_EQ(undone[0].status, UndoResult::Status::ChangedSince);
    EXPECT_EQ(undone[0].path, song);
    EXPECT_EQ(readFile(song), edited);
}

// A kill at each step: the repair is stopped there (SIGSTOP in the child), the test sees it
// stopped, kills it, and finds the original or the mended file under the original's name, a
// backup that is whole where there is one, and an undo that brings the original back.
TEST_F(InPlaceRepairTest, KilledAtEveryStep)
{
    for (RepairStep at : {RepairStep::CopyReady, RepairStep::BackedUp, RepairStep::ManifestWritten,
                          RepairStep::Replaced}) {
        SCOPED_TRACE(static_cast<int>(at));
        // Each round starts from the damaged song and an empty backup folder; leftovers of the
        // round before would otherwise be judged as products of this one.
        writeFile(song, damaged);
        for (const std::string& name : names(dir.file("backup")))
            deleteFile(dir.file("backup/" + name));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The hook is set in the child's copy of memory only, so the parent's later undo runs
        // without it. The child leaves through _exit, which runs neither destructors nor exit
        // handlers and so leaves the shared temporary folder alone.
        if (child == 0) {
            setRepairStepHook([at](RepairStep s, const std::string&) {
                if (s == at)
                    ::raise(SIGSTOP);
            });
            InPlaceRepairs inPlace(dir.file("backup"));
            RepairFile(song, diagnose(), {"", &inPlace});
            ::_exit(0);
        }
        int status = 0;
        // WUNTRACED makes the wait return for a stopped child too; without it the test would hang,
        // as a stopped child never exits by itself.
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status));
        ::kill(child, SIGKILL);
        // Reaps the child and makes sure it is gone before its files are looked at.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        // Read before the loop below, whose undo rewrites the song.
        const Bytes now = readFile(song);
        EXPECT_TRUE(now == damaged || now == clean);
        // The mended bytes may show up under the song's name at the last step only; at the three
        // earlier ones it must still be the damaged original.
        EXPECT_EQ(now == clean, at == RepairStep::Replaced);
        for (const std::string& name : names(dir.file("backup"))) {
            if (name.starts_with("repair-")) {
                std::string error;
                auto entries = readManifest(dir.file("backup/" + name), error);
                ASSERT_TRUE(entries) << error;
                auto undone = undoRepairs(*entries);
                ASSERT_EQ(undone.size(), 1u);
                // Two results are fine here: a kill before the replacement leaves the original in
                // place, a kill after it leaves something to restore.
                EXPECT_NE(undone[0].status, UndoResult::Status::ChangedSince);
                EXPECT_EQ(readFile(song), damaged);
            } else if (!name.starts_with(".")) {
                EXPECT_EQ(readFile(dir.file("backup/" + name)), damaged) << name;
            }
        }
    }
}

TEST_F(InPlaceRepairTest, ReadOnlyFolderIsNotRepairable)
{
    // Permission bits do not hold root back, so the refusal could not be provoked.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    ::chmod(dir.file("music").c_str(), 0555);
    InPlaceRepairs inPlace(dir.file("backup"));
    FileRepairOutcome o = RepairFile(song, diagnose(), {"", &inPlace});
    ::chmod(dir.file("music").c_str(), 0755);
    // Write permission is given back before the checks, since files in a folder without it cannot
    // be deleted afterwards.
    EXPECT_EQ(o.outcome, FileRepairOutcome::Outcome::NotRepairable);
    EXPECT_EQ(o.line, "        ===> Not repairable: the folder cannot be written");
    EXPECT_EQ(readFile(song), damaged);
}

}  // namespace
}  // namespace trackmend::test
