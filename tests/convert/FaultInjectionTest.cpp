#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Mp3Fixtures.h"
#include "ScriptedWindow.h"
#include "TestSupport.h"
#include "convert/CConvertDlg.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::test;
namespace fs = std::filesystem;

namespace {

// Runs a conversion of one copy of a fixture and lets a test break something on the way.
class Faults : public ::testing::Test {
protected:
    class Window : public ScriptedWindow {
    public:
        // Called after the base class has handled the caption, on the caller's stack, so a test
        // can change the disk at a known moment of the run. Left empty, it does nothing.
        std::function<void(const std::string&)> onCaption;
        void SetStatusCaption(const std::string& text) override
        {
            ScriptedWindow::SetStatusCaption(text);
            if (onCaption)
                onCaption(text);
        }
    };

    // English is set because the tests compare literal message texts. A fatal failure here makes
    // GoogleTest skip the test body, so no test runs without its source file.
    void SetUp() override
    {
        setCurrentLanguage(Language::English);
        const Mp3Fixtures* fixtures = Mp3Fixtures::get();
        if (fixtures == nullptr)
            GTEST_FAIL() << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
        source = in.file("song.mp3");
        fs::copy_file(fixtures->file("vbr.mp3"), source);
        original = readFile(source);
    }
    // The hooks are shared state outside the fixture; without this reset, one test's fault would
    // carry over into the next.
    void TearDown() override { fileOpsTestHooks() = FileOpsTestHooks{}; }

    // May be called repeatedly on the same dialog; the destination is not emptied and the window's
    // records are not cleared in between.
    void run()
    {
        dialog.SetFiles({source});
        dialog.SetDestination(out.path());
        dialog.SetPauseAfterProgress(false);
        dialog.OnInitDialog();
        dialog.OnStart();
    }
    bool outputEmpty() const { return fs::is_empty(out.path()); }

    TempDir in, out;
    std::string source;
    std::vector<unsigned char> original;
    Window window;
    // Declared after window because it holds a pointer to it: members are destroyed in reverse
    // order, so the dialog goes first.
    CConvertDlg dialog{&window};
};

}  // namespace

TEST_F(Faults, ReadErrorInTheMiddleOfTheSource)
{
    fileOpsTestHooks().failReadsOf = "song.mp3";
    fileOpsTestHooks().failReadsAfterBytes = 20000;
    run();
    ASSERT_EQ(window.lines.size(), 2u);
    EXPECT_EQ(window.lines[0].text, source);
    EXPECT_EQ(window.lines[1].text, "CANNOT CONVERT CORRUPT FILE!!!");
    EXPECT_EQ(window.lines[1].colour, kLineRed);
    EXPECT_TRUE(outputEmpty());  // no shorter file that looks finished
    EXPECT_EQ(readFile(source), original);
}

TEST_F(Faults, SourceRemovedBetweenTheCheckAndTheConversion)
{
    // Gone when the conversion, or the loudness modes' measuring or writing pass, opens it:
    // not converted, the line says why, and the file is not called corrupt.
    const struct {
        int choice;           // beside "Normalize": 0 peak, 2 loudness, 3 album loudness
        const char* caption;  // the step at which it goes
    } cases[] = {{0, "Converting"}, {2, "Measuring loudness"}, {3, "Measuring loudness"}, {3, "Converting"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.choice) + " " + c.caption);
        const std::string elsewhere = in.file("elsewhere.mp3");
        window.lines.clear();
        window.causes.clear();
        window.selections[IDC_NORMALIZE_MODE] = c.choice;
        window.onCaption = [&](const std::string& text) {
            if (text == c.caption && fs::exists(source))
                fs::rename(source, elsewhere);
        };
        run();
        ASSERT_EQ(window.lines.size(), 2u);
        EXPECT_EQ(window.lines[0].text, source);
        EXPECT_EQ(window.lines[1].text, "CANNOT CONVERT CORRUPT FILE!!!");
        EXPECT_EQ(window.causes, std::vector<std::string>{source + ": No such file or directory"});
        EXPECT_TRUE(dialog.GetCorruptFiles().empty());
        EXPECT_TRUE(outputEmpty());
        EXPECT_EQ(readFile(elsewhere), original);
        fs::rename(elsewhere, source);
    }
}

TEST_F(Faults, DestinationTakesNoNewFiles)
{
    fileOpsTestHooks().failTemporaryFiles = EACCES;
    run();
    ASSERT_EQ(window.lines.size(), 2u);
    EXPECT_EQ(window.lines[0].text, source);
    EXPECT_EQ(window.lines[1].text, "CANNOT CONVERT CORRUPT FILE!!!");
    EXPECT_TRUE(dialog.GetCorruptFiles().empty());  // not the source's fault
    EXPECT_TRUE(outputEmpty());
    EXPECT_EQ(window.messages, std::vector<std::string>{"Conversion Complete"});
}

TEST_F(Faults, AFullDiskEndsTheRunWhateverTheEstimateSaid)
{
    // Room on the disk or quota running out while a file is written ends the run for lack
    // of space, in the conversion and in the normalised copy alike, in every levelling
    // (a file of an album levelled as one, too); a file system's size limit is that
    // file's failure, with its cause. No file is left in any case.
    struct Case {
        int error;
        bool inCopy;   // in the normalised copy rather than the conversion
        bool noSpace;
    } cases[] = {{ENOSPC, false, true}, {EDQUOT, false, true}, {ENOSPC, true, true},
                 {EDQUOT, true, true}, {EFBIG, false, false}, {EFBIG, true, false}};
    // What one whole conversion writes.
    fileOpsTestHooks().failWritesWith = ENOSPC;
    fileOpsTestHooks().failWritesAfterBytes = ~0ull;
    run();
    const std::uint64_t whole = fileOpsTestHooks().writtenBytes / 2;
    ASSERT_GT(whole, 100000u);
    // Beside "Normalize": per file and per album by peak, then by loudness (written once,
    // with no copy).
    for (const int choice : {0, 1, 2, 3})
        for (const auto& c : cases) {
            if (c.inCopy && choice >= 2)
                continue;
            const std::string name = std::to_string(choice) + (c.inCopy ? " copy " : " conversion ") + std::strerror(c.error);
            for (const auto& entry : fs::directory_iterator(out.path()))
                fs::remove(entry.path());
            window.lines.clear();
            window.messages.clear();
            window.causes.clear();
            window.selections[IDC_NORMALIZE_MODE] = choice;
            fileOpsTestHooks().failWritesWith = c.error;
            fileOpsTestHooks().writtenBytes = 0;
            fileOpsTestHooks().failWritesAfterBytes = c.inCopy ? whole + whole / 2 : whole / 2;
            run();
            EXPECT_EQ(dialog.EndedForLackOfSpace(), c.noSpace) << name;
            if (c.noSpace) {
                EXPECT_TRUE(window.lines.empty()) << name;
                EXPECT_EQ(window.messages, std::vector<std::string>{"Not enough disk free space"}) << name;
            } else if (c.inCopy) {
                ASSERT_EQ(window.lines.size(), 2u) << name;
                EXPECT_EQ(window.lines[1].text, "MP3 to WAV converted, not normalised!!") << name;
                EXPECT_EQ(window.causes, std::vector<std::string>{source + ": File too large"}) << name;
            } else {
                ASSERT_EQ(window.lines.size(), 2u) << name;
                EXPECT_EQ(window.lines[1].text, "CANNOT CONVERT CORRUPT FILE!!!") << name;
                EXPECT_EQ(window.causes, std::vector<std::string>{source + ": File too large"}) << name;
                EXPECT_TRUE(dialog.GetCorruptFiles().empty()) << name;   // not the source's fault
            }
            std::string left;
            for (const auto& entry : fs::directory_iterator(out.path()))
                left += entry.path().filename().string() + " ";
            EXPECT_EQ(left, c.inCopy && !c.noSpace ? std::string("song.wav ") : std::string()) << name;
            EXPECT_EQ(readFile(source), original);
        }
}

// A converted file that cannot be put in place for want of room (the rename of a full disk,
// a quota) ends the run for lack of space, as a write would: no lines for it, the closing
// message, nothing left. Any other error of the placing is the file's failure line with its
// cause.
TEST_F(Faults, NoRoomToPutTheOutputInPlaceEndsTheRunForLackOfSpace)
{
    struct Case {
        int error;
        bool noSpace;
    } cases[] = {{ENOSPC, true}, {EDQUOT, true}, {EIO, false}};
    for (const Case& c : cases) {
        fileOpsTestHooks().failPlacementWith = c.error;
        window.lines.clear();
        window.messages.clear();
        run();
        fileOpsTestHooks().failPlacementWith = 0;
        EXPECT_EQ(dialog.EndedForLackOfSpace(), c.noSpace) << c.error;
        if (c.noSpace) {
            EXPECT_TRUE(window.lines.empty()) << c.error;
            ASSERT_FALSE(window.messages.empty());
            EXPECT_EQ(window.messages.back(), "Not enough disk free space");
        } else {
            ASSERT_EQ(window.lines.size(), 2u);
            EXPECT_EQ(window.lines[1].text, "CANNOT CONVERT CORRUPT FILE!!!");
        }
        EXPECT_TRUE(outputEmpty()) << c.error;
        EXPECT_EQ(readFile(source), original);
    }
}

// No descriptor for the output even with one file at a time (with one job and with four):
// the run ends with the shortage's message; no line calls the file anything, nothing is left.
TEST_F(Faults, NoDescriptorForTheOutputEndsTheRunNotTheFile)
{
    for (unsigned jobs : {1u, 4u}) {
        fileOpsTestHooks().failTemporaryFiles = EMFILE;
        window.lines.clear();
        window.messages.clear();
        dialog.SetJobs(jobs);
        run();
        fileOpsTestHooks().failTemporaryFiles = 0;
        EXPECT_TRUE(dialog.EndedShortOfResources()) << jobs;
        EXPECT_TRUE(dialog.WasAborted()) << jobs;
        EXPECT_TRUE(window.lines.empty()) << jobs;
        ASSERT_FALSE(window.messages.empty()) << jobs;
        EXPECT_EQ(window.messages.back(),
                  "The run cannot go on: no more files can be opened, even for one file at a time (Too many open files).");
        EXPECT_TRUE(outputEmpty()) << jobs;
    }
    // No thread for any worker: the loop converts the file itself.
    fileOpsTestHooks().failThreadsWith = EAGAIN;
    window.lines.clear();
    dialog.SetJobs(4);
    run();
    fileOpsTestHooks().failThreadsWith = 0;
    EXPECT_FALSE(dialog.EndedShortOfResources());
    ASSERT_EQ(window.lines.size(), 2u);
    EXPECT_EQ(window.lines[1].text, "MP3 to WAV conversion successful!!");
}
