/*
 * Runs the built command-line program in a process of its own and holds its output, exit status,
 * report and moved files to exact expectations. Fixture files or copies in a TempDir go through
 * quote() into an argument string, runCli() runs it, and the CliResult is compared with text built
 * from the same paths. Tests that need a size limit, a signal or another user write their own bash
 * command and read the captured files back. The statuses expected are 0 for sound files, 1 for
 * corrupt or unread ones, 2 for a refused run and 130 for an interrupt.
 */
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "check/MpegFrames.h"
#include "cli/CliRunner.h"

using namespace trackmend::test;

namespace {

// Starts the second line of a file's pair. Its leading blanks are also what tells result lines
// from path lines in FoldersInOrderAndJobsGiveTheSameOutput.
const std::string kIndent = "        ===> ";

class AnalyzeCli : public ::testing::Test {
protected:
    // GTEST_FAIL is fatal, so the test body does not run after it and file() never meets the null
    // pointer. Missing tools count as a failure, not as a skip.
    void SetUp() override
    {
        fixtures = Mp3Fixtures::get();
        if (fixtures == nullptr)
            GTEST_FAIL() << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
    }
    std::string file(const std::string& name) const { return fixtures->file(name); }

    // Borrowed from Mp3Fixtures and not deleted here. file() follows it without a check, so it may
    // be called only once SetUp has passed.
    const Mp3Fixtures* fixtures = nullptr;
};

}  // namespace

TEST_F(AnalyzeCli, ResultLinesByteForByte)
{
    struct Case {
        const char* name;
        std::string line;
    };
    // The expected lines draw the border of the request to convert: 44.1 and 48 kHz go without it,
    // while 32, 24, 22.05 and 16 kHz get it. Mono alone does not bring it on, and a truncated file
    // still counts as sound.
    const Case cases[] = {
        {"cbr44.mp3", kIndent + "File OK! 128 kbit/s 44.1 kHz MPEG Layer: III"},
        {"cbr48.mp3", kIndent + "File OK! 128 kbit/s 48 kHz MPEG Layer: III"},
        {"cbr32.mp3", kIndent + "File OK! 128 kbit/s 32 kHz MPEG Layer: III Please convert!!!"},
        {"lsf22.mp3", kIndent + "File OK! 64 kbit/s 22.05 kHz MPEG Layer: III Please convert!!!"},
        {"lsf24.mp3", kIndent + "File OK! 64 kbit/s 24 kHz MPEG Layer: III Please convert!!!"},
        {"lsf16.mp3", kIndent + "File OK! 32 kbit/s 16 kHz MPEG Layer: III Please convert!!!"},
        {"mono.mp3", kIndent + "File OK! 96 kbit/s 44.1 kHz MPEG Layer: III"},
        {"id3v2.mp3", kIndent + "File OK! 128 kbit/s 44.1 kHz MPEG Layer: III"},
        {"id3v1.mp3", kIndent + "File OK! 128 kbit/s 44.1 kHz MPEG Layer: III"},
        {"truncated.mp3", kIndent + "File OK! 128 kbit/s 44.1 kHz MPEG Layer: III"},
        {"junk.mp3", kIndent + "FILE CORRUPT!!!  Please repair or convert."},
        {"text.mp3", kIndent + "FILE CORRUPT!!!  Please repair or convert."},
    };
    // Both strings grow in one loop, so the expected pairs stand in argument order. Each argument
    // brings its own leading space, which is why the option text below ends without one.
    std::string args, expected;
    for (const auto& c : cases) {
        args += " " + quote(file(c.name));
        expected += file(c.name) + "\n" + c.line + "\n";
    }
    auto result = runCli("analyze --jobs 1" + args);
    // Two of the twelve files, junk.mp3 and text.mp3, are corrupt, and that is enough for status 1
    // over the whole run.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, expected);
    // The closing sentence goes to standard error, which leaves standard output with nothing but
    // the pairs of lines.
    EXPECT_EQ(result.err, "Analysis complete. Corrupt files found.\n");

    // runCli() sets LC_ALL=C by default, so German here shows that --lang wins over the
    // environment.
    auto german = runCli("analyze --lang de " + quote(file("cbr32.mp3")) + " " + quote(file("text.mp3")));
    EXPECT_EQ(german.out, file("cbr32.mp3") + "\n" + kIndent + "Datei OK! 128 kbit/s 32 kHz MPEG Layer: III Bitte konvertieren!!!\n" +
                              file("text.mp3") + "\n" + kIndent + "DATEI DEFEKT!!!  Bitte reparieren oder konvertieren.\n");
    EXPECT_EQ(german.err, "Analyse beendet. Es wurden defekte Dateien gefunden.\n");
    // The second argument takes the place of the default LC_ALL=C. It has to, because LC_ALL
    // outranks LANG and would keep the messages English. A sound file is used, so the shorter
    // closing sentence is expected.
    EXPECT_EQ(runCli("analyze " + quote(file("cbr44.mp3")), "LANG=de_DE.UTF-8").err, "Analyse beendet\n");
}

TEST_F(AnalyzeCli, VbrFilesAreSound)
{
    auto result = runCli("analyze " + quote(file("vbr.mp3")));
    EXPECT_EQ(result.status, 0) << result.out;
    // The bit rate of a VBR file is left open: only the text before and after it is fixed. Since
    // the next check looks at the very end of the output, a request to convert after the layer
    // would fail it.
    EXPECT_TRUE(result.out.find(kIndent + "File OK! ") != std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with(" 44.1 kHz MPEG Layer: III\n")) << result.out;
    EXPECT_EQ(result.err, "Analysis Complete\n");
}

TEST_F(AnalyzeCli, FoldersInOrderAndJobsGiveTheSameOutput)
{
    TempDir tree;
    std::filesystem::create_directories(tree.file("b/sub"));
    std::filesystem::create_directories(tree.file("a"));
    // Six names times four folders give 24 copies, and n % 10 puts a digit before each name so
    // that sorted order differs from copying order. The top folder gets n = 0, 4, 8, 12, 16 and
    // 20, which makes 0cbr44, 4lsf22, 8junk, 2text, 6vbr and 0mono.
    int n = 0;
    for (const char* name : {"cbr44.mp3", "lsf22.mp3", "junk.mp3", "text.mp3", "vbr.mp3", "mono.mp3"}) {
        for (const char* folder : {"", "a/", "b/", "b/sub/"}) {
            std::filesystem::copy_file(file(name), tree.file(std::string(folder) + std::to_string(n % 10) + name));
            ++n;
        }
    }
    // One byte is enough, because this file only shows that the extension is matched whatever its
    // case. It is listed as a file to check even though it holds no audio.
    writeFile(tree.file("Z.MP3"), {'x'});
    writeFile(tree.file("notes.txt"), {'x'});
    // If the link were followed, the twelve copies in b and b/sub would turn up a second time
    // under link/.
    std::filesystem::create_directory_symlink(tree.file("b"), tree.file("link"));

    // The two runs differ in the trailing slash as well as in the number of jobs. Equal output
    // therefore also shows that the slash does not get into the printed paths.
    auto one = runCli("analyze -r --jobs 1 " + quote(tree.path() + "/"));
    auto many = runCli("analyze -r --jobs 5 " + quote(tree.path()));
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.status, many.status);
    std::vector<std::string> paths;
    // Keeps the path lines and drops the result lines. This works because the temporary folder's
    // paths do not begin with a blank and the closing sentence is on the other stream.
    std::istringstream lines(one.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with(" "))
            paths.push_back(line);
    // An ASSERT, since the indexes below, up to 19 and the range of seven, would run past the end
    // of a shorter list.
    ASSERT_EQ(paths.size(), 25u);   // 24 copies and Z.MP3; no link, no .txt
    EXPECT_EQ(paths[0], tree.file("0cbr44.mp3"));
    EXPECT_EQ(paths[6], tree.file("Z.MP3"));   // bytes order: digits, upper case, then folders
    EXPECT_TRUE(paths[7].starts_with(tree.file("a/")));
    // Seven files of the top folder come first, then six of a/ at 7 to 12 and six of b/ at 13 to
    // 18, so b/sub/ starts at 19. A folder's own files come before those of its sub-folders.
    EXPECT_TRUE(paths[19].starts_with(tree.file("b/sub/")));
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.begin() + 7));
}

TEST_F(AnalyzeCli, RefusedArgumentsBeforeTheRun)
{
    TempDir scratch;
    std::string fifo = scratch.file("pipe.mp3");
    // Opening a pipe for reading normally blocks until someone writes to it. The program has to
    // refuse it by its type, or this test would hang.
    ASSERT_EQ(runCommand("mkfifo " + quote(fifo)), 0);
    struct Case {
        std::string args;
        std::string message;
    };
    // Where an option is at fault, the file beside it is a good one, so the refusal can come only
    // from that option. The messages are fragments to be found in standard error, not whole lines.
    const Case cases[] = {
        {"analyze " + quote(scratch.file("missing.mp3")), "no such file or folder"},
        {"analyze " + quote(fifo), "not a regular file or folder"},
        {"analyze --report " + quote(scratch.file("r.log")) + " " + quote(file("cbr44.mp3")), "must end in .txt"},
        {"analyze --move-corrupt " + quote(scratch.file("nowhere")) + " " + quote(file("cbr44.mp3")), "nowhere"},
        {"analyze --jobs 0 " + quote(file("cbr44.mp3")), "jobs"},
        {"analyze", "PATH"},
        {"frobnicate", "subcommand"},
    };
    for (const auto& c : cases) {
        auto result = runCli(c.args);
        // Status 2 keeps a refused command line apart from status 1, which means that the run took
        // place and found something.
        EXPECT_EQ(result.status, 2) << c.args;
        EXPECT_EQ(result.out, "") << c.args;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args << ": " << result.err;
    }
}

TEST_F(AnalyzeCli, ReportAndMove)
{
    TempDir scratch;
    // The names are chosen for their order: bad.mp3 sorts before good.mp3, and the expected report
    // below relies on it.
    std::filesystem::copy_file(file("text.mp3"), scratch.file("bad.mp3"));
    std::filesystem::copy_file(file("cbr44.mp3"), scratch.file("good.mp3"));
    std::filesystem::create_directory(scratch.file("attention"));
    // The upper-case ending shows that the .txt rule ignores case. The report and the target
    // folder both lie inside the folder being checked: the first is no MP3 file, and the second is
    // not entered without -r.
    auto result = runCli("analyze --report " + quote(scratch.file("Report.TXT")) + " --move-corrupt " +
                         quote(scratch.file("attention")) + " " + quote(scratch.path()));
    EXPECT_EQ(result.status, 1);
    // The report uses CRLF, a heading with an empty line after it and another empty line at the
    // end. It names bad.mp3 by the path where it was found, not by the one it was moved to.
    EXPECT_EQ(readText(scratch.file("Report.TXT")),
              "Analysis Results:\r\n\r\n" + scratch.file("bad.mp3") + "\r\n" + kIndent +
                  "FILE CORRUPT!!!  Please repair or convert.\r\n" + scratch.file("good.mp3") + "\r\n" + kIndent +
                  "File OK! 128 kbit/s 44.1 kHz MPEG Layer: III\r\n\r\n");
    EXPECT_TRUE(std::filesystem::exists(scratch.file("attention/bad.mp3")));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("bad.mp3")));
    EXPECT_NE(result.err.find("Corrupt files moved successfully"), std::string::npos);

    // Moving again onto the same name: refused with the system's text, nothing replaced.
    std::filesystem::copy_file(file("text.mp3"), scratch.file("bad.mp3"));
    auto again = runCli("analyze --move-corrupt " + quote(scratch.file("attention")) + " " + quote(scratch.file("bad.mp3")));
    // A corrupt file gives status 1 on its own, so the status cannot show that the move failed.
    // The two messages on standard error do that.
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("File exists"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("1 file(s) could not be moved."), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(scratch.file("bad.mp3")));

    // A report that cannot be written is an error, never silent, and refused before the run.
    auto unwritable = runCli("analyze --report " + quote(scratch.file("no/such/dir/r.txt")) + " " + quote(file("cbr44.mp3")));
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_NE(unwritable.err.find("cannot write the report"), std::string::npos) << unwritable.err;
    EXPECT_EQ(unwritable.out, "");
}

TEST_F(AnalyzeCli, TheReportNeverTakesAnotherFilesPlace)
{
    // What stands under the report's name: replaced only when it is an earlier report or a
    // link (the link itself, never what it leads to); a source of the run, a folder or a
    // folder that takes no file refuse it before the run. A full disk keeps the old report.
    struct Case {
        const char* name;
        // Runs on a fresh folder that already holds song.mp3 and other, and puts something under
        // the name r.txt. Each case does so, which the count of four entries at the end depends
        // on.
        std::function<void(const TempDir&)> prepare;
        std::string limit;   // a shell prefix
        int status;
        const char* error;   // in standard error
    } cases[] = {
        {"earlier report", [](const TempDir& d) { writeFile(d.file("r.txt"), {'o', 'l', 'd'}); }, "", 0, ""},
        {"link to another file", [](const TempDir& d) { std::filesystem::create_symlink(d.file("other"), d.file("r.txt")); }, "", 0, ""},
        {"link to the source", [](const TempDir& d) { std::filesystem::create_symlink(d.file("song.mp3"), d.file("r.txt")); }, "", 2, "it would replace one of the files being read"},
        {"folder", [](const TempDir& d) { std::filesystem::create_directory(d.file("r.txt")); }, "", 2, "Is a directory"},
        {"full disk", [](const TempDir& d) { writeFile(d.file("r.txt"), {'o', 'l', 'd'}); }, "trap '' XFSZ; ulimit -f 0; ", 2, "File too large"},
    };
    for (const auto& c : cases) {
        TempDir scratch;
        std::filesystem::copy_file(file("cbr44.mp3"), scratch.file("song.mp3"));
        writeFile(scratch.file("other"), {'x'});
        c.prepare(scratch);
        // Taken after prepare and before the run, so the comparison below covers exactly what the
        // program did.
        const auto song = readFile(scratch.file("song.mp3"));
        // is_directory and readText both follow links. For the link to the source this is
        // therefore the song's own content, and the later comparison reads it through the link
        // again. A folder cannot be read as text and is left out of that comparison.
        const std::string report = std::filesystem::is_directory(scratch.file("r.txt")) ? "" : readText(scratch.file("r.txt"));
        // Standard error goes through a pipe, which no file-size limit touches.
        std::string command = "set -o pipefail; (" + c.limit + "exec env LC_ALL=C " + quote(TRACKMEND_CLI_PATH) +
                              " analyze --report " + quote(scratch.file("r.txt")) + " " + quote(scratch.file("song.mp3")) +
                              " 2>&1 >/dev/null) | cat >" + quote(scratch.file("err"));
        // In the command, 2>&1 comes before >/dev/null, so standard error takes the pipe and only
        // standard output is thrown away. pipefail passes on the program's status instead of
        // cat's. The limit stays inside the parentheses and does not bind cat. With XFSZ ignored,
        // a write past the limit fails with an error instead of killing the process.
        EXPECT_EQ(runCommand("bash -c " + quote(command)), c.status) << c.name;
        const std::string err = readText(scratch.file("err"));
        EXPECT_NE(err.find(c.error), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(readFile(scratch.file("song.mp3")), song) << c.name;
        // Had the report been written through the link, this file would now hold it.
        EXPECT_EQ(readText(scratch.file("other")), "x") << c.name;
        if (c.status == 0) {
            // A regular file must stand where the link was. The check is on the name itself, as
            // reading the text alone would also succeed through a link.
            EXPECT_FALSE(std::filesystem::is_symlink(scratch.file("r.txt"))) << c.name;
            EXPECT_TRUE(readText(scratch.file("r.txt")).starts_with("Analysis Results:\r\n")) << c.name;
        } else if (!report.empty()) {
            EXPECT_EQ(readText(scratch.file("r.txt")), report) << c.name;
        }
        std::size_t entries = std::distance(std::filesystem::directory_iterator(scratch.path()), {});
        EXPECT_EQ(entries, 4u) << c.name;   // song.mp3, other, r.txt, err: no private file left
    }
}

TEST_F(AnalyzeCli, FirstInterruptStopsAfterTheFileAtHand)
{
    // Large sparse files without any sync: the first is walked whole, the one at hand (far
    // larger, so that it cannot end before the interrupt comes) is stopped in its hole and
    // gets no lines.
    TempDir scratch;
    std::string args;
    for (int i = 0; i < 12; ++i) {
        // Counting from 10 gives each name two digits, so the search for zero11 below can match
        // the second file alone.
        std::string name = scratch.file("zero" + std::to_string(10 + i) + ".mp3");
        // truncate only sets the length, so these sizes take up next to no disk space, while a
        // reader still has to go through all the zeros.
        ASSERT_EQ(runCommand("truncate -s " + std::string(i == 0 ? "1G " : "64G ") + quote(name)), 0);
        args += " " + quote(name);
    }
    // Ctrl-C once the second file is open: that file is the one at hand.
    std::string command = "LC_ALL=C " + quote(TRACKMEND_CLI_PATH) + " analyze --jobs 1 --report " +
                          quote(scratch.file("r.txt")) + args + " >" + quote(scratch.file("out")) + " 2>" +
                          quote(scratch.file("err")) + " & pid=$!; " +
                          "until ls -l /proc/$pid/fd 2>/dev/null | grep -q zero11; do sleep 0.01; done; " +
                          "kill -INT $pid; wait $pid";
    // The loop waits until /proc shows zero11 among the program's open files, which proves that
    // zero10 is done, as --jobs 1 takes them in turn. A non-interactive bash starts background
    // commands with SIGINT ignored, so the program must set a handler of its own for this signal
    // to count.
    int status = runCommand("bash -c " + quote(command));
    // 128 plus 2, the number of SIGINT.
    EXPECT_EQ(status, 130);
    std::string out = readText(scratch.file("out"));
    // The whole output is compared, so neither zero11 nor any of the ten files after it may leave
    // a line. Unlike the closing sentence of a full run, the abort line belongs to standard
    // output.
    EXPECT_EQ(out, scratch.file("zero10.mp3") + "\n" + kIndent + "FILE CORRUPT!!!  Please repair or convert.\n" +
                       "Aborted at user request!\n");
    EXPECT_TRUE(readText(scratch.file("r.txt")).ends_with("Aborted at user request!\r\n"));
}

// The first Ctrl-C reaches the check's and the tracker's searches across a hole of the file
// at hand (a sparse 256 GiB, that takes minutes to cross), in every run that checks: the file
// gets no lines and leaves nothing (no output, no repaired copy, no result kept), the files
// before it keep theirs, and the abort line follows where the run writes one.
TEST_F(AnalyzeCli, FirstInterruptEndsTheSearchesAcrossAHole)
{
    TempDir scratch;
    const std::string song = file("cbr44.mp3");
    const std::string holed = scratch.file("holed.mp3");
    // The file is a sound song, a hole of 256 GiB and the same song again. After the first part
    // the search for the next frame has to enter the hole, and the real frames beyond it are too
    // far off to end that search soon.
    ASSERT_EQ(runCommand("cp " + quote(song) + " " + quote(holed) + " && truncate -s +256G " + quote(holed) +
                         " && cat " + quote(song) + " >> " + quote(holed)),
              0);
    const std::string dest = scratch.file("dest");
    const std::string songLines = song + "\n" + kIndent + "File OK! 128 kbit/s 44.1 kHz MPEG Layer: III\n";
    struct Case {
        const char* name;
        std::string command;   // after the program's path
        std::string out;
    };
    // The good song stands on both sides of the holed file, yet only the first one's lines are
    // expected. With three jobs the last song may well be finished, but its turn to print comes
    // after the file that was stopped.
    const std::string files = " " + quote(song) + " " + quote(holed) + " " + quote(song);
    const Case cases[] = {
        {"analyze", "analyze --jobs 1" + files, songLines + "Aborted at user request!\n"},
        {"analyze, side by side", "analyze --jobs 3" + files, songLines + "Aborted at user request!\n"},
        {"analyze, alone", "analyze " + quote(holed), "Aborted at user request!\n"},
        {"convert", "convert --jobs 1 --dest " + quote(dest) + " " + quote(holed), "Aborted at user request!\n"},
        {"convert, side by side", "convert --jobs 2 --dest " + quote(dest) + " " + quote(holed) + " " + quote(song),
         "Aborted at user request!\n"},
        {"repair", "repair --jobs 1 --dest " + quote(dest) + " " + quote(holed), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty destination, so anything found there afterwards was left
        // by that case.
        std::filesystem::remove_all(dest);
        std::filesystem::create_directories(dest);
        // After the interrupt the shell looks up to 6000 times, 0.01 s apart, so for about a
        // minute, whether the process is gone. Then it kills it. A program that ignores the
        // interrupt thus gives 137 (128 + 9) and a failed test, not an endless one.
        const std::string command = "LC_ALL=C " + quote(TRACKMEND_CLI_PATH) + " " +
                                    c.command + " >" + quote(scratch.file("out")) + " 2>" + quote(scratch.file("err")) +
                                    " & pid=$!; " +
                                    "until ls -l /proc/$pid/fd 2>/dev/null | grep -q holed.mp3; do sleep 0.01; done; " +
                                    "kill -INT $pid; " +
                                    "for i in $(seq 6000); do kill -0 $pid 2>/dev/null || break; sleep 0.01; done; " +
                                    "kill -KILL $pid 2>/dev/null; wait $pid";
        EXPECT_EQ(runCommand("bash -c " + quote(command)), 130) << readText(scratch.file("err"));
        EXPECT_EQ(readText(scratch.file("out")), c.out);
        // In the side-by-side case this covers the good song too: its output must not stay behind
        // when the file before it was stopped.
        EXPECT_TRUE(std::filesystem::is_empty(dest));
    }
}

TEST_F(AnalyzeCli, WhatCouldNotBeLookedAtIsSaid)
{
    // Run as an unprivileged user (root reads everything): a folder that cannot be listed,
    // a folder whose path passes PATH_MAX, a PATH without MP3 files (with the -r hint where
    // sub-folders hold them) and a file that cannot be read are each named on standard
    // error with the cause, and the status is at least 1.
    if (::geteuid() != 0 || !haveProgram("setpriv"))
        GTEST_SKIP() << "dropping to an unprivileged user needs root and setpriv";
    TempDir scratch;
    // The unprivileged user has to pass through this folder to reach the ones below it.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    const std::string top = scratch.file("top");
    std::filesystem::create_directories(top + "/locked");
    std::filesystem::create_directories(top + "/only-below/sub");
    std::filesystem::copy_file(file("cbr44.mp3"), top + "/good.mp3");
    std::filesystem::copy_file(file("cbr44.mp3"), top + "/locked/hidden.mp3");
    std::filesystem::copy_file(file("cbr44.mp3"), top + "/only-below/sub/deep.mp3");
    std::filesystem::copy_file(file("cbr44.mp3"), top + "/unreadable.mp3");
    // The capital X gives the execute bit to folders but not to plain files. Mode 0711 then lets
    // others pass through locked but not list it, so hidden.mp3 is never found. Mode 0200 leaves
    // unreadable.mp3 visible in its folder but closed to reading.
    ASSERT_EQ(runCommand("chmod -R a+rX " + quote(top) + " && chmod 0711 " + quote(top + "/locked") + " && chmod 0200 " +
                         quote(top + "/unreadable.mp3")),
              0);
    // A chain of folders longer than PATH_MAX, made one below the other through descriptors.
    const std::string deepest = top + "/long";
    ASSERT_EQ(::mkdir(deepest.c_str(), 0755), 0);
    int at = ::open(deepest.c_str(), O_RDONLY | O_DIRECTORY);
    // Twenty names of 250 characters, each with a slash, add 5020 bytes, more than Linux's
    // PATH_MAX of 4096, while one name stays below the limit of 255. No single path could reach
    // the lower folders, so each is made and opened relative to the one above it.
    for (int i = 0; i < 20 && at >= 0; ++i) {
        const std::string name(250, 'd');
        ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
        // The child is opened before the parent is closed, as the descriptor is the only way down.
        // A failed open leaves -1, which ends the loop and is caught by the assertion after it.
        int below = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = below;
    }
    ASSERT_GE(at, 0);
    ::close(at);
    // Does the work of runCli() for another user. The shell is still root when it opens out and
    // err, so the unprivileged program can write to them without any right to create files in the
    // folder.
    const auto asNobody = [&](const std::string& args) {
        std::string command = "cd " + quote(scratch.path()) + " && LC_ALL=C setpriv --reuid=65534 --regid=65534 --clear-groups " +
                              quote(TRACKMEND_CLI_PATH) + " " + args + " >out 2>err";
        CliResult result;
        result.status = runCommand("bash -c " + quote(command));
        result.out = readText(scratch.file("out"));
        result.err = readText(scratch.file("err"));
        return result;
    };
    const std::string ok = "        ===> File OK! 128 kbit/s 44.1 kHz MPEG Layer: III\n";
    const std::string corrupt = "        ===> FILE CORRUPT!!!  Please repair or convert.\n";

    auto all = asNobody("analyze --jobs 2 -r " + quote(top));
    EXPECT_EQ(all.status, 1);
    // The unreadable file still gets its pair of lines, as a corrupt one, and its cause is on
    // standard error. The files directly in top come before those in its sub-folders.
    EXPECT_EQ(all.out, top + "/good.mp3\n" + ok + top + "/unreadable.mp3\n" + corrupt + top + "/only-below/sub/deep.mp3\n" + ok);
    EXPECT_NE(all.err.find("cannot list the folder " + top + "/locked: Permission denied\n"), std::string::npos) << all.err;
    // Only the end of the message is checked, because the path before it is thousands of
    // characters long.
    EXPECT_NE(all.err.find(": File name too long\n"), std::string::npos) << all.err;
    EXPECT_NE(all.err.find(top + "/unreadable.mp3: Permission denied\n"), std::string::npos) << all.err;

    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {top + "/only-below", top + "/only-below: no MP3 files here, only in sub-folders (-r takes them too)\n"},
        {top + "/only-below/sub/", ""},
        {top + "/long", top + "/long: no MP3 files here, only in sub-folders (-r takes them too)\n"},
        {top + "/locked", "cannot list the folder " + top + "/locked: Permission denied\n"},
    };
    // None of these runs has -r, so a folder counts only by the MP3 files directly in it. The case
    // without a message is the control: it holds one sound file and must give status 0.
    for (const auto& c : cases) {
        auto result = asNobody("analyze " + quote(c.path));
        EXPECT_EQ(result.status, c.message.empty() ? 0 : 1) << c.path;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.path << ": " << result.err;
        if (!c.message.empty()) {
            EXPECT_EQ(result.out, "") << c.path;
        }
    }
    // Beside files that were checked, the status still tells of the folder that gave nothing.
    auto mixed = asNobody("analyze " + quote(top + "/good.mp3") + " " + quote(top + "/only-below"));
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out, top + "/good.mp3\n" + ok);
    std::filesystem::remove_all(deepest);
}

TEST_F(AnalyzeCli, NamesAndTagTextsAreShownNeverObeyed)
{
    // Invalid UTF-8 and control characters (a newline, an escape sequence, C1 controls) in
    // names and tag texts become U+FFFD on standard output and error, in the text report
    // and in info; valid UTF-8 stays as it is. A newline can no longer make a fake pair.
    const std::string fffd = "\xEF\xBF\xBD";
    // name is the raw form on disk and on the command line, shown is what must be printed. A
    // control character gives one U+FFFD, even where it takes two bytes, as C2 9B does. In FF C3
    // each byte is invalid by itself and gives one, so two appear. Of an escape sequence only the
    // ESC goes, and the [31m after it stays as plain text.
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"ok-\xC3\xA9.mp3", "ok-\xC3\xA9.mp3"},
        {"new\n        ===> FILE CORRUPT!!!.mp3", "new" + fffd + "        ===> FILE CORRUPT!!!.mp3"},
        {"esc\x1b[31m.mp3", "esc" + fffd + "[31m.mp3"},
        {"bad\xFF\xC3.mp3", "bad" + fffd + fffd + ".mp3"},
        {"c1\xC2\x9B.mp3", "c1" + fffd + ".mp3"},
        {"del\x7F.mp3", "del" + fffd + ".mp3"},
    };
    TempDir scratch;
    std::string args, expected, report = "Analysis Results:\r\n\r\n";
    for (const auto& c : cases) {
        std::filesystem::copy_file(file("cbr44.mp3"), scratch.file(c.name));
        args += " " + quote(scratch.file(c.name));
        expected += scratch.file(c.shown) + "\n" + kIndent + "File OK! 128 kbit/s 44.1 kHz MPEG Layer: III\n";
        report += scratch.file(c.shown) + "\r\n" + kIndent + "File OK! 128 kbit/s 44.1 kHz MPEG Layer: III\r\n";
    }
    auto result = runCli("analyze --jobs 3 --report " + quote(scratch.file("r.txt")) + args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(readText(scratch.file("r.txt")), report + "\r\n");

    // Refusals quote the path as well, so the message on standard error needs the same
    // replacement. The whole stream is compared.
    auto missing = runCli("analyze " + quote(scratch.file("gone\x1b[2J.mp3")));
    EXPECT_EQ(missing.err, "trackmend-cli: " + scratch.file("gone" + fffd + "[2J.mp3") + ": no such file or folder\n");

    // A plain return, not a skip: the checks on names above have already run and should count as
    // passed.
    if (!haveProgram("id3v2"))
        return;
    ASSERT_EQ(runCommand("id3v2 --song " + quote("ti\x1b]0;x\atle\xFF") + " --artist " + quote("art\nist") + " " +
                         quote(scratch.file(cases[0].name))),
              0);
    // One file brings the bad name and the other the bad tags, so a single run covers both sources
    // of text.
    auto info = runCli("info " + quote(scratch.file(cases[2].name)) + " " + quote(scratch.file(cases[0].name)));
    EXPECT_NE(info.out.find("path: " + scratch.file(cases[2].shown) + "\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("artist: art" + fffd + "ist\n"), std::string::npos) << info.out;
    // Searches the whole output, so an ESC from the file name and one from the title are both
    // caught.
    EXPECT_EQ(info.out.find('\x1b'), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find('\a'), std::string::npos) << info.out;
}
