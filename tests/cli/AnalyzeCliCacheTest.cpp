/*
 * Runs the command-line analyzer as a child process over a folder of good and damaged files, and
 * checks that its results cache changes neither what it prints nor what it reports. Each test gets
 * the folder afresh and steers the child to a cache of its choosing through the environment. The
 * database the child leaves behind is then opened directly to count what was kept. Expected output
 * mostly comes from a second run with another cache or none, so the tests hold few fixed texts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sqlite3.h>
#include <sys/stat.h>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "check/CMp3Checker.h"
#include "check/MpegFrames.h"
#include "check/ResultsCache.h"
#include "cli/CliRunner.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

// Sets access and modification time one hour back. It has to follow the last write to the file,
// since writing sets the modification time to now again.
void age(const std::string& path)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Gives -1 when the database is missing, unreadable or has no such table, so a failure can't pass
// for an empty table. Opening read-only keeps the check itself from creating the file.
std::int64_t rowsOf(const std::string& database)
{
    sqlite3* db = nullptr;
    std::int64_t rows = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM results", -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            rows = sqlite3_column_int64(count, 0);
        // Must precede the close, which refuses while a statement is open; on a failed prepare the
        // pointer is null and this does nothing.
        sqlite3_finalize(count);
    }
    // Needed after a failed open too, as SQLite usually hands out a handle even then.
    sqlite3_close(db);
    return rows;
}

class AnalyzeCliCache : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so the tests can rely on
    // the files being there.
    void SetUp() override
    {
        const Mp3Fixtures* fixtures = Mp3Fixtures::get();
        if (fixtures == nullptr)
            GTEST_FAIL() << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
        // The collection: copies of the fixtures, damaged ones beside them, all aged.
        for (const auto& entry : std::filesystem::directory_iterator(fixtures->dir()))
            if (entry.path().extension() == ".mp3")
                put(entry.path().filename().string(), readFile(entry.path().string()));
        std::vector<unsigned char> flipped = readFile(fixtures->file("cbr44.mp3"));
        // Damages one byte at 4000, 7000, 10000 and so on; the XOR with a nonzero value is sure to
        // change each, and the file's beginning stays whole.
        for (std::size_t at = 4000; at < flipped.size(); at += 3000)
            flipped[at] ^= 0x5A;
        put("flipped.mp3", flipped);
        std::vector<unsigned char> joined = readFile(fixtures->file("cbr44.mp3"));
        append(joined, readFile(fixtures->file("mono.mp3")));
        put("joined.mp3", joined);
    }
    void put(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        writeFile(music.file(name), bytes);
        age(music.file(name));
    }
    std::string environment(const std::string& cache) const { return "LC_ALL=C XDG_CACHE_HOME=" + quote(cache); }
    std::string database(const std::string& cache) const { return cache + "/trackmend/results.sqlite"; }
    // Counts the folder's direct entries, which equals the expected row count only while nothing
    // but test files lies in it.
    std::int64_t fileCount() const
    {
        return std::distance(std::filesystem::directory_iterator(music.path()), std::filesystem::directory_iterator());
    }

    TempDir music;
    // Caches, reports and copies go here, because in the music folder they would be counted and
    // analyzed along with the files.
    TempDir scratch;
};

}  // namespace

TEST_F(AnalyzeCliCache, ARerunPrintsAndReportsWhatTheFirstRunDid)
{
    const std::vector<std::string> variants = {
        "--jobs 1", "--jobs 1 --details", "--jobs 1 --deep --details", "--jobs 1 --lang de --deep --details",
        "--jobs 4 --deep --details", "--jobs 1 --lang de",
    };
    int round = 0;
    for (const auto& variant : variants) {
        for (const char* form : {"txt", "json", "csv"}) {
            SCOPED_TRACE(variant + " " + form);
            // A new cache for each of the 18 rounds (6 variants by 3 report forms); with a shared
            // one, the later first runs could already find kept results.
            const std::string cache = scratch.file("cache-" + std::to_string(++round));
            auto run = [&](const std::string& report) {
                const auto result = runCli("analyze " + variant + " --report " + quote(report) + " " +
                                               quote(music.path()),
                                           environment(cache));
                return std::make_pair(result, readText(report));
            };
            const auto [first, firstReport] = run(scratch.file("first." + std::string(form)));
            // Without a row for each file the rerun would have nothing to take, and the
            // comparisons below would prove nothing about the cache.
            ASSERT_EQ(rowsOf(database(cache)), fileCount()) << first.err;
            const auto [again, againReport] = run(scratch.file("again." + std::string(form)));
            EXPECT_EQ(again.status, first.status);
            EXPECT_EQ(again.out, first.out);
            EXPECT_EQ(again.err, first.err);
            EXPECT_EQ(againReport, firstReport);
            // And both as a run without the cache.
            const auto fresh = runCli("analyze --no-cache " + variant + " " + quote(music.path()), environment(cache));
            EXPECT_EQ(fresh.out, first.out);
        }
    }
}

TEST_F(AnalyzeCliCache, TheKeptResultIsTakenAndNoCacheNeitherTakesNorKeeps)
{
    const std::string cache = scratch.file("cache");
    const std::string path = music.file("cbr44.mp3");
    {
        // A result kept for the file's very key: the run takes it without reading the file.
        ResultsCache::Options options;
        // Has to be the folder in which the child looks for its database, the parent of what
        // database() names.
        options.folder = cache + "/trackmend";
        ResultsCache kept(options);
        CheckResult result;
        // The file itself is sound, so a verdict of corrupt can only have come from the cache.
        result.walk.code = CMp3Checker::kNoHeader;
        kept.store(*fileKeyOf(path), result, kept.now());
    }
    const auto taken = runCli("analyze " + quote(path), environment(cache));
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.out, path + "\n        ===> FILE CORRUPT!!!  Please repair or convert.\n");
    const auto fresh = runCli("analyze --no-cache " + quote(path), environment(cache));
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(fresh.out, path + "\n        ===> File OK! 128 kbit/s 44.1 kHz MPEG Layer: III\n");
    // Nothing is kept, not even a database made.
    const std::string untouched = scratch.file("untouched");
    // Status 1 comes from the damaged files in the folder, not from the option.
    EXPECT_EQ(runCli("analyze --no-cache --deep " + quote(music.path()), environment(untouched)).status, 1);
    EXPECT_FALSE(std::filesystem::exists(untouched));
    // The option is analyze's.
    EXPECT_EQ(runCli("convert --no-cache --dest " + quote(scratch.path()) + " " + quote(path)).status, 2);
}

TEST_F(AnalyzeCliCache, ADamagedCacheCostsOneMessageAndIsMadeAnew)
{
    const std::string cache = scratch.file("cache");
    std::filesystem::create_directories(cache + "/trackmend");
    writeFile(database(cache), std::vector<unsigned char>(4096, 'x'));
    // This run has a working cache of its own, so the two runs differ only in the damage.
    const auto plain = runCli("analyze --jobs 3 " + quote(music.path()), environment(scratch.file("other")));
    const auto damaged = runCli("analyze --jobs 3 " + quote(music.path()), environment(cache));
    EXPECT_EQ(damaged.status, plain.status);
    EXPECT_EQ(damaged.out, plain.out);
    // The whole error text is compared, so a message repeated by each of the three jobs would fail
    // here.
    EXPECT_EQ(damaged.err, "trackmend-cli: " + formatText(63403, database(cache), database(cache) + ".damaged") + "\n" + plain.err);
    EXPECT_TRUE(std::filesystem::exists(database(cache) + ".damaged"));
    // The run that met the damage has already filled the new database.
    EXPECT_EQ(rowsOf(database(cache)), fileCount());
    const auto again = runCli("analyze --jobs 3 " + quote(music.path()), environment(cache));
    EXPECT_EQ(again.err, plain.err);
    EXPECT_EQ(again.out, plain.out);
}

TEST_F(AnalyzeCliCache, ALockedCacheCostsOneMessage)
{
    const std::string cache = scratch.file("cache");
    // Makes the database that is locked below.
    ASSERT_EQ(runCli("analyze " + quote(music.file("cbr44.mp3")), environment(cache)).status, 0);
    // Another program holds the database whole for longer than the busy timeout.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database(cache).c_str(), &other), SQLITE_OK);
    // The exclusive locking mode matters if the database uses a write-ahead log, where BEGIN
    // EXCLUSIVE alone would still let readers in.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto plain = runCli("analyze --lang de " + quote(music.path()), environment(scratch.file("other")));
    const auto locked = runCli("analyze --lang de " + quote(music.path()), environment(cache));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    // In exclusive locking mode the commit keeps the file lock; closing releases it.
    sqlite3_close(other);
    EXPECT_EQ(locked.status, plain.status);
    EXPECT_EQ(locked.out, plain.out);
    // The language is named here because --lang reaches only the child process.
    EXPECT_EQ(locked.err, "trackmend-cli: " + formatString(loadString(63402, Language::German), {database(cache)}) + "\n" +
                              plain.err);
}

TEST_F(AnalyzeCliCache, RunsAtTheSameTimeShareTheCache)
{
    // Four runs at once, each over its own copy of the files, all writing into one cache.
    const std::string cache = scratch.file("cache");
    std::string script;
    for (int i = 0; i < 4; ++i) {
        const std::string copy = scratch.file("copy" + std::to_string(i));
        std::filesystem::create_directory(copy);
        for (const auto& entry : std::filesystem::directory_iterator(music.path())) {
            const std::string to = copy + "/" + entry.path().filename().string();
            writeFile(to, readFile(entry.path().string()));
            age(to);
        }
        // Each command ends in an ampersand, so the shell starts all four without waiting in
        // between.
        script += "XDG_CACHE_HOME=" + quote(cache) + " LC_ALL=C " + quote(TRACKMEND_CLI_PATH) + " analyze --deep --jobs 3 " +
                  quote(copy) + " >" + quote(copy + ".out") + " 2>" + quote(copy + ".err") + " & ";
    }
    // A bare wait returns 0 whatever the runs returned, so the damaged files don't fail this line;
    // the runs are judged by their output below.
    ASSERT_EQ(runCommand("sh -c " + quote(script + "wait")), 0);
    const auto alone = runCli("analyze --no-cache --deep --jobs 3 " + quote(scratch.file("copy0")));
    for (int i = 0; i < 4; ++i) {
        const std::string copy = scratch.file("copy" + std::to_string(i));
        SCOPED_TRACE(copy);
        EXPECT_EQ(readText(copy + ".err"), alone.err);
        std::string out = readText(copy + ".out");
        // The same lines but for the folder's name.
        const std::string first = scratch.file("copy0");
        // Going on behind the replacement ends the loop even for copy0, which is replaced by
        // itself.
        for (std::size_t at = 0; (at = out.find(copy, at)) != std::string::npos; at += first.size())
            out.replace(at, copy.size(), first);
        EXPECT_EQ(out, alone.out);
    }
    // Files of equal content in different folders each have a row of their own.
    EXPECT_EQ(rowsOf(database(cache)), 4 * fileCount());
}
