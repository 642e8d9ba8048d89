// Running out of file handles or memory is never a verdict about a file: under a limit that
// sixteen files at once exceed, every command gives the lines (and the files) of a run of one
// file at a time; under a limit that even one file at a time exceeds, the run ends with a
// message naming the shortage, exit status 4, no temporary file, no report and nothing moved.
// The limits are set on a child by prlimit, as a user's ulimit would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "cli/CliRunner.h"

using namespace trackmend::test;
namespace fs = std::filesystem;

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TRACKMEND_SANITIZED 1
#endif
#if __has_feature(address_sanitizer)
#define TRACKMEND_ADDRESS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRACKMEND_SANITIZED 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TRACKMEND_ADDRESS_SANITIZED 1
#endif

class ResourceLimitCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixtures = Mp3Fixtures::get();
        if (fixtures == nullptr)
            GTEST_FAIL() << "lame or sox missing (scripts/setup installs the tools)";
        if (!haveProgram("prlimit"))
            GTEST_SKIP() << "prlimit missing (util-linux)";
    }

    // `copies` copies of each fixture named, in one folder; the paths as shell words.
    std::string sources(const std::vector<std::string>& names, int copies)
    {
        std::string words;
        for (const auto& name : names)
            for (int i = 0; i < copies; ++i) {
                const std::string path = src.file(fs::path(name).stem().string() + "-" + std::to_string(i) + ".mp3");
                fs::copy_file(fixtures->file(name), path, fs::copy_options::overwrite_existing);
                words += " " + quote(path);
            }
        return words;
    }

    // Standard output with the destination's name taken out (the two runs write apart).
    static std::string linesOf(const CliResult& result, const TempDir& dest)
    {
        std::string lines = result.out;
        for (std::size_t at; (at = lines.find(dest.path())) != std::string::npos;)
            lines.replace(at, dest.path().size(), "DEST");
        return lines;
    }

    static std::map<std::string, std::vector<unsigned char>> contents(const std::string& folder)
    {
        std::map<std::string, std::vector<unsigned char>> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files[entry.path().filename().string()] = readFile(entry.path().string());
        return files;
    }

    static std::vector<std::string> temporaryFiles(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().ends_with(".tmp"))
                names.push_back(entry.path().filename().string());
        return names;
    }

    const Mp3Fixtures* fixtures = nullptr;
    TempDir src;
};

}  // namespace

// Twelve descriptors (three of them the standard streams) for sixteen files at once: the
// files that find none are run again with fewer beside them, and nothing tells it.
TEST_F(ResourceLimitCli, FewFileHandlesGiveTheLinesOfOneFileAtATime)
{
#ifdef TRACKMEND_ADDRESS_SANITIZED
    // (The address sanitizer's build checks undefined behaviour too.)
    GTEST_SKIP() << "the undefined-behaviour sanitizer's type check opens a pipe for each object it has not seen: "
                    "under a descriptor limit it reports sound objects as invalid";
#endif
    const std::string sound = sources({"cbr44.mp3", "vbr.mp3"}, 10);
    const std::string resampled = sources({"lsf22.mp3"}, 6);
    struct Case {
        const char* name;
        std::string arguments;   // before --dest / the sources
        bool output;             // writes into the destination
        std::string paths;
    } cases[] = {
        {"analyze", "analyze", false, sound},
        {"analyze --deep", "analyze --deep", false, sound},
        {"convert", "convert", true, sound + resampled},
        {"convert 1:4 loudness", "convert --format 1:4 --normalize loudness", true, resampled + sound},
        {"repair", "repair", true, sound},
    };
    for (const Case& c : cases) {
        TempDir alone, crowded, moved;
        const bool isAnalyze = std::string(c.arguments).starts_with("analyze");
        auto run = [&](const TempDir& dest, const std::string& jobs, const std::string& limit) {
            std::string arguments = c.arguments + " " + jobs;
            if (c.output)
                arguments += " --dest " + quote(dest.path());
            if (isAnalyze)
                arguments += " --move-corrupt " + quote(moved.path());
            return runCli(arguments + c.paths, "LC_ALL=C" + limit);
        };
        const CliResult one = run(alone, "--jobs 1", "");
        const CliResult many = run(crowded, "--jobs 16", " prlimit --nofile=12 --");
        EXPECT_EQ(many.status, one.status) << c.name << many.err;
        EXPECT_EQ(linesOf(many, crowded), linesOf(one, alone)) << c.name;
        EXPECT_EQ(many.err.find("Too many open files"), std::string::npos) << c.name << many.err;
        if (c.output) {
            EXPECT_EQ(contents(crowded.path()), contents(alone.path())) << c.name;
            EXPECT_TRUE(temporaryFiles(crowded.path()).empty()) << c.name;
        }
        if (isAnalyze) {
            EXPECT_TRUE(fs::is_empty(moved.path())) << c.name << ": a sound file was taken for corrupt";
        }
    }
}

// The issue's own figure: 400 MB of address space with sixteen files that need resampling.
TEST_F(ResourceLimitCli, LittleMemoryGivesTheLinesOfOneFileAtATime)
{
#ifdef TRACKMEND_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime reserves terabytes of address space: no address-space limit can hold";
#endif
    const std::string paths = sources({"lsf22.mp3", "cbr44.mp3"}, 8);
    TempDir alone, crowded;
    const CliResult one = runCli("convert --jobs 1 --dest " + quote(alone.path()) + paths);
    const CliResult many =
        runCli("convert --jobs 16 --dest " + quote(crowded.path()) + paths, "LC_ALL=C prlimit --as=409600000 --");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(linesOf(many, crowded), linesOf(one, alone));
    EXPECT_EQ(contents(crowded.path()), contents(alone.path()));
}

// Not even one file at a time fits: the run ends with the shortage's message, exit 4; the
// files being written are gone, no report claims the run, and nothing is moved.
TEST_F(ResourceLimitCli, AShortageThatOneFileMeetsEndsTheRunWithStatusFour)
{
#ifdef TRACKMEND_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime reserves terabytes of address space and opens files of its own";
#endif
    const std::string paths = sources({"lsf22.mp3", "cbr44.mp3", "junk.mp3"}, 4);
    struct Case {
        const char* name;
        std::string limit;
        std::string command;
        const char* message;
    } cases[] = {
        // 16 MB: the program and its libraries fit, a conversion even on its own does not.
        {"memory, convert", "prlimit --as=16384000 --", "convert --jobs 16", "The run cannot go on: not enough memory"},
        {"memory, convert 1:4", "prlimit --as=16384000 --", "convert --jobs 1 --format 1:4",
         "The run cannot go on: not enough memory"},
        {"handles, convert", "prlimit --nofile=5 --", "convert --jobs 16", "The run cannot go on: no more files can be opened"},
        {"handles, convert one job", "prlimit --nofile=5 --", "convert --jobs 1",
         "The run cannot go on: no more files can be opened"},
    };
    for (const Case& c : cases) {
        TempDir dest, moved, reports;
        const std::string report = reports.file("run.json");
        std::string arguments = c.command + " --report " + quote(report) + " --move-corrupt " + quote(moved.path());
        if (c.command.starts_with("convert"))
            arguments += " --dest " + quote(dest.path());
        const CliResult result = runCli(arguments + paths, "LC_ALL=C " + c.limit);
        if (result.status == 127 || result.err.find("error while loading shared libraries") != std::string::npos) {
            ADD_FAILURE() << c.name << ": the limit does not even let the program start: " << result.err;
            continue;
        }
        EXPECT_EQ(result.status, 4) << c.name << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << result.err;
        EXPECT_TRUE(temporaryFiles(dest.path()).empty()) << c.name;
        EXPECT_FALSE(fs::exists(report)) << c.name;
        EXPECT_TRUE(temporaryFiles(reports.path()).empty()) << c.name;
        EXPECT_TRUE(fs::is_empty(moved.path())) << c.name;
        // The lines that are out are whole pairs, each a true verdict.
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n') % 2, 0) << c.name << result.out;
    }
}

// A destination that fills while a file is put in place (a move's copy across file
// systems, the report, decode's output) is the run's end for lack of space, exit 3: the
// file at hand stays where it was whole, the files after it are not tried, nothing is left
// under a temporary name.
TEST_F(ResourceLimitCli, AFullDiskWhilePlacingIsTheEndForLackOfSpace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    TempDir mount;
    if (runCommand("mount -t tmpfs -o size=160k tmpfs " + quote(mount.path()) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct Unmount {
        const TempDir& at;
        ~Unmount() { runCommand("umount " + quote(at.path())); }
    } unmount{mount};
    struct Case {
        const char* name;
        std::string arguments;   // MOUNT stands for the small file system
        const char* message;
        int taken;               // KiB of it taken before the run
    } cases[] = {
        {"--move-corrupt", "analyze --move-corrupt MOUNT", "Not enough disk free space", 60},
        {"--report", "analyze --report MOUNT/run.txt", "No space left on device", 1000},
        {"decode", "decode -o MOUNT/out.pcm", "No space left on device", 60},
    };
    for (const Case& c : cases) {
        runCommand("rm -rf " + quote(mount.path()) + "/* " + quote(mount.path()) + "/.[!.]*");
        // Room for a few files only: the rest of the disk is taken.
        runCommand("dd if=/dev/zero of=" + quote(mount.file("taken")) + " bs=1k count=" + std::to_string(c.taken) +
                   " 2>/dev/null");
        TempDir sources;
        std::vector<std::string> names;
        std::string paths;
        for (int i = 0; i < 6; ++i) {
            names.push_back("junk-" + std::to_string(i) + ".mp3");
            fs::copy_file(fixtures->file("junk.mp3"), sources.file(names.back()));
            paths += " " + quote(sources.file(names.back()));
        }
        std::string arguments = c.arguments;
        arguments.replace(arguments.find("MOUNT"), 5, quote(mount.path()));
        if (arguments.starts_with("decode"))
            paths = " " + quote(fixtures->file("vbr.mp3"));
        const CliResult result = runCli(arguments + paths);
        EXPECT_EQ(result.status, 3) << c.name << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << result.err;
        EXPECT_TRUE(temporaryFiles(mount.path()).empty()) << c.name;
        // Every source whole, in one place or the other.
        const auto original = readFile(fixtures->file("junk.mp3"));
        int moved = 0;
        for (const std::string& name : names) {
            const bool there = fs::exists(sources.file(name)), away = fs::exists(mount.file(name));
            EXPECT_NE(there, away) << c.name << " " << name;
            EXPECT_EQ(readFile(there ? sources.file(name) : mount.file(name)), original) << c.name << " " << name;
            moved += away ? 1 : 0;
        }
        if (std::string(c.name) == "--move-corrupt") {
            EXPECT_GT(moved, 0);
            EXPECT_LT(moved, 6);
        }
        EXPECT_FALSE(fs::exists(mount.file("run.txt"))) << c.name;
        EXPECT_FALSE(fs::exists(mount.file("out.pcm"))) << c.name;
    }
}
