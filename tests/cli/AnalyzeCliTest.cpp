#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "check/MpegFrames.h"
#include "cli/CliRunner.h"

using namespace trackmend::test;

namespace {

const std::string kIndent = "        ===> ";

class AnalyzeCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixtures = Mp3Fixtures::get();
        if (fixtures == nullptr)
            GTEST_FAIL() << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
    }
    std::string file(const std::string& name) const { return fixtures->file(name); }

    const Mp3Fixtures* fixtures = nullptr;
};

}  // namespace

TEST_F(AnalyzeCli, ResultLinesByteForByte)
{
    struct Case {
        const char* name;
        std::string line;
    };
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
    std::string args, expected;
    for (const auto& c : cases) {
        args += " " + quote(file(c.name));
        expected += file(c.name) + "\n" + c.line + "\n";
    }
    auto result = runCli("analyze --jobs 1" + args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "Analysis complete. Corrupt files found.\n");

    auto german = runCli("analyze --lang de " + quote(file("cbr32.mp3")) + " " + quote(file("text.mp3")));
    EXPECT_EQ(german.out, file("cbr32.mp3") + "\n" + kIndent + "Datei OK! 128 kbit/s 32 kHz MPEG Layer: III Bitte konvertieren!!!\n" +
                              file("text.mp3") + "\n" + kIndent + "DATEI DEFEKT!!!  Bitte reparieren oder konvertieren.\n");
    EXPECT_EQ(german.err, "Analyse beendet. Es wurden defekte Dateien gefunden.\n");
    EXPECT_EQ(runCli("analyze " + quote(file("cbr44.mp3")), "LANG=de_DE.UTF-8").err, "Analyse beendet\n");
}

TEST_F(AnalyzeCli, VbrFilesAreSound)
{
    auto result = runCli("analyze " + quote(file("vbr.mp3")));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(result.out.find(kIndent + "File OK! ") != std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with(" 44.1 kHz MPEG Layer: III\n")) << result.out;
    EXPECT_EQ(result.err, "Analysis Complete\n");
}

TEST_F(AnalyzeCli, FoldersInOrderAndJobsGiveTheSameOutput)
{
    TempDir tree;
    std::filesystem::create_directories(tree.file("b/sub"));
    std::filesystem::create_directories(tree.file("a"));
    int n = 0;
    for (const char* name : {"cbr44.mp3", "lsf22.mp3", "junk.mp3", "text.mp3", "vbr.mp3", "mono.mp3"}) {
        for (const char* folder : {"", "a/", "b/", "b/sub/"}) {
            std::filesystem::copy_file(file(name), tree.file(std::string(folder) + std::to_string(n % 10) + name));
            ++n;
        }
    }
    writeFile(tree.file("Z.MP3"), {'x'});
    writeFile(tree.file("notes.txt"), {'x'});
    std::filesystem::create_directory_symlink(tree.file("b"), tree.file("link"));

    auto one = runCli("analyze -r --jobs 1 " + quote(tree.path() + "/"));
    auto many = runCli("analyze -r --jobs 5 " + quote(tree.path()));
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.status, many.status);
    std::vector<std::string> paths;
    std::istringstream lines(one.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with(" "))
            paths.push_back(line);
    ASSERT_EQ(paths.size(), 25u);   // 24 copies and Z.MP3; no link, no .txt
    EXPECT_EQ(paths[0], tree.file("0cbr44.mp3"));
    EXPECT_EQ(paths[6], tree.file("Z.MP3"));   // bytes order: digits, upper case, then folders
    EXPECT_TRUE(paths[7].starts_with(tree.file("a/")));
    EXPECT_TRUE(paths[19].starts_with(tree.file("b/sub/")));
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.begin() + 7));
}

TEST_F(AnalyzeCli, RefusedArgumentsBeforeTheRun)
{
    TempDir scratch;
    std::string fifo = scratch.file("pipe.mp3");
    ASSERT_EQ(runCommand("mkfifo " + quote(fifo)), 0);
    struct Case {
        std::string args;
        std::string message;
    };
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
        EXPECT_EQ(result.status, 2) << c.args;
        EXPECT_EQ(result.out, "") << c.args;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args << ": " << result.err;
    }
}

TEST_F(AnalyzeCli, ReportAndMove)
{
    TempDir scratch;
    std::filesystem::copy_file(file("text.mp3"), scratch.file("bad.mp3"));
    std::filesystem::copy_file(file("cbr44.mp3"), scratch.file("good.mp3"));
    std::filesystem::create_directory(scratch.file("attention"));
    auto result = runCli("analyze --report " + quote(scratch.file("Report.TXT")) + " --move-corrupt " +
                         quote(scratch.file("attention")) + " " + quote(scratch.path()));
    EXPECT_EQ(result.status, 1);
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
        const auto song = readFile(scratch.file("song.mp3"));
        const std::string report = std::filesystem::is_directory(scratch.file("r.txt")) ? "" : readText(scratch.file("r.txt"));
        // Standard error goes through a pipe, which no file-size limit touches.
        std::string command = "set -o pipefail; (" + c.limit + "exec env LC_ALL=C " + quote(TRACKMEND_CLI_PATH) +
                              " analyze --report " + quote(scratch.file("r.txt")) + " " + quote(scratch.file("song.mp3")) +
                              " 2>&1 >/dev/null) | cat >" + quote(scratch.file("err"));
        EXPECT_EQ(runCommand("bash -c " + quote(command)), c.status) << c.name;
        const std::string err = readText(scratch.file("err"));
        EXPECT_NE(err.find(c.error), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(readFile(scratch.file("song.mp3")), song) << c.name;
        EXPECT_EQ(readText(scratch.file("other")), "x") << c.name;
        if (c.status == 0) {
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
    // Large sparse files without any sync: each takes a while to walk.
    TempDir scratch;
    std::string args;
    for (int i = 0; i < 12; ++i) {
        std::string name = scratch.file("zero" + std::to_string(10 + i) + ".mp3");
        ASSERT_EQ(runCommand("truncate -s 1G " + quote(name)), 0);
        args += " " + quote(name);
    }
    // Ctrl-C once the second file is open: that file is the one at hand.
    std::string command = "LC_ALL=C " + quote(TRACKMEND_CLI_PATH) + " analyze --jobs 1 --report " +
                          quote(scratch.file("r.txt")) + args + " >" + quote(scratch.file("out")) + " 2>" +
                          quote(scratch.file("err")) + " & pid=$!; " +
                          "until ls -l /proc/$pid/fd 2>/dev/null | grep -q zero11; do sleep 0.01; done; " +
                          "kill -INT $pid; wait $pid";
    int status = runCommand("bash -c " + quote(command));
    EXPECT_EQ(status, 130);
    std::string out = readText(scratch.file("out"));
    EXPECT_TRUE(out.ends_with("Aborted at user request!\n")) << out;
    EXPECT_NE(out.find(scratch.file("zero11.mp3") + "\n        ===> "), std::string::npos) << out;
    auto lines = std::count(out.begin(), out.end(), '\n');
    EXPECT_EQ(lines % 2, 1);
    EXPECT_LT(lines, 24);
    EXPECT_TRUE(readText(scratch.file("r.txt")).ends_with("Aborted at user request!\r\n"));
}
