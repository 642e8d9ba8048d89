#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "ScriptedWindow.h"
#include "TestSupport.h"
#include "check/CAnalyzeDlg.h"
#include "check/MpegFrames.h"
#include "check/ResultsCache.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

// Of the five files a, d and e are sound, b is sound but at a rate that calls for converting, and
// c holds no audio. A full run therefore lists two corrupt files, b and c.
class AnalyzeRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected texts are English and the language is shared by the whole process, so each
        // test sets it anew.
        setCurrentLanguage(Language::English);
        FrameSpec lsf{0, 3, 8, 0, 0, 1};  // 64 kbit/s 22.05 kHz
        writeFile(dir.file("a.mp3"), frames(FrameSpec{}, 50));
        writeFile(dir.file("b.mp3"), frames(lsf, 50));
        writeFile(dir.file("c.mp3"), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
        writeFile(dir.file("d.mp3"), frames(FrameSpec{}, 20));
        writeFile(dir.file("e.mp3"), frames(FrameSpec{}, 20));
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"})
            files.push_back(dir.file(name));
        dialog.SetPauseAfterProgress(false);
        dialog.SetFiles(files);
        dialog.OnInitDialog();
    }

    // Presses `button` while file `index` is being checked.
    void pressDuring(std::size_t index, void (CJobDialog::*button)())
    {
        // The hook runs after this function has returned, so it holds index and button by value.
        window.onPump = [this, index, button] {
            // The hook may run more than once for the same file; the flag keeps it to one press.
            if (!pressed && window.currentFile == files[index]) {
                pressed = true;
                (dialog.*button)();
            }
        };
    }

    TempDir dir;
    std::vector<std::string> files;
    ScriptedWindow window;
    // Takes the window's address, so it stays below the window: members are built in this order
    // and destroyed in reverse.
    CAnalyzeDlg dialog{&window};
    bool pressed = false;
};

const std::string kOk = "        ===> File OK! 128 kbit/s 44.1 kHz MPEG Layer: III";
// Says OK, yet the file counts as corrupt: it gets the other colour and joins the list to move or
// convert.
const std::string kConvert = "        ===> File OK! 64 kbit/s 22.05 kHz MPEG Layer: III Please convert!!!";
const std::string kCorrupt = "        ===> FILE CORRUPT!!!  Please repair or convert.";

}  // namespace

TEST_F(AnalyzeRun, TwoLinesPerFileInTheirColours)
{
    EXPECT_EQ(window.inputFiles, files);
    EXPECT_EQ(window.helpContexts, std::vector<int>{1040});
    dialog.OnStart();

    ASSERT_EQ(window.lines.size(), 10u);
    std::vector<std::string> expected = {files[0], kOk, files[1], kConvert, files[2], kCorrupt,
                                         files[3], kOk, files[4], kOk};
    EXPECT_EQ(window.lineTexts(), expected);
    std::vector<unsigned long> colours;
    for (const auto& line : window.lines)
        colours.push_back(line.colour);
    // The colour belongs to the file, not to the verdict line alone: entries 2 to 5 are the name
    // and verdict lines of b and c.
    EXPECT_EQ(colours, (std::vector<unsigned long>{0, 0, 255, 255, 255, 255, 0, 0, 0, 0}));
    EXPECT_EQ(dialog.GetResultLineCount(), 10);
    // The stored results close with an empty entry that the window doesn't get and the count
    // leaves out: 11 entries against a count of 10.
    expected.push_back("");
    EXPECT_EQ(dialog.GetResultLines(), expected);
    EXPECT_EQ(dialog.GetCorruptFiles(), (std::vector<std::string>{files[1], files[2]}));
    // Corrupt files lead to this question and no message box; a run that found none ends with
    // "Analysis Complete" instead, as the close test shows.
    EXPECT_EQ(window.questions, std::vector<std::string>{loadString(61226)});
    EXPECT_TRUE(window.messages.empty());
    EXPECT_TRUE(window.enabled[IDC_START]);
    EXPECT_EQ(window.statusCaptions.back(), "Status");
    EXPECT_EQ(window.currentFile, "");
}

TEST_F(AnalyzeRun, StopDuringTheThirdFileWritesTheAbortLineSeventh)
{
    pressDuring(2, &CJobDialog::OnStop);
    dialog.OnStart();
    ASSERT_EQ(window.lines.size(), 7u);
    // The stop takes effect between files, so the third file still gets its verdict before the
    // abort line.
    EXPECT_EQ(window.lines[5].text, kCorrupt);
    EXPECT_EQ(window.lines[6].text, "Aborted at user request!");
    EXPECT_EQ(window.lines[6].colour, kLineRed);
    // The abort line takes the place of the closing empty entry, so it is stored but not counted:
    // three files make 6.
    EXPECT_EQ(dialog.GetResultLineCount(), 6);
    EXPECT_EQ(dialog.GetResultLines().back(), "Aborted at user request!");
    EXPECT_EQ(window.questions.size(), 1u);  // corrupt files were found before the stop

    window.savePaths.push_back(dir.file("results.TXT"));
    dialog.OnSaveResults();
    std::string report = readText(dir.file("results.TXT"));
    std::string expected = "Analysis Results:\r\n\r\n";
    for (const auto& line : dialog.GetResultLines())
        expected += line + "\r\n";
    EXPECT_EQ(report, expected);
    EXPECT_TRUE(report.ends_with("\r\nAborted at user request!\r\n"));

    // A second run clears the first, abort line included.
    pressed = true;
    dialog.OnStart();
    // The hook is still installed, but with the flag set it presses nothing and all five files are
    // checked.
    EXPECT_EQ(window.lines.size(), 10u);
    EXPECT_EQ(dialog.GetResultLines().back(), "");
}

TEST_F(AnalyzeRun, CloseWhileBusyEndsAfterTheFileAtHand)
{
    pressDuring(0, &CJobDialog::OnCloseButton);
    dialog.OnStart();
    EXPECT_EQ(window.endDialogs, 1);
    // Two lines for the first file and the abort line; the dialog ends only once the run has wound
    // up.
    ASSERT_EQ(window.lines.size(), 3u);
    EXPECT_EQ(window.lines[2].text, "Aborted at user request!");
    EXPECT_EQ(window.messages, std::vector<std::string>{"Analysis Complete"});

    // With no run going, the close button ends the dialog at once. This dialog was given no files
    // and reports help context 1030, where the fixture's reports 1040.
    ScriptedWindow idle;
    CAnalyzeDlg idleDialog(&idle);
    idleDialog.OnInitDialog();
    idleDialog.OnCloseButton();
    EXPECT_EQ(idle.endDialogs, 1);
    EXPECT_EQ(idle.helpContexts.back(), 1030);
}

TEST_F(AnalyzeRun, SaveAndMoveDoNothingWhileBusy)
{
    window.savePaths.push_back(dir.file("busy.txt"));
    window.folders.push_back(dir.path());
    // Answers are queued, so a handler that did open its dialog would go through with it; the
    // empty records show that neither was opened.
    window.onPump = [this] {
        dialog.OnSaveResults();
        dialog.OnMoveCorruptFiles();
    };
    dialog.OnStart();
    EXPECT_TRUE(window.saveDialogs.empty());
    EXPECT_TRUE(window.folderDialogs.empty());
}

TEST_F(AnalyzeRun, SaveAcceptsOnlyReportNames)
{
    dialog.OnStart();
    // One answer for each of the five calls: a refused extension, a cancelled dialog, then the
    // three accepted formats. The extension picks the format whatever its case.
    window.savePaths = {dir.file("results.log"), std::nullopt, dir.file("ok.txt"), dir.file("ok.JSON"),
                        dir.file("ok.csv")};
    for (int i = 0; i < 5; ++i)
        dialog.OnSaveResults();
    EXPECT_FALSE(std::filesystem::exists(dir.file("results.log")));
    EXPECT_EQ(window.saveDialogs[0], "Analysis Results|Plain text file (*.txt)|*.txt|JSON document (*.json)|*.json|"
                                     "CSV table (*.csv)|*.csv|");
    std::string report = readText(dir.file("ok.txt"));
    // Title, empty line, ten result lines, empty line: 2n + 3 lines.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 13);
    // rfind with position 0 can match only at the start, so a result of 0 means "starts with".
    EXPECT_EQ(readText(dir.file("ok.JSON")).rfind("{\n  \"program\": \"trackmend\",", 0), 0u);
    EXPECT_EQ(readText(dir.file("ok.csv")).rfind("path,verdict,kind,severity,time_ms,byte,frame,bytes,text\r\n", 0), 0u);
}

TEST_F(AnalyzeRun, MoveNeverReplacesAndSaysWhenFilesStayed)
{
    dialog.OnStart();
    TempDir target;
    writeFile(target.file("c.mp3"), {'k', 'e', 'e', 'p'});
    window.folders.push_back(target.path());
    dialog.OnMoveCorruptFiles();
    EXPECT_EQ(window.folderDialogs, std::vector<std::string>{"Move All Corrupt Files"});
    EXPECT_TRUE(std::filesystem::exists(target.file("b.mp3")));
    EXPECT_FALSE(std::filesystem::exists(files[1]));
    EXPECT_EQ(readText(target.file("c.mp3")), "keep");   // the existing file stays
    EXPECT_TRUE(std::filesystem::exists(files[2]));       // and so does the source
    ASSERT_EQ(window.messages.size(), 2u);
    // One message gives the system's reason for c, and one at the end gives the count.
    EXPECT_EQ(window.messages[0], systemErrorText(EEXIST));
    EXPECT_EQ(window.messages[1], "1 file(s) could not be moved.");
    EXPECT_EQ(dialog.GetMoveFailures(), 1);

    // The list still names the old places: a second move fails for every entry.
    window.messages.clear();
    window.folders.push_back(target.path());
    dialog.OnMoveCorruptFiles();
    // b fails because its source is gone, c because the target still exists. The count is of this
    // move alone: 2, not 1 + 2.
    EXPECT_EQ(dialog.GetMoveFailures(), 2);
    EXPECT_EQ(window.messages.back(), "2 file(s) could not be moved.");
}

TEST_F(AnalyzeRun, MoveAcrossFileSystemsKeepsNothingHalfWay)
{
    dialog.OnStart();
    TempDir target;
    // The hook is shared by the process, so it is switched off again right after the move, before
    // any check can end the test.
    fileOpsTestHooks().forceCopyMove = true;
    window.folders.push_back(target.path());
    dialog.OnMoveCorruptFiles();
    fileOpsTestHooks().forceCopyMove = false;
    EXPECT_EQ(dialog.GetMoveFailures(), 0);
    EXPECT_EQ(window.messages.back(), "Corrupt files moved successfully");
    EXPECT_EQ(readText(target.file("c.mp3")), "not audio");
    EXPECT_FALSE(std::filesystem::exists(files[2]));
    // Exactly b and c: the copying left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.path()), {}), 2);
}

TEST_F(AnalyzeRun, HandOverRunsTheConversionOverTheCorruptFiles)
{
    // The answers are used in order: yes to the question, then the folder dialog is cancelled, so
    // no conversion starts and the window is never hidden.
    window.yesNoAnswers.push_back(true);
    window.folders.push_back(std::nullopt);   // Cancel: nothing happens
    dialog.OnStart();
    EXPECT_TRUE(window.conversions.empty());
    EXPECT_TRUE(window.visibility.empty());

    window.yesNoAnswers.push_back(true);
    window.folders.push_back(dir.file("out"));
    dialog.OnStart();
    ASSERT_EQ(window.conversions.size(), 1u);
    EXPECT_EQ(window.conversions[0].files, dialog.GetCorruptFiles());
    EXPECT_EQ(window.conversions[0].destination, dir.file("out"));
    EXPECT_EQ(window.folderDialogs.back(), "Select Destination Folder");
    // Hidden for the conversion and shown again after it; the cancelled run added nothing here.
    EXPECT_EQ(window.visibility, (std::vector<bool>{false, true}));
}

namespace {

// The program's run keeps its results in the cache of XDG_CACHE_HOME, here a folder of the
// test's own.
class AnalyzeRunCache : public AnalyzeRun {
protected:
    void SetUp() override
    {
        AnalyzeRun::SetUp();
        const char* before = std::getenv("XDG_CACHE_HOME");
        m_before = before != nullptr ? before : "";
        ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 3600;
        times[1] = times[0];
        for (const auto& file : files)
            ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
    void TearDown() override { ::setenv("XDG_CACHE_HOME", m_before.c_str(), 1); }
    std::vector<std::string> run(unsigned jobs, bool useCache = true)
    {
        window.notices.clear();
        dialog.SetJobs(jobs);
        dialog.SetResultsCache(useCache);
        dialog.OnStart();
        return window.lineTexts();
    }
    std::string database() const { return cache.file("trackmend/results.sqlite"); }

    TempDir cache;

private:
    std::string m_before;
};

}  // namespace

TEST_F(AnalyzeRunCache, KeptResultsGiveTheLinesOfAFreshRunAndADamagedCacheOneNotice)
{
    const std::vector<std::string> fresh = run(1, false);
    EXPECT_FALSE(std::filesystem::exists(database()));
    std::filesystem::create_directories(cache.file("trackmend"));
    writeFile(database(), std::vector<unsigned char>(5000, 0xEE));
    EXPECT_EQ(run(4), fresh);
    EXPECT_EQ(window.notices, std::vector<std::string>{formatText(63403, database(), database() + ".damaged")});
    // Taken from the cache now, by the workers and by the dialog's own loop.
    for (const unsigned jobs : {4u, 1u}) {
        EXPECT_EQ(run(jobs), fresh);
        EXPECT_TRUE(window.notices.empty());
    }
    ResultsCache::Options options;
    options.folder = cache.file("trackmend");
    ResultsCache kept(options);
    EXPECT_TRUE(kept.lookup(*fileKeyOf(files[0]), false));
    EXPECT_TRUE(kept.lookup(*fileKeyOf(files[2]), false));
}

// A file that finds no descriptor (or no memory) when it is opened is not an unreadable
// file: run side by side, it is checked again with fewer files beside it and gets the lines
// of a run of one file at a time; when not even one file at a time can open, the run ends
// with the shortage's message and no line calls any file anything.
TEST_F(AnalyzeRun, NoDescriptorOnOpenIsNoVerdict)
{
    dialog.SetResultsCache(false);   // every file opened, every run
    dialog.OnStart();
    const auto clean = window.lines;
    ASSERT_EQ(clean.size(), 10u);

    struct Case {
        const char* name;
        unsigned jobs;
        int error;
        int refusals;   // opens refused before they succeed again; -1: all of them
    } cases[] = {
        // Fewer than the files running at once: the others made the shortage.
        {"descriptors, 4 jobs, a few refused", 4, EMFILE, 3},
        {"memory, 4 jobs, a few refused", 4, ENOMEM, 2},
        {"system's table, 3 jobs, a few refused", 3, ENFILE, 2},
        {"descriptors, 1 job, all refused", 1, EMFILE, -1},
        {"descriptors, 4 jobs, all refused", 4, EMFILE, -1},
    };
    for (const Case& c : cases) {
        std::atomic<int> left{c.refusals};
        fileOpsTestHooks().failOpens = [&](const std::string&) {
            if (c.refusals < 0)
                return c.error;
            return left.fetch_sub(1) > 0 ? c.error : 0;
        };
        window.lines.clear();
        window.messages.clear();
        dialog.SetJobs(c.jobs);
        dialog.OnStart();
        fileOpsTestHooks().failOpens = nullptr;
        if (c.refusals >= 0) {
            EXPECT_FALSE(dialog.EndedShortOfResources()) << c.name;
            ASSERT_EQ(window.lines.size(), clean.size()) << c.name;
            for (std::size_t i = 0; i < clean.size(); ++i)
                EXPECT_EQ(window.lines[i].text, clean[i].text) << c.name << " line " << i;
            EXPECT_EQ(dialog.GetCorruptFiles().size(), 2u) << c.name;   // b (22.05 kHz) and c, as alone
        } else {
            EXPECT_TRUE(dialog.EndedShortOfResources()) << c.name;
            EXPECT_TRUE(window.lines.empty()) << c.name;
            EXPECT_TRUE(dialog.GetCorruptFiles().empty()) << c.name;
            ASSERT_FALSE(window.messages.empty()) << c.name;
            EXPECT_EQ(window.messages.back(),
                      "The run cannot go on: no more files can be opened, even for one file at a time (Too many open "
                      "files).")
                << c.name;
        }
    }
}

// Stop pressed while the file at hand is a large hole (a sparse 64 GiB, with frames before
// and after it): the window's events come through during the check's search across it,
// whether the check runs in the dialog's own loop or on a worker, and the file is left with
// no lines (the abort line follows the files before it) and no result kept. Then Repair
// Corrupt Files on a file with such a hole: Stop during its search leaves it as it was.
TEST_F(AnalyzeRunCache, StopIsTakenDuringTheSearchAcrossAHole)
{
    const std::string holed = dir.file("holed.mp3");
    writeFile(holed, frames(FrameSpec{}, 50));
    ASSERT_EQ(::truncate(holed.c_str(), off_t{64} << 30), 0);
    {
        std::vector<unsigned char> tail = frames(FrameSpec{}, 50);
        std::FILE* f = std::fopen(holed.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fwrite(tail.data(), 1, tail.size(), f);
        std::fclose(f);
    }
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, holed.c_str(), times, 0), 0);
    dialog.SetFiles({files[0], holed, files[3]});
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        pressed = false;
        window.onPump = [&] {
            if (!pressed && window.currentFile == holed) {
                pressed = true;
                dialog.OnStop();
            }
        };
        EXPECT_EQ(run(jobs), (std::vector<std::string>{files[0], kOk, "Aborted at user request!"}));
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(dialog.GetCorruptFiles().empty());
        ASSERT_EQ(dialog.GetFileReports().size(), 1u);
        EXPECT_FALSE(dialog.IsBusy());
        EXPECT_TRUE(window.enabled[IDC_START]);
    }
    ResultsCache::Options options;
    options.folder = cache.file("trackmend");
    ResultsCache kept(options);
    EXPECT_TRUE(kept.lookup(*fileKeyOf(files[0]), false));
    EXPECT_FALSE(kept.lookup(*fileKeyOf(holed), false));
}

TEST_F(AnalyzeRun, StopIsTakenDuringTheRepairsSearchAcrossAHole)
{
    // Not audio when the run checks it; then it grows a 64 GiB hole with frames behind it,
    // that the repair's thorough check has to cross.
    const std::string holed = dir.file("holed.mp3");
    writeFile(holed, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    dialog.SetResultsCache(false);
    dialog.SetFiles({holed});
    window.yesNoAnswers.push_back(false);   // no conversion of the corrupt files
    dialog.OnStart();
    ASSERT_EQ(dialog.GetCorruptFiles(), std::vector<std::string>{holed});
    ASSERT_EQ(::truncate(holed.c_str(), off_t{64} << 30), 0);
    const std::vector<unsigned char> tail = frames(FrameSpec{}, 50);
    {
        std::FILE* f = std::fopen(holed.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fwrite(tail.data(), 1, tail.size(), f);
        std::fclose(f);
    }
    const auto size = std::filesystem::file_size(holed);
    TempDir backup;
    window.folders.push_back(backup.path());
    window.onPump = [&] {
        if (!pressed && window.currentFile == holed) {
            pressed = true;
            dialog.OnStop();
        }
    };
    dialog.OnRepairCorruptFiles();
    EXPECT_TRUE(pressed);
    ASSERT_FALSE(window.lines.empty());
    EXPECT_EQ(window.lines.back().text, "Aborted at user request!");
    EXPECT_EQ(dialog.GetCorruptFiles(), std::vector<std::string>{holed});
    EXPECT_EQ(std::filesystem::file_size(holed), size);
    EXPECT_TRUE(std::filesystem::is_empty(backup.path()));
    // No mended copy left beside it: the five files of the fixture and this one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 6);
    EXPECT_FALSE(dialog.IsBusy());
}
