#include <gtest/gtest.h>

#include <filesystem>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "cli/CliRunner.h"

using namespace trackmend::test;
namespace fs = std::filesystem;

namespace {

class ConvertCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixtures = Mp3Fixtures::get();
        if (fixtures == nullptr)
            GTEST_SKIP() << "lame and sox are needed to make the test files";
    }
    std::string file(const std::string& name) const { return fixtures->file(name); }
    static std::string listing(const std::string& dir)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string() + ":" + std::to_string(fs::file_size(entry.path())));
        std::sort(names.begin(), names.end());
        std::string all;
        for (const auto& n : names)
            all += n + "\n";
        return all;
    }
    const Mp3Fixtures* fixtures = nullptr;
};

}  // namespace

TEST_F(ConvertCli, JobsGiveTheSameFilesAndLines)
{
    // In every levelling mode; the files are one album (one folder), so the album modes
    // measure all of them before any is written.
    for (const std::string mode : {"", " --normalize album", " --normalize loudness", " --normalize album-loudness"}) {
        SCOPED_TRACE(mode);
        TempDir one, many;
        std::string sources;
        for (const char* name : {"cbr44.mp3", "lsf22.mp3", "junk.mp3", "text.mp3", "mono.mp3", "cbr48.mp3", "vbr.mp3"})
            sources += " " + quote(file(name));
        auto a = runCli("convert --jobs 1 --format 1:4" + mode + " --dest " + quote(one.path()) + sources);
        auto b = runCli("convert --jobs 4 --format 1:4" + mode + " --dest " + quote(many.path()) + sources);
        EXPECT_EQ(a.status, 1);
        EXPECT_EQ(b.status, 1);
        std::string expected = a.out;
        for (std::size_t at; (at = expected.find(one.path())) != std::string::npos;)
            expected.replace(at, one.path().size(), many.path());
        EXPECT_EQ(b.out, expected);
        EXPECT_EQ(listing(one.path()), listing(many.path()));
        for (const char* name : {"cbr44.wav", "junk.wav", "vbr.wav", "lsf22.wav", "cbr48.wav"})
            EXPECT_EQ(readFile(one.file(name)), readFile(many.file(name))) << name;
        EXPECT_EQ(a.err, "Conversion Complete\n");
    }
}

TEST_F(ConvertCli, ExitStatusAndRefusals)
{
    TempDir out;
    auto ok = runCli("convert --no-normalize --dest " + quote(out.path()) + " " + quote(file("cbr44.mp3")));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, out.file("cbr44.wav") + "\nMP3 to WAV conversion successful!!\n");

    auto german = runCli("convert --lang de --no-corrupt --dest " + quote(out.path()) + " " + quote(file("junk.mp3")));
    EXPECT_EQ(german.status, 1);
    EXPECT_EQ(german.out, file("junk.mp3") + "\n        ===> DATEI DEFEKT!!!  Bitte reparieren oder konvertieren..\n");
    EXPECT_EQ(german.err, "Konvertierung beendet\n");

    for (const std::string& dest : {out.file("missing"), file("cbr44.mp3")}) {
        auto refused = runCli("convert --dest " + quote(dest) + " " + quote(file("cbr44.mp3")));
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
    }
    EXPECT_EQ(runCli("convert " + quote(file("cbr44.mp3"))).status, 2);  // --dest is required
    EXPECT_EQ(runCli("convert --format 1:2 --dest " + quote(out.path()) + " " + quote(file("cbr44.mp3"))).status, 2);
    for (const std::string levelling : {"--normalize loud", "--normalize loudness --no-normalize"}) {
        auto refused = runCli("convert " + levelling + " --dest " + quote(out.path()) + " " + quote(file("cbr44.mp3")));
        EXPECT_EQ(refused.status, 2) << levelling;
        EXPECT_EQ(refused.out, "") << levelling;
    }
}

TEST_F(ConvertCli, DiskFullLeavesNoPartialFile)
{
    // A file-size limit makes every write past it fail as on a full disk.
    TempDir out;
    writeFile(out.file("cbr44.wav"), {'o', 'l', 'd'});
    std::string command = "trap '' XFSZ; ulimit -f 64; exec env LC_ALL=C " + quote(TRACKMEND_CLI_PATH) +
                          " convert --no-normalize --dest " + quote(out.path()) + " " + quote(file("cbr44.mp3")) +
                          " " + quote(file("lsf22.mp3")) + " >" + quote(out.file("stdout.txt")) + " 2>/dev/null";
    EXPECT_EQ(runCommand("bash -c " + quote(command)), 1);
    const std::string lines = readText(out.file("stdout.txt"));
    EXPECT_EQ(lines, file("cbr44.mp3") + "\nCANNOT CONVERT CORRUPT FILE!!!\n" + file("lsf22.mp3") +
                         "\nCANNOT CONVERT CORRUPT FILE!!!\n");
    EXPECT_EQ(readText(out.file("cbr44.wav")), "old");   // the earlier file stays
    EXPECT_EQ(listing(out.path()), "cbr44.wav:3\nstdout.txt:" + std::to_string(lines.size()) + "\n");
}

TEST_F(ConvertCli, LackOfSpaceEndsTheRunWithStatusThree)
{
    // A tiny file system where one is at hand; skip elsewhere.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    TempDir mount;
    if (runCommand("mount -t tmpfs -o size=256k tmpfs " + quote(mount.path()) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    auto result = runCli("convert --dest " + quote(mount.path()) + " " + quote(file("cbr44.mp3")));
    runCommand("umount " + quote(mount.path()));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Not enough disk free space\n");
}
