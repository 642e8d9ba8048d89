/*
 * Remembers the results of file checks in an SQLite database, so that a file whose size and times
 * have not moved need not be checked again. fileKeyOf makes the key, lookup searches the database
 * by it, and store queues a new result in m_pending, which flushLocked writes out in one
 * transaction. The destructor flushes, prunes and closes. m_mutex guards the connection, its
 * statements, the queue and the notice. A database error passed to check ends the use of the cache
 * or, for a damaged file, puts that file aside and starts an empty one.
 */
#include "check/ResultsCache.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/FileOps.h"
#include "platform/StringTable.h"

namespace trackmend {

namespace {

// The layout of the tables; a database of another layout is emptied and made anew.
constexpr std::int64_t kSchemaVersion = 1;
// The first byte of every stored value.
constexpr unsigned char kValueFormat = 1;
constexpr std::int64_t kNsPerDay = 86'400'000'000'000;
// Pending writes go to the database in one transaction once there are this many.
constexpr std::size_t kWriteBatch = 512;
// Lookups share one read transaction (its locks taken once) for at most this many.
constexpr int kReadBatch = 1024;

// The primary key gives a file at most two rows, one plain and one deep, so a changed file
// overwrites its old result instead of adding to it. The index serves the deletion by age in
// pruneLocked. The insert statement binds by position, so the order of the columns here and there
// must stay the same.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS results("
    " device INTEGER NOT NULL, inode INTEGER NOT NULL, deep INTEGER NOT NULL,"
    " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
    " revision INTEGER NOT NULL, checked_ns INTEGER NOT NULL, seen_day INTEGER NOT NULL,"
    " value BLOB NOT NULL,"
    " PRIMARY KEY(device, inode, deep)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS results_by_seen ON results(seen_day);";

// The wall clock is needed, not a monotonic one, because its values are compared with the
// modification times of files and turned into calendar days.
std::int64_t systemNowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Values as zig-zag varints: small numbers in a byte or two, -1 (a place not known) in one.
class Writer {
public:
    void byte(unsigned value) { m_bytes.push_back(static_cast<unsigned char>(value)); }
    void number(std::int64_t value)
    {
        // Zig-zag moves the sign to the lowest bit: -1 becomes 1 and is stored as 01, while 300
        // becomes 600 and is stored as D8 04. The shift is done unsigned so that large negative
        // numbers do not overflow.
        std::uint64_t v = (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
        while (v >= 0x80) {
            // The low seven bits go first; the top bit says that another byte follows.
            m_bytes.push_back(static_cast<unsigned char>(v | 0x80));
            v >>= 7;
        }
        m_bytes.push_back(static_cast<unsigned char>(v));
    }
    std::vector<unsigned char> take() { return std::move(m_bytes); }

private:
    std::vector<unsigned char> m_bytes;
};

// Takes back what Writer wrote, in the same order. A read past the end returns false and moves
// nothing further, so decodeCheckResult can chain its reads and stop at the first failure.
class Reader {
public:
    Reader(const unsigned char* data, std::size_t size) : m_at(data), m_end(data + size) {}
    bool byte(unsigned& value)
    {
        if (m_at == m_end)
            return false;
        value = *m_at++;
        return true;
    }
    bool number(std::int64_t& value)
    {
        std::uint64_t v = 0;
        // Ten bytes of seven bits cover 64 bits; a number that still asks for more after the tenth
        // is refused, which also keeps the shift below the width of the type.
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_at == m_end)
                return false;
            const unsigned char b = *m_at++;
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                // Undoes the zig-zag: D8 04 gives 88 + 4 * 128 = 600, whose lowest bit is 0, so
                // the value is 300; a stored 1 gives 0 ^ -1 = -1.
                value = static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
                return true;
            }
        }
        return false;
    }
    bool atEnd() const { return m_at == m_end; }

private:
    const unsigned char* m_at;
    const unsigned char* m_end;
};

bool isDeepOnly(ProblemKind kind)
{
    switch (kind) {
    case ProblemKind::CrcMismatch:
    case ProblemKind::BadFrame:
    case ProblemKind::MissingMainData:
    case ProblemKind::LameTagCrcMismatch:
    case ProblemKind::MusicCrcMismatch:
        return true;
    default:
        return false;
    }
}

// mkdir -p with the folders private, as the cache folder's rules ask.
int makeFolders(const std::string& folder)
{
    // Starts at 1 so that the leading slash is not taken for a folder of its own: "/a/b" tries
    // "/a", then "/a/b". Folders that exist already keep their mode.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    // EEXIST was accepted above for anything of that name, a plain file included, so the last part
    // is looked at once more.
    return pathKind(folder) == PathKind::Directory ? 0 : ENOTDIR;
}

}  // namespace

// Follows symbolic links, so a link and its target share one key. Anything but a regular file, or
// a path that cannot be read, has no key.
std::optional<FileKey> fileKeyOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    FileKey key;
    key.device = static_cast<std::uint64_t>(st.st_dev);
    key.inode = static_cast<std::uint64_t>(st.st_ino);
    key.size = static_cast<std::int64_t>(st.st_size);
    key.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // The change time also moves when a program sets the modification time back after writing, a
    // change that size and modification time alone could miss.
    key.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return key;
}

// Tells whether a deep result can answer a plain lookup: no problem in it may be of a kind that
// isDeepOnly names. A MoreProblems entry rules it out as well.
bool plainDiagnosisEqualsDeep(const Diagnosis& deep)
{
    return std::none_of(deep.problems.begin(), deep.problems.end(), [](const Problem& p) {
        return isDeepOnly(p.kind) || p.kind == ProblemKind::MoreProblems;
    });
}

bool keyVerifiedAt(const FileKey& key, std::int64_t checkedAtNs)
{
    // A file written about the time of its check could be written again without its time stamp
    // moving, and the old result would then pass for the new content. The modification time must
    // therefore lie more than the slack before the check; exactly the slack is not enough.
    return key.mtimeNs < checkedAtNs - kTimestampSlackNs;
}

// The order of the fields is the format, and decodeCheckResult must read the same order.
// Enumerators are stored by number, so renumbering them changes what stored rows mean unless
// kValueFormat or kCheckRevision changes too. The result is never empty, as the format byte comes
// first; flushLocked relies on that to tell a result from a mere touch.
std::vector<unsigned char> encodeCheckResult(const CheckResult& result)
{
    Writer w;
    w.byte(kValueFormat);
    w.number(result.walk.code);
    w.number(result.walk.inputError);
    w.byte(result.walk.headerDecoded ? 1 : 0);
    w.byte(result.walk.version);
    w.byte(result.walk.layer);
    w.byte(result.walk.bitrateIndex);
    w.byte(result.walk.sampleRateIndex);
    w.byte(result.deep ? 1 : 0);
    const Diagnosis& d = result.diagnosis;
    w.byte(d.damage ? 1 : 0);
    // This flag decides whether the block of stream facts follows; the reader skips the block on
    // 0.
    w.byte(d.stream ? 1 : 0);
    if (d.stream) {
        w.byte(d.stream->mpeg1 ? 1 : 0);
        w.number(d.stream->layer);
        w.number(d.stream->sampleRate);
        w.number(d.stream->channels);
        w.number(d.stream->bitrateKbps);
        w.byte(d.stream->vbr ? 1 : 0);
        w.number(d.stream->frames);
        w.number(d.stream->durationMs);
    }
    w.number(static_cast<std::int64_t>(d.problems.size()));
    for (const Problem& p : d.problems) {
        w.number(static_cast<std::int64_t>(p.kind));
        w.number(static_cast<std::int64_t>(p.detail));
        w.number(p.timeMs);
        w.number(p.byte);
        w.number(p.frame);
        w.number(p.bytes);
        w.number(p.frames);
        w.number(p.first);
        w.number(p.second);
    }
    return w.take();
}

// Returns nullopt for bytes that end early, carry another format, hold a value out of range or
// have something left over. lookup treats that as a miss, so a bad row costs one new check.
std::optional<CheckResult> decodeCheckResult(const unsigned char* data, std::size_t size)
{
    Reader r(data, size);
    CheckResult result;
    unsigned format = 0, decoded = 0, version = 0, layer = 0, bitrate = 0, rate = 0, deep = 0, damage = 0, stream = 0;
    std::int64_t code = 0, inputError = 0;
    if (!r.byte(format) || format != kValueFormat || !r.number(code) || !r.number(inputError) || !r.byte(decoded) ||
        !r.byte(version) || !r.byte(layer) || !r.byte(bitrate) || !r.byte(rate) || !r.byte(deep) || !r.byte(damage) ||
        !r.byte(stream))
        return std::nullopt;
    // The ranges are tested on the wide types before the casts below, which would otherwise cut a
    // large number down to one that looks valid.
    if (code < -3 || code > 1 || inputError < 0 || inputError > 4095 || decoded > 1 || version > 1 || layer > 3 ||
        bitrate > 15 || rate > 3 || deep > 1 || damage > 1 || stream > 1)
        return std::nullopt;
    result.walk.code = static_cast<int>(code);
    result.walk.inputError = static_cast<int>(inputError);
    result.walk.headerDecoded = decoded != 0;
    result.walk.version = static_cast<std::uint8_t>(version);
    result.walk.layer = static_cast<std::uint8_t>(layer);
    result.walk.bitrateIndex = static_cast<std::uint8_t>(bitrate);
    result.walk.sampleRateIndex = static_cast<std::uint8_t>(rate);
    result.deep = deep != 0;
    Diagnosis& d = result.diagnosis;
    d.damage = damage != 0;
    if (stream != 0) {
        StreamFacts facts;
        unsigned mpeg1 = 0, vbr = 0;
        std::int64_t layerNumber = 0, sampleRate = 0, channels = 0, kbps = 0;
        if (!r.byte(mpeg1) || !r.number(layerNumber) || !r.number(sampleRate) || !r.number(channels) ||
            !r.number(kbps) || !r.byte(vbr) || !r.number(facts.frames) || !r.number(facts.durationMs))
            return std::nullopt;
        if (mpeg1 > 1 || vbr > 1 || layerNumber < 1 || layerNumber > 3 || sampleRate <= 0 || sampleRate > 48000 ||
            channels < 1 || channels > 2 || kbps < 0 || kbps > 448)
            return std::nullopt;
        facts.mpeg1 = mpeg1 != 0;
        facts.layer = static_cast<int>(layerNumber);
        facts.sampleRate = static_cast<int>(sampleRate);
        facts.channels = static_cast<int>(channels);
        facts.bitrateKbps = static_cast<int>(kbps);
        facts.vbr = vbr != 0;
        d.stream = facts;
    }
    std::int64_t count = 0;
    // Bounded before the resize, so that a damaged count cannot ask for a huge amount of memory.
    if (!r.number(count) || count < 0 || count > static_cast<std::int64_t>(kMaxProblems) + 1)
        return std::nullopt;
    d.problems.resize(static_cast<std::size_t>(count));
    for (Problem& p : d.problems) {
        std::int64_t kind = 0, detail = 0;
        if (!r.number(kind) || !r.number(detail) || !r.number(p.timeMs) || !r.number(p.byte) || !r.number(p.frame) ||
            !r.number(p.bytes) || !r.number(p.frames) || !r.number(p.first) || !r.number(p.second))
            return std::nullopt;
        // The bounds name the highest enumerators accepted. One added after MoreProblems or
        // VbrBytes would be written by encodeCheckResult but refused here until the bound is
        // moved.
        if (kind < 0 || kind > static_cast<std::int64_t>(ProblemKind::MoreProblems) || detail < 0 ||
            detail > static_cast<std::int64_t>(ProblemDetail::VbrBytes))
            return std::nullopt;
        p.kind = static_cast<ProblemKind>(kind);
        p.detail = static_cast<ProblemDetail>(detail);
    }
    // Left-over bytes mean that writer and reader disagree about the layout, even if the fields
    // read so far looked plausible.
    if (!r.atEnd())
        return std::nullopt;
    return result;
}

bool isNetworkFileSystem(std::int64_t magic)
{
    // Cut to 32 bits because f_type is a signed 32-bit number on some platforms: there 0xFF534D42
    // arrives as a negative value, sign-extended, and would match no case.
    switch (static_cast<std::uint32_t>(magic)) {
    case 0x6969u:       // NFS
    case 0x517Bu:       // SMB
    case 0xFF534D42u:   // CIFS
    case 0xFE534D42u:   // SMB2
    case 0x5346414Fu:   // AFS
    case 0x6B414653u:   // kAFS
    case 0x73757245u:   // Coda
    case 0x01021997u:   // 9P
    case 0x564Cu:       // NCP
        return true;
    default:
        return false;
    }
}

std::string defaultCacheFolder()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative value is passed over, here as for HOME below, since the cache would otherwise
    // move with the working directory.
    if (xdg != nullptr && xdg[0] == '/')
        return joinPath(xdg, "trackmend");
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
        home = h;
    } else {
        passwd entry{};
        passwd* found = nullptr;
        char buffer[4096];
        // A user record too long for the buffer makes the call fail and is treated like a missing
        // one: home stays empty.
        if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    // The empty string makes openDatabase give up with a notice instead of creating a folder in
    // some odd place.
    if (home.empty())
        return std::string();
    return joinPath(joinPath(home, ".cache"), "trackmend");
}

ResultsCache::ResultsCache(Options options) : m_options(std::move(options))
{
    std::lock_guard<std::mutex> lock(m_mutex);
    openDatabase();
}

// Flushing may itself give up and close the database, so m_usable is asked again before pruning.
ResultsCache::~ResultsCache()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_usable)
        flushLocked();
    if (m_usable)
        pruneLocked();
    closeDatabase();
}

// Hands out one shared cache for as long as some caller holds it; when the last one lets go, the
// cache is flushed and closed, and a later call opens a new one. The lock is held while the cache
// is constructed, so that two threads calling at once do not open two.
std::shared_ptr<ResultsCache> ResultsCache::forRun()
{
    static std::mutex mutex;
    static std::weak_ptr<ResultsCache> shared;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto cache = shared.lock())
        return cache;
    Options options;
    options.folder = defaultCacheFolder();
    auto cache = std::make_shared<ResultsCache>(std::move(options));
    shared = cache;
    return cache;
}

std::int64_t ResultsCache::now() const
{
    return m_options.clock ? m_options.clock() : systemNowNs();
}

std::int64_t ResultsCache::today() const
{
    // Whole days since the epoch in UTC, so the day turns at midnight UTC and not at local
    // midnight.
    return now() / kNsPerDay;
}

bool ResultsCache::usable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_usable;
}

// Gives the notice out a single time, so that several users of the shared cache do not each report
// it.
std::string ResultsCache::takeNotice()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_noticeGiven || m_notice.empty())
        return std::string();
    m_noticeGiven = true;
    return m_notice;
}

// Ends the use of the cache for the rest of this object's life. The first notice is kept, as later
// errors tend to follow from the first. Queued writes are dropped, which costs new checks later
// and nothing else. The caller holds m_mutex.
void ResultsCache::giveUp(const std::string& notice)
{
    if (m_notice.empty())
        m_notice = notice;
    m_usable = false;
    m_pending.clear();
    closeDatabase();
}

// Expects m_mutex to be held. Ask m_usable, not the returned value, whether the cache works: when
// a damaged file is found, a nested call may open a new database successfully while this outer one
// still returns false.
bool ResultsCache::openDatabase()
{
    if (m_options.folder.empty()) {
        giveUp(formatText(63400, std::string("~/.cache/trackmend"), systemErrorText(ENOENT)));
        return false;
    }
    m_path = joinPath(m_options.folder, kFileName);
    if (const int error = makeFolders(m_options.folder); error != 0) {
        giveUp(formatText(63400, m_path, systemErrorText(error)));
        return false;
    }
    // If statfs fails, the magic stays 0, which is on no list, and the folder counts as local.
    std::int64_t magic = 0;
    if (m_options.fileSystemMagic) {
        magic = *m_options.fileSystemMagic;
    } else if (struct statfs fs {}; ::statfs(m_options.folder.c_str(), &fs) == 0) {
        magic = static_cast<std::int64_t>(fs.f_type);
    }
    // Asked before the database is opened, so that no file is created on a network file system,
    // where the shared memory of the write-ahead log does not work between machines.
    if (isNetworkFileSystem(magic)) {
        giveUp(formatText(63401, m_path));
        return false;
    }
    // Measured before the open, which may create the file. An empty file counts as new too.
    const std::optional<std::int64_t> before = fileSize(m_path);
    m_fresh = !before || *before == 0;
    // With NOMUTEX, SQLite does not serialize calls on this connection; holding m_mutex around
    // each use does. A handle left by a failed open is closed through giveUp.
    const int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        giveUp(formatText(63400, m_path, std::string(sqlite3_errstr(rc))));
        return false;
    }
    sqlite3_busy_timeout(m_db, m_options.busyTimeoutMs);
    // A damaged file found on the way is put aside and made anew, which opens it again.
    if (!prepareSchema())
        return false;
    m_usable = true;
    return true;
}

// Sets up the connection, the tables and the three statements. After a false from check, m_db may
// be null or already a newly made database, so the steps here return at once and do not go on with
// the old state.
bool ResultsCache::prepareSchema()
{
    // Incremental vacuum lets pruning give space back; it is set in a new file, before the
    // first table (asked of an existing one it would wait for other runs' writers).
    if (m_fresh && !check(sqlite3_exec(m_db, "PRAGMA auto_vacuum=INCREMENTAL", nullptr, nullptr, nullptr), "auto_vacuum"))
        return false;
    sqlite3_stmt* mode = nullptr;
    if (!check(sqlite3_prepare_v2(m_db, "PRAGMA journal_mode=WAL", -1, &mode, nullptr), "journal_mode"))
        return false;
    // Turning a new file to the write-ahead log takes its lock without waiting for other
    // runs that open it at the same moment: asked again until the busy timeout has passed.
    int rc = sqlite3_step(mode);
    // With a busy timeout of 50 ms this makes at most ten more attempts, 5 ms apart. The reset is
    // needed before the statement can be stepped again.
    for (int waited = 0; (rc & 0xFF) == SQLITE_BUSY && waited < m_options.busyTimeoutMs; waited += 5) {
        sqlite3_reset(mode);
        ::usleep(5000);
        rc = sqlite3_step(mode);
    }
    const bool wal = rc == SQLITE_ROW && sqlite3_column_text(mode, 0) != nullptr &&
                     std::string(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0))) == "wal";
    // Finalized before check is called, since check may close the connection the statement belongs
    // to.
    sqlite3_finalize(mode);
    if (rc != SQLITE_ROW && !check(rc, "journal_mode"))
        return false;
    if (!wal) {
        // The write-ahead log needs shared memory beside the database, which file systems
        // without working locks do not give.
        giveUp(formatText(63401, m_path));
        return false;
    }
    // With the write-ahead log, a power cut may then lose the latest commits but does not damage
    // the database. A lost result is simply checked again.
    if (!check(sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr), "synchronous"))
        return false;
    // The layout is read without a lock that writers of other runs hold; only a new database,
    // or one of another layout, is written here.
    std::int64_t schema = -1;
    sqlite3_stmt* read = nullptr;
    rc = sqlite3_prepare_v2(m_db, "SELECT value FROM meta WHERE name='schema'", -1, &read, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(read);
        if (rc == SQLITE_ROW)
            schema = sqlite3_column_int64(read, 0);
        sqlite3_finalize(read);
        if (rc != SQLITE_ROW && !check(rc, "meta"))
            return false;
    } else if ((rc & 0xFF) != SQLITE_ERROR) {   // SQLITE_ERROR: no such table yet
        check(rc, "meta");
        return false;
    }
    bool ok = true;
    if (schema != kSchemaVersion) {
        // Takes the write lock at the start. Of two runs that both found no layout, the second
        // waits here and then reads the version the first one wrote, instead of dropping its
        // tables.
        if (!check(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "begin"))
            return false;
        // Made here, or by another run meanwhile; of another layout: made anew in this one.
        ok = check(sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr), "schema");
        if (ok) {
            ok = check(sqlite3_prepare_v2(m_db, "SELECT value FROM meta WHERE name='schema'", -1, &read, nullptr), "meta");
            if (ok) {
                rc = sqlite3_step(read);
                schema = rc == SQLITE_ROW ? sqlite3_column_int64(read, 0) : -1;
                sqlite3_finalize(read);
                ok = rc == SQLITE_ROW || check(rc, "meta");
            }
        }
        if (ok && schema != kSchemaVersion) {
            // Emptying meta also forgets the day of the last pruning. kSchema runs again because
            // the drop took the results table and its index away.
            const std::string remake = "DROP TABLE IF EXISTS results; DELETE FROM meta;" + std::string(kSchema) +
                                       "INSERT INTO meta VALUES('schema', " + std::to_string(kSchemaVersion) + ");";
            ok = check(sqlite3_exec(m_db, remake.c_str(), nullptr, nullptr, nullptr), "schema");
        }
        if (ok)
            ok = check(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), "commit");
        if (!ok) {
            // check may have closed the database. If it has opened a new one, there is no
            // transaction in it, and the ROLLBACK only returns an error that is ignored.
            if (m_db != nullptr)
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    // In the lookup, deep>=?3 with 0 finds the plain and the deep row, plain first, and with 1 the
    // deep row alone. That is how a deep result can serve a plain question.
    ok = check(sqlite3_prepare_v3(m_db,
                                  "SELECT deep, size, mtime_ns, ctime_ns, revision, checked_ns, seen_day, value FROM results"
                                  " WHERE device=?1 AND inode=?2 AND deep>=?3 ORDER BY deep",
                                  -1, SQLITE_PREPARE_PERSISTENT, &m_lookup, nullptr),
               "lookup") &&
         check(sqlite3_prepare_v3(m_db, "INSERT OR REPLACE INTO results VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)", -1,
                                  SQLITE_PREPARE_PERSISTENT, &m_insert, nullptr),
               "insert") &&
         check(sqlite3_prepare_v3(m_db, "UPDATE results SET seen_day=?4 WHERE device=?1 AND inode=?2 AND deep=?3", -1,
                                  SQLITE_PREPARE_PERSISTENT, &m_touch, nullptr),
               "touch");
    return ok;
}

// May be called repeatedly: finalizing a null statement does nothing, and the pointers are
// cleared. The statements go before the connection, which could not be freed while they exist.
void ResultsCache::closeDatabase()
{
    m_readsInTransaction = 0;   // closing ends it
    for (sqlite3_stmt** statement : {&m_lookup, &m_insert, &m_touch}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    if (m_db != nullptr) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

// The one place where SQLite's errors turn into a decision. The low byte is the primary code, so
// extended codes fall under the same cases. On false the connection has been closed, and perhaps
// replaced, so callers must finalize or reset their statements beforehand and not use them
// afterwards.
bool ResultsCache::check(int rc, const char* /*what*/)
{
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return true;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        putAsideAndRemake();
        return false;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        giveUp(formatText(63402, m_path));
        return false;
    default:
        giveUp(formatText(63400, m_path, std::string(sqlite3_errstr(rc))));
        return false;
    }
}

void ResultsCache::putAsideAndRemake()
{
    closeDatabase();
    m_usable = false;
    // Allows one remake per object. This also ends the recursion from openDatabase through
    // prepareSchema and check back to here.
    if (m_remade) {
        // Made anew and damaged again at once: not a file to trust.
        giveUp(formatText(63400, m_path, std::string(sqlite3_errstr(SQLITE_CORRUPT))));
        return;
    }
    m_remade = true;
    const std::string aside = m_path + ".damaged";
    // The log and the shared memory beside it belong to the damaged file.
    const bool moved = ::rename(m_path.c_str(), aside.c_str()) == 0;
    // Saved at once, because the two calls that follow overwrite errno.
    const int error = errno;
    ::rename((m_path + "-wal").c_str(), (aside + "-wal").c_str());
    ::unlink((m_path + "-shm").c_str());
    if (!moved) {
        giveUp(formatText(63400, m_path, systemErrorText(error)));
        return;
    }
    // Set before the reopening, so that if this fails too, giveUp keeps the notice that names
    // where the damaged file went.
    if (m_notice.empty())
        m_notice = formatText(63403, m_path, aside);
    openDatabase();
}

// Searches the rows of the file's device and inode for one whose size, times and check revision
// still match. Results waiting in m_pending are not looked at, so a result just stored is a miss
// until it is flushed.
std::optional<CheckResult> ResultsCache::lookup(const FileKey& key, bool deep)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_usable)
        return std::nullopt;
    if (m_readsInTransaction == 0 && !check(sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr), "begin"))
        return std::nullopt;
    ++m_readsInTransaction;
    sqlite3_bind_int64(m_lookup, 1, static_cast<sqlite3_int64>(key.device));
    sqlite3_bind_int64(m_lookup, 2, static_cast<sqlite3_int64>(key.inode));
    sqlite3_bind_int(m_lookup, 3, deep ? 1 : 0);
    std::optional<CheckResult> found;
    bool rowDeep = false;
    std::int64_t seenDay = 0;
    int rc;
    while ((rc = sqlite3_step(m_lookup)) == SQLITE_ROW) {
        // Device and inode are copied from the key because the query has already matched them; the
        // comparison below is decided by size and times.
        FileKey stored = key;
        stored.size = sqlite3_column_int64(m_lookup, 1);
        stored.mtimeNs = sqlite3_column_int64(m_lookup, 2);
        stored.ctimeNs = sqlite3_column_int64(m_lookup, 3);
        if (!(stored == key) || sqlite3_column_int64(m_lookup, 4) != kCheckRevision ||
            !keyVerifiedAt(stored, sqlite3_column_int64(m_lookup, 5)))
            continue;
        const auto* value = static_cast<const unsigned char*>(sqlite3_column_blob(m_lookup, 7));
        const int length = sqlite3_column_bytes(m_lookup, 7);
        // Decoded before the next step or reset, which makes the blob's pointer invalid.
        auto result = decodeCheckResult(value, static_cast<std::size_t>(std::max(length, 0)));
        rowDeep = sqlite3_column_int(m_lookup, 0) != 0;
        // A value that cannot be read, or whose own flag contradicts the row, is passed over. For
        // a plain question a deep row counts only if a plain check would have found the same.
        if (!result || result->deep != rowDeep || (!deep && rowDeep && !plainDiagnosisEqualsDeep(result->diagnosis)))
            continue;
        seenDay = sqlite3_column_int64(m_lookup, 6);
        // The caller gets the kind of result it asked for, while rowDeep remembers the row it came
        // from, so that the touch below updates the right one.
        result->deep = deep;
        found = std::move(result);
        break;
    }
    sqlite3_reset(m_lookup);
    // SQLITE_ROW here means that the loop stopped at a match; any other code is the end of the
    // rows or an error.
    if (rc != SQLITE_ROW && !check(rc, "lookup"))
        return std::nullopt;
    // A miss is followed by a check, which may take long: the snapshot is not held over it.
    if (!found || m_readsInTransaction >= kReadBatch)
        endReadLocked();
    if (found && seenDay < today()) {
        // Seen again: the day noted, at most once a day, with the next batch.
        Pending touch;
        touch.key = key;
        // The value is left empty, which marks the entry as a touch for flushLocked.
        touch.deep = rowDeep;
        m_pending.push_back(std::move(touch));
        if (m_pending.size() >= kWriteBatch)
            flushLocked();
    }
    return found;
}

void ResultsCache::store(const FileKey& key, const CheckResult& result, std::int64_t checkedAtNs)
{
    // Refused at the door, as lookup would pass over such a row anyway.
    if (!keyVerifiedAt(key, checkedAtNs))
        return;
    Pending entry;
    entry.key = key;
    entry.deep = result.deep;
    entry.checkedAtNs = checkedAtNs;
    // Encoded before the lock is taken, so that other threads do not wait for it.
    entry.value = encodeCheckResult(result);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_usable)
        return;
    m_pending.push_back(std::move(entry));
    if (m_pending.size() >= kWriteBatch)
        flushLocked();
}

void ResultsCache::flush()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_usable)
        flushLocked();
}

// Ends the shared read transaction and with it the snapshot. It must come before a write, because
// SQLite does not nest transactions on one connection. The COMMIT can fail and close the database,
// so callers that go on have to look at m_usable again.
void ResultsCache::endReadLocked()
{
    if (m_readsInTransaction == 0)
        return;
    m_readsInTransaction = 0;
    check(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), "commit");
}

void ResultsCache::flushLocked()
{
    endReadLocked();
    if (!m_usable || m_pending.empty())
        return;
    std::vector<Pending> batch;
    // Taken out of the queue first: if a later step fails, this batch is lost rather than tried
    // again, and its files are checked anew another time.
    batch.swap(m_pending);
    if (!check(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "begin"))
        return;
    const std::int64_t day = today();
    for (const Pending& entry : batch) {
        // An entry with a value is a result and replaces the row; one without sets the day on an
        // existing row and does nothing if that row is gone.
        sqlite3_stmt* statement = entry.value.empty() ? m_touch : m_insert;
        sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(entry.key.device));
        sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(entry.key.inode));
        sqlite3_bind_int(statement, 3, entry.deep ? 1 : 0);
        if (entry.value.empty()) {
            sqlite3_bind_int64(statement, 4, day);
        } else {
            sqlite3_bind_int64(statement, 4, entry.key.size);
            sqlite3_bind_int64(statement, 5, entry.key.mtimeNs);
            sqlite3_bind_int64(statement, 6, entry.key.ctimeNs);
            sqlite3_bind_int64(statement, 7, kCheckRevision);
            sqlite3_bind_int64(statement, 8, entry.checkedAtNs);
            sqlite3_bind_int64(statement, 9, day);
            // SQLITE_STATIC makes no copy, so the bytes must live until the statement has run.
            // batch outlives the loop, and the bindings are cleared before the next entry.
            sqlite3_bind_blob(statement, 10, entry.value.data(), static_cast<int>(entry.value.size()), SQLITE_STATIC);
        }
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        // The transaction is rolled back before check, which may close the connection, so a batch
        // is written whole or not at all.
        if (rc != SQLITE_DONE) {
            if (m_db != nullptr)
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            check(rc, "write");
            return;
        }
    }
    if (!check(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), "commit") && m_db != nullptr)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void ResultsCache::pruneLocked()
{
    // Once a day at most, at the end of a run: entries of files not seen for the longest
    // time go, then the oldest seen until the data fit the bound again.
    const std::int64_t day = today();
    // Leaves value as it was when the query fails or has no row. Errors here do not go through
    // check: pruning is optional, and at the end of a run it should neither give a notice nor
    // remake the file.
    auto scalar = [this](const char* sql, std::int64_t& value) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return false;
        const bool row = sqlite3_step(statement) == SQLITE_ROW;
        if (row)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return row;
    };
    std::int64_t pruned = -1;
    scalar("SELECT value FROM meta WHERE name='pruned_day'", pruned);
    // A database never pruned has no such row, so pruned stays -1 and the pruning goes ahead.
    if (pruned >= day)
        return;
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return;   // another run is writing: another day
    // On day 20000 with a limit of 90 days, rows last seen before day 19910 go, and those seen on
    // that day stay.
    const std::string old = "DELETE FROM results WHERE seen_day < " + std::to_string(day - m_options.maxAgeDays);
    bool ok = sqlite3_exec(m_db, old.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int round = 0; ok && round < 64; ++round) {
        std::int64_t pages = 0, free = 0, pageSize = 0, rows = 0;
        ok = scalar("PRAGMA page_count", pages) && scalar("PRAGMA freelist_count", free) &&
             scalar("PRAGMA page_size", pageSize);
        // Deleted rows leave free pages in the file, so the free ones are taken off; the size of
        // the file itself would not shrink within the loop.
        const std::int64_t used = (pages - free) * pageSize;
        if (!ok || used <= m_options.maxBytes)
            break;
        ok = scalar("SELECT count(*) FROM results", rows);
        if (!ok || rows == 0)
            break;
        // Down to nine tenths of the bound, so that the next runs do not prune again at once.
        const double excess = static_cast<double>(used - m_options.maxBytes * 9 / 10) / static_cast<double>(used);
        // With a bound of 100 MB and 120 MB in use, the excess is (120 - 90) / 120 = 0.25, so 251
        // of 1000 rows go. Rows differ in size, which makes this an estimate; the loop measures
        // again, and at least one row goes in each round.
        const std::int64_t drop = std::max<std::int64_t>(1, static_cast<std::int64_t>(excess * static_cast<double>(rows)) + 1);
        const std::string sql =
            "DELETE FROM results WHERE (device, inode, deep) IN (SELECT device, inode, deep FROM results"
            " ORDER BY seen_day, checked_ns LIMIT " + std::to_string(drop) + ")";
        ok = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    const std::string mark = "INSERT OR REPLACE INTO meta VALUES('pruned_day', " + std::to_string(day) + ")";
    // Marked in the same transaction as the deletions: if one of them fails, all are rolled back
    // and the next run tries again on the same day.
    ok = ok && sqlite3_exec(m_db, mark.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(m_db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    // Gives the free pages back to the file system, after the commit because they belong to the
    // database's free list only then.
    if (ok)
        sqlite3_exec(m_db, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
}

}  // namespace trackmend
