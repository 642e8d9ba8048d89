/*
 * Runs a cache of check results against a real SQLite database in a temporary folder, then checks
 * its value encoding and file keys on their own. A test typically stores a result under a file key
 * and a check time, makes it visible with a flush or by closing the cache, and looks it up again,
 * often through a second cache on the same folder that plays the next run. Time comes from a clock
 * in the options, so ages of months are tested without waiting. The last test hashes the encoded
 * results of a generated corpus, which ties the check's behaviour to a revision number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "check/FileAnalysis.h"
#include "check/MpegFrames.h"
#include "check/ResultsCache.h"
#include "platform/Sha256.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kDay = 86400 * kSecond;
// A moment well after the files' times below.
constexpr std::int64_t kNow = 20000 * kDay;

// Files differ by inode alone unless a test changes more. The default modification time lies a day
// before kNow, which is old enough for a result stored with a check time of kNow to be found
// again.
FileKey keyOf(std::uint64_t inode, std::int64_t mtime = kNow - kDay)
{
    FileKey key;
    key.device = 2049;
    key.inode = inode;
    key.size = 48900;
    key.mtimeNs = mtime;
    key.ctimeNs = mtime + 5;
    return key;
}

// Frame and time are derived from the byte by integer division: byte 4000 gives frame 9 and 250
// ms. The detail and the remaining counters keep their defaults.
Problem problem(ProblemKind kind, std::int64_t byte)
{
    Problem p;
    p.kind = kind;
    p.byte = byte;
    p.bytes = 418;
    p.frame = byte / 418;
    p.timeMs = byte / 16;
    return p;
}

// Builds a result with a decoded header and stream facts. Damage is worked out from the problems
// rather than passed in, so a result cannot contradict its own list.
CheckResult soundResult(bool deep, std::vector<Problem> problems = {})
{
    CheckResult r;
    r.walk.code = 1;
    r.walk.headerDecoded = true;
    r.walk.version = 1;
    r.walk.layer = 3;
    r.walk.bitrateIndex = 9;
    r.walk.sampleRateIndex = 0;
    r.deep = deep;
    StreamFacts facts;
    facts.frames = 115;
    facts.durationMs = 3004;
    r.diagnosis.stream = facts;
    r.diagnosis.problems = std::move(problems);
    // Reads the list from its new place: the parameter was moved from just above, and looping over
    // it could leave damage false.
    for (const Problem& p : r.diagnosis.problems)
        r.diagnosis.damage = r.diagnosis.damage || isDamage(p);
    return r;
}

// The ASSERT checks end only this helper, not the calling test. They guard what follows: without
// the first, an empty optional would be dereferenced, and without the second, the loop could index
// past the end of the shorter list.
void expectSame(const CheckResult& a, const CheckResult& b)
{
    EXPECT_EQ(a.walk, b.walk);
    EXPECT_EQ(a.deep, b.deep);
    EXPECT_EQ(a.diagnosis.damage, b.diagnosis.damage);
    ASSERT_EQ(a.diagnosis.stream.has_value(), b.diagnosis.stream.has_value());
    if (a.diagnosis.stream) {
        const StreamFacts& x = *a.diagnosis.stream;
        const StreamFacts& y = *b.diagnosis.stream;
        EXPECT_EQ(std::tie(x.mpeg1, x.layer, x.sampleRate, x.channels, x.bitrateKbps, x.vbr, x.frames, x.durationMs),
                  std::tie(y.mpeg1, y.layer, y.sampleRate, y.channels, y.bitrateKbps, y.vbr, y.frames, y.durationMs));
    }
    ASSERT_EQ(a.diagnosis.problems.size(), b.diagnosis.problems.size());
    for (std::size_t i = 0; i < a.diagnosis.problems.size(); ++i) {
        const Problem& x = a.diagnosis.problems[i];
        const Problem& y = b.diagnosis.problems[i];
        EXPECT_EQ(std::tie(x.kind, x.detail, x.timeMs, x.byte, x.frame, x.bytes, x.frames, x.first, x.second),
                  std::tie(y.kind, y.detail, y.timeMs, y.byte, y.frame, y.bytes, y.frames, y.first, y.second))
            << "problem " << i;
    }
}

class ResultsCacheTest : public ::testing::Test {
protected:
    // The time is copied into the clock, so it stands still for the whole life of a cache; a later
    // run is a new cache with a later time. The folder is nested two levels deep and does not
    // exist at first, so the cache has to create it.
    ResultsCache::Options options(std::int64_t now = kNow) const
    {
        ResultsCache::Options o;
        o.folder = dir.file("cache/trackmend");
        o.busyTimeoutMs = 100;
        o.clock = [now] { return now; };
        return o;
    }
    // Must match the file name the cache uses inside options().folder, because tests damage, lock
    // and measure this file and expect its path in the notices.
    std::string database() const { return dir.file("cache/trackmend/results.sqlite"); }

    TempDir dir;
};

}  // namespace

TEST_F(ResultsCacheTest, KeptResultsComeBackAsStored)
{
    // Every kind and detail, places unknown (-1) and large, a stream and none.
    std::vector<Problem> problems;
    // Runs over the numeric values of the kinds, so it relies on MoreProblems being the last one.
    // The bytes start at 1048576 for k = 0 and double each time; the shift is done in 64 bits
    // because an int would overflow from k = 11 on.
    for (int k = 0; k <= static_cast<int>(ProblemKind::MoreProblems); ++k) {
        Problem p = problem(static_cast<ProblemKind>(k), std::int64_t{1} << (20 + k));
        // Wraps round after the last detail, so kinds and details are paired by position and not
        // by meaning. All details are covered only while there are at least as many kinds as
        // details.
        p.detail = static_cast<ProblemDetail>(k % (static_cast<int>(ProblemDetail::VbrBytes) + 1));
        p.frames = k + 1;
        // Negative from k = 1 on, so an encoding that loses the sign shows up. The next value
        // needs more than 32 bits and would come back as 0 if it were narrowed.
        p.first = -k;
        p.second = std::int64_t{1} << 40;
        if (k % 3 == 0)
            p.timeMs = p.frame = Problem::kNone;
        problems.push_back(p);
    }
    CheckResult deep = soundResult(true, problems);
    // This result and the next have no stream facts and no problems, which covers the encoding of
    // the absent optional. Their negative codes must survive as well.
    CheckResult unknown;
    unknown.walk.code = -2;
    unknown.walk.version = 0;
    CheckResult noHeader;
    noHeader.walk.code = -3;

    {
        ResultsCache cache(options());
        ASSERT_TRUE(cache.usable()) << cache.takeNotice();
        // No flush follows these stores, so closing the cache at the end of the block has to write
        // what is still pending.
        cache.store(keyOf(1), deep, kNow);
        cache.store(keyOf(2), unknown, kNow);
        cache.store(keyOf(3), noHeader, kNow);
    }
    // Kept across a close, as another run finds them.
    ResultsCache cache(options());
    // Asked for as thorough, since the list holds kinds such as BadFrame that keep a thorough
    // entry from answering a plain lookup.
    auto one = cache.lookup(keyOf(1), true);
    auto two = cache.lookup(keyOf(2), false);
    auto three = cache.lookup(keyOf(3), false);
    ASSERT_TRUE(one && two && three);
    expectSame(*one, deep);
    expectSame(*two, unknown);
    expectSame(*three, noHeader);
    EXPECT_EQ(cache.takeNotice(), "");
}

TEST_F(ResultsCacheTest, AnEntryIsUsedOnlyForTheSameKey)
{
    const FileKey kept = keyOf(7);
    struct Case {
        const char* name;
        void (*change)(FileKey&);
    };
    // Each case moves one field by one, the smallest possible difference, so a field left out of
    // the comparison fails under its own name.
    const Case cases[] = {
        {"size", [](FileKey& k) { k.size += 1; }},
        {"modification time", [](FileKey& k) { k.mtimeNs += 1; }},
        {"change time", [](FileKey& k) { k.ctimeNs += 1; }},
        {"inode", [](FileKey& k) { k.inode += 1; }},
        {"device", [](FileKey& k) { k.device += 1; }},
    };
    ResultsCache cache(options());
    cache.store(kept, soundResult(false), kNow);
    cache.flush();   // what a lookup sees
    EXPECT_TRUE(cache.lookup(kept, false));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileKey other = kept;
        c.change(other);
        EXPECT_FALSE(cache.lookup(other, false));
    }
    // A new result for the file replaces the old one.
    FileKey changed = kept;
    // Device and inode stay the same, so this is the same file with new contents. The old key must
    // miss afterwards: the new entry takes the old one's place instead of standing beside it.
    changed.size = 100;
    cache.store(changed, soundResult(false, {problem(ProblemKind::Truncated, 99)}), kNow);
    cache.flush();
    EXPECT_FALSE(cache.lookup(kept, false));
    ASSERT_TRUE(cache.lookup(changed, false));
    EXPECT_EQ(cache.lookup(changed, false)->diagnosis.problems.size(), 1u);
}

TEST_F(ResultsCacheTest, AnEntryOfAFileModifiedCloseToItsCheckIsNotTrusted)
{
    // The modification time against the moment the check began: within the coarsest tick
    // of a file system, a change right after the check would leave the key as it was.
    struct Case {
        std::int64_t mtimeBeforeCheck;
        bool trusted;
    };
    const Case cases[] = {
        {-kSecond, false},                  // within the tick
        {0, false},                         // the same moment
        {kSecond, false},                   // after it (a clock set back)
        {-kTimestampSlackNs, false},
        {-kTimestampSlackNs - 1, true},
        {-kDay, true},
    };
    ResultsCache cache(options());
    // Each case gets its own inode, so a lookup that should miss cannot find the entry of an
    // earlier case.
    std::uint64_t inode = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mtimeBeforeCheck);
        const FileKey key = keyOf(++inode, kNow + c.mtimeBeforeCheck);
        // The rule is tested by itself first and then through the cache, where a key that fails it
        // must leave nothing to be found.
        EXPECT_EQ(keyVerifiedAt(key, kNow), c.trusted);
        cache.store(key, soundResult(false), kNow);
        cache.flush();
        EXPECT_EQ(cache.lookup(key, false).has_value(), c.trusted);
    }
}

TEST_F(ResultsCacheTest, APlainCheckTakesAThoroughEntryOnlyWhereItIsTheSame)
{
    // Problems that only the thorough check finds make its entry differ from what a plain check
    // would report, so a plain lookup must miss. A list cut short is refused too, as the part left
    // out might hold such a problem.
    struct Case {
        const char* name;
        std::vector<Problem> problems;
        bool plainTakesIt;
    };
    Problem more;
    more.kind = ProblemKind::MoreProblems;
    more.first = 12;
    const Case cases[] = {
        {"no problems", {}, true},
        {"problems the walk's tracker finds", {problem(ProblemKind::LeadingJunk, 0), problem(ProblemKind::LostSync, 4000)}, true},
        {"a CRC mismatch", {problem(ProblemKind::CrcMismatch, 418)}, false},
        {"a bad frame", {problem(ProblemKind::BadFrame, 418)}, false},
        {"missing main data", {problem(ProblemKind::MissingMainData, 418)}, false},
        {"the encoder tag's CRC", {problem(ProblemKind::LameTagCrcMismatch, 0)}, false},
        {"the music CRC", {problem(ProblemKind::MusicCrcMismatch, 0)}, false},
        {"problems left out", {problem(ProblemKind::LostSync, 4000), more}, false},
    };
    ResultsCache cache(options());
    std::uint64_t inode = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileKey key = keyOf(++inode);
        cache.store(key, soundResult(true, c.problems), kNow);
        cache.flush();
        // Shows that the entry is there, so a miss in the plain lookup below is a decision about
        // its problems and not a failed store.
        EXPECT_TRUE(cache.lookup(key, true));
        const auto plain = cache.lookup(key, false);
        ASSERT_EQ(plain.has_value(), c.plainTakesIt);
        if (plain) {
            // The entry was stored as thorough, but it must come back marked as plain, the depth
            // that was asked for.
            EXPECT_FALSE(plain->deep);
            EXPECT_EQ(plain->diagnosis.problems.size(), c.problems.size());
        }
    }
    // A thorough check never takes a plain entry; a plain entry beside a thorough one wins.
    const FileKey key = keyOf(300);
    cache.store(key, soundResult(false, {problem(ProblemKind::TrailingJunk, 1)}), kNow);
    cache.flush();
    EXPECT_FALSE(cache.lookup(key, true));
    // Storing the thorough result must not replace the plain one. The number of problems tells
    // which entry answered: two for the thorough, one for the plain.
    cache.store(key, soundResult(true, {problem(ProblemKind::TrailingJunk, 1), problem(ProblemKind::BadFrame, 5)}), kNow);
    cache.flush();
    ASSERT_TRUE(cache.lookup(key, true));
    EXPECT_EQ(cache.lookup(key, true)->diagnosis.problems.size(), 2u);
    ASSERT_TRUE(cache.lookup(key, false));
    EXPECT_EQ(cache.lookup(key, false)->diagnosis.problems.size(), 1u);
}

TEST(ResultsCacheValue, BytesThatAreNoValueAreRefused)
{
    // Works on the bytes alone, with no database. The decoder is given the exact length and has to
    // use all of it, so every shorter prefix and even one extra zero byte must be refused.
    const std::vector<unsigned char> good = encodeCheckResult(soundResult(true, {problem(ProblemKind::LostSync, 99)}));
    ASSERT_TRUE(decodeCheckResult(good.data(), good.size()));
    // Every part of it, and more than it.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(decodeCheckResult(good.data(), n)) << n;
    std::vector<unsigned char> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(decodeCheckResult(longer.data(), longer.size()));
    // Another format, a kind past the last.
    std::vector<unsigned char> other = good;
    // The first byte marks the format, so a value written in another format is refused even though
    // the rest of it is unchanged.
    other[0] = 2;
    EXPECT_FALSE(decodeCheckResult(other.data(), other.size()));
    CheckResult odd = soundResult(false, {problem(ProblemKind::LostSync, 1)});
    // The encoder writes the kind as it is given; the range check is the decoder's. A kind added
    // after MoreProblems would make this value valid, so the last kind must be updated here and in
    // the loop of the first test.
    odd.diagnosis.problems[0].kind = static_cast<ProblemKind>(static_cast<int>(ProblemKind::MoreProblems) + 1);
    const std::vector<unsigned char> oddBytes = encodeCheckResult(odd);
    EXPECT_FALSE(decodeCheckResult(oddBytes.data(), oddBytes.size()));
}

TEST_F(ResultsCacheTest, ADamagedDatabaseIsPutAsideAndMadeAnew)
{
    // No cache has run yet, so the folder must be made by hand before the file can be written.
    std::filesystem::create_directories(dir.file("cache/trackmend"));
    // These bytes do not start with SQLite's header, so the damage can be recognised on opening,
    // before any entry is asked for.
    writeFile(database(), std::vector<unsigned char>(8192, 0x5A));
    {
        ResultsCache cache(options());
        EXPECT_TRUE(cache.usable());
        EXPECT_EQ(cache.takeNotice(), formatText(63403, database(), database() + ".damaged"));
        EXPECT_EQ(cache.takeNotice(), "");   // once
        // Written when the block closes. The second cache then finds it without a notice, which
        // shows that the fresh database is sound and stays in use.
        cache.store(keyOf(1), soundResult(false), kNow);
    }
    // The damaged file is moved and not deleted, with its bytes unchanged.
    EXPECT_EQ(readFile(database() + ".damaged"), std::vector<unsigned char>(8192, 0x5A));
    ResultsCache again(options());
    EXPECT_TRUE(again.lookup(keyOf(1), false));
    EXPECT_EQ(again.takeNotice(), "");
}

TEST_F(ResultsCacheTest, DamageMetWhileLookingUpIsPutAsideOnce)
{
    {
        ResultsCache cache(options());
        // Enough entries to spread the table over many pages; the size check below makes sure
        // there is something to overwrite past the first page.
        for (std::uint64_t i = 0; i < 3000; ++i)
            cache.store(keyOf(i), soundResult(false, {problem(ProblemKind::LostSync, 7)}), kNow);
    }
    // The table's pages overwritten, the file's first page (its header and schema) kept.
    std::vector<unsigned char> bytes = readFile(database());
    ASSERT_GT(bytes.size(), 16384u);
    // Starts after the first 4096 bytes. With header and schema intact the database still opens,
    // so the damage comes to light only when a lookup reads the table.
    for (std::size_t i = 4096; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    writeFile(database(), bytes);

    ResultsCache cache(options());
    // Makes 300 lookups. The first to meet the damage puts the file aside and the others ask the
    // new, empty database, so none finds anything and there is one notice, not one per lookup.
    int found = 0;
    for (std::uint64_t i = 0; i < 3000; i += 10)
        found += cache.lookup(keyOf(i), false) ? 1 : 0;
    EXPECT_EQ(found, 0);
    EXPECT_EQ(cache.takeNotice(), formatText(63403, database(), database() + ".damaged"));
    EXPECT_TRUE(cache.usable());
    // The same cache object goes on with the new database; it does not have to be reopened.
    cache.store(keyOf(5000), soundResult(false), kNow);
    cache.flush();
    EXPECT_TRUE(cache.lookup(keyOf(5000), false));
    EXPECT_EQ(cache.takeNotice(), "");
}

TEST_F(ResultsCacheTest, ALockedDatabaseCostsOneNoticeAndNothingElse)
{
    { ResultsCache made(options()); }
    // A bare SQLite connection plays the other program. The cache above has already created the
    // database, so the ones below do not have to write in order to open it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &other), SQLITE_OK);
    // Another program's writer: lookups go on, the writes of this run are given up.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        ResultsCache cache(options());
        EXPECT_TRUE(cache.usable());
        EXPECT_FALSE(cache.lookup(keyOf(1), false));
        // The store itself reports nothing. The flush meets the lock, and when the short busy
        // timeout has passed the cache turns itself off for the rest of its life.
        cache.store(keyOf(1), soundResult(false), kNow);
        cache.flush();
        EXPECT_FALSE(cache.usable());
        EXPECT_EQ(cache.takeNotice(), formatText(63402, database()));
        // With the cache off, further stores and flushes do nothing and add no second notice.
        cache.store(keyOf(2), soundResult(false), kNow);
        cache.flush();
        EXPECT_EQ(cache.takeNotice(), "");
    }
    // The first transaction has to end here, because SQLite does not allow a BEGIN inside another
    // transaction.
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    // Held whole (exclusive locking): not even read.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        ResultsCache cache(options());
        EXPECT_FALSE(cache.lookup(keyOf(1), false));
        EXPECT_FALSE(cache.usable());
        EXPECT_EQ(cache.takeNotice(), formatText(63402, database()));
    }
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    // In exclusive locking mode a COMMIT does not release the file lock; closing the connection
    // does. Without this the last cache below would still be locked out.
    sqlite3_close(other);
    // Nothing of it stays: the next run uses the cache.
    ResultsCache cache(options());
    cache.store(keyOf(3), soundResult(false), kNow);
    cache.flush();
    EXPECT_TRUE(cache.lookup(keyOf(3), false));
    EXPECT_EQ(cache.takeNotice(), "");
}

TEST_F(ResultsCacheTest, AFolderOfNetworkFileSystemOrOneThatCannotBeMadeIsNotUsed)
{
    // Pairs a file system's magic number with whether it must be treated as a network one.
    const std::pair<std::int64_t, bool> magics[] = {
        {0x6969, true}, {0xFF534D42, true}, {0xFE534D42, true}, {0x517B, true}, {0x01021997, true},
        {0xEF53, false}, {0x01021994, false}, {0x9123683E, false}, {0x58465342, false},
    };
    for (const auto& [magic, network] : magics)
        EXPECT_EQ(isNetworkFileSystem(magic), network) << std::hex << magic;

    ResultsCache::Options nfs = options();
    // Takes the place of the type found for the temporary folder, so the refusal can be tested on
    // a local disk.
    nfs.fileSystemMagic = 0x6969;
    {
        ResultsCache cache(nfs);
        EXPECT_FALSE(cache.usable());
        EXPECT_EQ(cache.takeNotice(), formatText(63401, database()));
        // Both calls must be harmless on a cache that is off. The file must not exist afterwards
        // either, so the refusal comes before the database is opened.
        cache.store(keyOf(1), soundResult(false), kNow);
        EXPECT_FALSE(cache.lookup(keyOf(1), false));
    }
    EXPECT_FALSE(std::filesystem::exists(database()));

    // A plain file stands where a parent folder is needed, so creating the folder fails with
    // ENOTDIR, and the system's text for that error ends up in the notice.
    writeFile(dir.file("file"), {1, 2, 3});
    ResultsCache::Options blocked = options();
    blocked.folder = dir.file("file/trackmend");
    ResultsCache cache(blocked);
    EXPECT_FALSE(cache.usable());
    EXPECT_EQ(cache.takeNotice(), formatText(63400, dir.file("file/trackmend/results.sqlite"), systemErrorText(ENOTDIR)));
}

TEST_F(ResultsCacheTest, EntriesNotSeenForLongAndTheOldestBeyondTheBoundAreDropped)
{
    {
        // The limit counts from when an entry was last seen, not from when it was stored. Ages of
        // 60 days survive here and ages of 91 days do not.
        ResultsCache cache(options());
        for (std::uint64_t i = 0; i < 10; ++i)
            cache.store(keyOf(i), soundResult(false), kNow);
    }
    {
        // Seen again 60 days later: kept from then on.
        ResultsCache cache(options(kNow + 60 * kDay));
        EXPECT_TRUE(cache.lookup(keyOf(0), false));
    }
    {
        ResultsCache cache(options(kNow + 91 * kDay));
        // This lookup also renews the entry, so key 1 survives the pruning that follows while keys
        // 2 to 9, just as old but not asked for, are dropped.
        EXPECT_TRUE(cache.lookup(keyOf(1), false));   // pruning comes at the end of a run
        cache.store(keyOf(50), soundResult(false), kNow + 91 * kDay);
    }
    {
        ResultsCache cache(options(kNow + 92 * kDay));
        // Key 0 was last seen on day 60 and is 32 days old by now; without that lookup it would
        // have gone along with keys 2 to 9.
        EXPECT_TRUE(cache.lookup(keyOf(0), false));
        EXPECT_TRUE(cache.lookup(keyOf(1), false));
        for (std::uint64_t i = 2; i < 10; ++i)
            EXPECT_FALSE(cache.lookup(keyOf(i), false)) << i;
        EXPECT_TRUE(cache.lookup(keyOf(50), false));
    }

    // Beyond the bound the ones seen longest ago go first, down to below the bound.
    ResultsCache::Options small = options(kNow + 100 * kDay);
    // 262144 bytes, far less than 3000 entries of 40 problems each take up.
    small.maxBytes = 256 << 10;
    const std::vector<Problem> many(40, problem(ProblemKind::LostSync, 1));
    {
        ResultsCache cache(small);
        // Check times rise by one nanosecond per entry, which makes key 1000 the oldest and key
        // 3999 the newest.
        for (std::uint64_t i = 1000; i < 4000; ++i)
            cache.store(keyOf(i), soundResult(false, many), kNow + 100 * kDay + static_cast<std::int64_t>(i));
    }
    // A later run that is opened and closed with no lookups, so that only its pruning acts on the
    // file.
    small.clock = [] { return kNow + 101 * kDay; };
    { ResultsCache cache(small); }
    // Measures the file and not the rows. Deleting rows in SQLite only frees pages inside the
    // file, so the space must also be given back for this to hold.
    EXPECT_LE(std::filesystem::file_size(database()), static_cast<std::uintmax_t>(small.maxBytes));
    ResultsCache cache(small);
    EXPECT_FALSE(cache.lookup(keyOf(1000), false));
    EXPECT_TRUE(cache.lookup(keyOf(3999), false));
}

TEST_F(ResultsCacheTest, ThreadsAndAnotherProcessShareTheCache)
{
    // The run's workers on one cache, and a second connection (another run) writing beside it.
    ResultsCache cache(options());
    ResultsCache other(options());
    std::atomic<int> misses{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // threads run. The counter and both caches are shared by reference.
        workers.emplace_back([&, t] {
            // Threads 2 and 5 write through the second connection, the other four through the
            // first.
            ResultsCache& mine = t % 3 == 2 ? other : cache;
            for (std::uint64_t i = 0; i < 400; ++i) {
                // Each thread has its own range of keys, thread 3 for example 3000 to 3399. No key
                // is stored before its lookup, so all 2400 lookups must miss whatever the timing.
                const FileKey key = keyOf(static_cast<std::uint64_t>(t) * 1000 + i);
                if (!mine.lookup(key, false))
                    ++misses;
                mine.store(key, soundResult(false, {problem(ProblemKind::LostSync, static_cast<std::int64_t>(i))}), kNow);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    // Both caches must be flushed before the reads below, which go through the first one but also
    // ask for what threads 2 and 5 wrote through the second.
    cache.flush();
    other.flush();
    EXPECT_EQ(misses.load(), 6 * 400);
    for (int t = 0; t < 6; ++t)
        for (std::uint64_t i = 0; i < 400; i += 37) {
            auto found = cache.lookup(keyOf(static_cast<std::uint64_t>(t) * 1000 + i), false);
            ASSERT_TRUE(found) << t << " " << i;
            // The byte was set to the entry's index, so a value that ended up under another
            // index's key is noticed. Eleven entries per thread are sampled.
            EXPECT_EQ(found->diagnosis.problems.at(0).byte, static_cast<std::int64_t>(i));
        }
    // A write given up because the other connection held the lock too long would leave a notice
    // here.
    EXPECT_EQ(cache.takeNotice(), "");
    EXPECT_EQ(other.takeNotice(), "");
}

TEST(ResultsCacheKey, FollowsTheFile)
{
    TempDir dir;
    writeFile(dir.file("a.mp3"), {1, 2, 3});
    const auto first = fileKeyOf(dir.file("a.mp3"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 3);
    EXPECT_EQ(fileKeyOf(dir.file("a.mp3")), first);
    // The size changes along with the contents, so the keys differ even if both writes fall within
    // one tick of the file system's clock.
    writeFile(dir.file("a.mp3"), {1, 2, 3, 4});
    EXPECT_NE(fileKeyOf(dir.file("a.mp3")), first);
    // A folder has no key, and neither does a missing file; callers have to test the optional
    // before using it.
    EXPECT_FALSE(fileKeyOf(dir.path()));
    EXPECT_FALSE(fileKeyOf(dir.file("missing.mp3")));
}

namespace {

// Streams made in code, the same on every machine: the formats and the damages the walk,
// the tracker and the thorough check tell apart.
std::vector<std::vector<unsigned char>> revisionCorpus()
{
    // A small generator written out here gives the same bytes on every platform, with the unsigned
    // seed wrapping at 32 bits. Its state runs on through the whole corpus, so one call more or
    // less changes all later random bytes and with them the recorded digest.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<unsigned char>(seed >> 16);
    };
    const FrameSpec specs[] = {
        FrameSpec{},                     // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
        FrameSpec{1, 2, 9, 1, 0, 0},     // Layer II, 48 kHz, stereo
        FrameSpec{1, 1, 5, 0, 0, 3},     // Layer I, mono
        FrameSpec{0, 3, 8, 0, 0, 1},     // MPEG-2 LSF Layer III
        FrameSpec{1, 3, 9, 2, 1, 3},     // 32 kHz, padded, mono
    };
    std::vector<std::vector<unsigned char>> streams;
    // Makes eight streams for each of the five formats; with the two at the end that gives 42.
    // Their order counts, as the digest is taken over them in sequence.
    for (const FrameSpec& spec : specs) {
        const std::vector<unsigned char> clean = frames(spec, 40);
        std::vector<unsigned char> noisy = clean;
        const std::size_t length = static_cast<std::size_t>(frameLength(spec));
        // The first four bytes of each frame, its header, are kept and the rest becomes noise. The
        // frames can still be followed from one to the next while their contents are nonsense.
        for (std::size_t at = 0; at < noisy.size(); ++at)
            if (at % length >= 4)
                noisy[at] = next();
        streams.push_back(clean);
        streams.push_back(noisy);
        std::vector<unsigned char> junk(333);
        for (auto& b : junk)
            b = next();
        std::vector<unsigned char> led = junk;
        append(led, clean);
        streams.push_back(led);
        std::vector<unsigned char> trailed = clean;
        append(trailed, junk);
        streams.push_back(trailed);
        std::vector<unsigned char> cut = clean;
        // The last frame loses half its length, so the stream ends in the middle of it.
        cut.resize(cut.size() - length / 2);
        streams.push_back(cut);
        std::vector<unsigned char> holed = clean;
        // Cuts from three bytes into the eighth frame up to the start of the tenth, leaving a
        // broken header directly before a good frame.
        holed.erase(holed.begin() + static_cast<std::ptrdiff_t>(length * 7 + 3),
                    holed.begin() + static_cast<std::ptrdiff_t>(length * 9));
        streams.push_back(holed);
        std::vector<unsigned char> joined = clean;
        // The loop variable refers into the array, so the subtraction gives its index. The next
        // format is joined on, and the last one wraps round to the first; the 5 must follow the
        // number of specs.
        append(joined, frames(specs[(&spec - specs + 1) % 5], 20));
        streams.push_back(joined);
        // An ID3v2 header of 10 bytes announcing 20 more, hence the resize to 30. At the other
        // end, the three letters and 125 spaces make up the 128 bytes of an ID3v1 tag.
        std::vector<unsigned char> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
        tagged.resize(30, 0);
        append(tagged, noisy);
        tagged.insert(tagged.end(), {'T', 'A', 'G'});
        tagged.resize(tagged.size() + 125, ' ');
        streams.push_back(tagged);
    }
    // Two extremes without a frame: no bytes at all, and bytes that look like the start of a sync
    // everywhere.
    streams.push_back({});
    streams.push_back(std::vector<unsigned char>(5000, 0xFF));
    return streams;
}

}  // namespace

TEST(ResultsCacheRevision, RaisedWithEveryChangeOfTheCheck)
{
    // The check's results over a fixed corpus, plain and thorough, as the cache keeps them.
    // A change here means that entries kept before it no longer hold: raise kCheckRevision
    // (check/ResultsCache.h) and put the new digest beside it below.
    const std::pair<std::int64_t, const char*> digests[] = {
        {1, "3467ae9e22b989d5f35930a8e0aa83339ef23ab244eb98fdb223ce39bb465388"},
    };
    TempDir dir;
    Sha256 sha;
    int n = 0;
    for (const auto& bytes : revisionCorpus()) {
        const std::string path = dir.file("s" + std::to_string(n++) + ".mp3");
        writeFile(path, bytes);
        // Plain comes before thorough for each stream, and that order is part of the digest.
        for (const bool deep : {false, true}) {
            // Calls the check directly without a cache, so the digest reflects what the code does
            // now and not a kept entry.
            const AnalysisOutcome outcome = AnalyzeFile(path, nullptr, false, deep);
            CheckResult result{outcome.walk, outcome.diagnosis, deep};
            // The digest covers the encoded bytes, so a change to the encoding alters it just as a
            // change to the check does.
            const std::vector<unsigned char> value = encodeCheckResult(result);
            sha.add(value.data(), value.size());
        }
    }
    const std::string digest = Sha256::hex(sha.finish());
    const auto* recorded = std::find_if(std::begin(digests), std::end(digests),
                                        [](const auto& d) { return d.first == kCheckRevision; });
    // Stops before the end pointer is dereferenced. The message carries the computed digest, so
    // the entry for a new revision can be copied from the failed run.
    ASSERT_NE(recorded, std::end(digests)) << "no digest for revision " << kCheckRevision << "; it is " << digest;
    EXPECT_EQ(digest, recorded->second) << "the check's results changed: raise kCheckRevision and record " << digest;
}
