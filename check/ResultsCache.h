// The results cache: what the check found in a file, kept between runs in an SQLite
// database under $XDG_CACHE_HOME/trackmend/ (~/.cache/trackmend/ when the variable is unset),
// so that a rescan of a large collection costs only what changed.
//
// An entry is found by the file's device and inode and holds the file's size, modification
// and change times (nanoseconds) and the revision of the check's logic it was made with; it
// is used only while all of these are as they were. It holds the walk's result and the
// problems as kinds and places (never texts or result lines, which depend on the language
// and on the path as given) and whether the thorough check ran.
//
// Concurrent runs share the database safely (write-ahead log, a busy timeout of a few
// seconds, one connection per process, writes batched in one transaction). Whatever goes
// wrong with the cache (a network file system whose locking cannot be relied on, a database
// locked by another program past the timeout, a damaged one, which is put aside and made
// anew) costs one notice and never fails the run: the files are then checked afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "check/Diagnosis.h"

struct sqlite3;
struct sqlite3_stmt;

namespace trackmend {

// The revision of the check's logic. Any change of the walk (CMp3Checker, CMp3FrameScanner,
// CMp3FrameInfo), of the problem tracker (Diagnosis) or of the thorough check
// (DeepFrameCheck and the frame parsing it uses) that can change a result, a problem or a
// place must raise it: entries of another revision are never used. The program's version
// is no substitute, as it does not change between commits. A test keeps the digest of the
// check's results over a fixed corpus beside each revision and fails when they change
// without it (ResultsCacheRevision).
inline constexpr std::int64_t kCheckRevision = 1;

// What identifies a file's contents as the file system shows them.
struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    bool operator==(const FileKey&) const = default;
};

// The key of the regular file at `path` (symbolic links followed); nullopt when it cannot be
// asked for or is no regular file.
std::optional<FileKey> fileKeyOf(const std::string& path);

// The walk's result: its code, the fields of the first frame that the verdict line shows,
// and why the file could not be read (0).
struct WalkFacts {
    int code = 0;
    int inputError = 0;
    bool headerDecoded = false;    // the first frame's fields below were read
    std::uint8_t version = 0;      // 1 = MPEG-1, 0 = MPEG-2 LSF
    std::uint8_t layer = 0;        // 1..3, 0 for the reserved code
    std::uint8_t bitrateIndex = 0;
    std::uint8_t sampleRateIndex = 0;
    bool operator==(const WalkFacts&) const = default;
};

// One check of one file, as the cache keeps it.
struct CheckResult {
    WalkFacts walk;
    Diagnosis diagnosis;
    bool deep = false;             // the thorough check ran
};

// Whether a diagnosis made with the thorough check is exactly the one the plain check makes:
// it holds no problem only the thorough check finds, and none was left out past the limit
// (whose kinds are unknown). The thorough check adds such problems and changes nothing else.
bool plainDiagnosisEqualsDeep(const Diagnosis& deep);

// An entry made at `checkedAtNs` (the moment the file's key was taken, before it was read)
// can be trusted only when the file's modification time is older than that moment by more
// than the coarsest time stamps a file system keeps (2 s): a change within the same tick
// would leave the key as it was.
bool keyVerifiedAt(const FileKey& key, std::int64_t checkedAtNs);
inline constexpr std::int64_t kTimestampSlackNs = 2'000'000'000;

// The entries' value in the database: a compact binary form; nullopt for bytes that are not
// such a form (a damaged entry is then only a miss).
std::vector<unsigned char> encodeCheckResult(const CheckResult& result);
std::optional<CheckResult> decodeCheckResult(const unsigned char* data, std::size_t size);

// True for the file systems on which the database's locking cannot be relied on (NFS, SMB,
// AFS, Coda, 9P, NCP): by the magic number statfs() gives.
bool isNetworkFileSystem(std::int64_t magic);

// $XDG_CACHE_HOME/trackmend (an absolute XDG_CACHE_HOME; otherwise ~/.cache/trackmend);
// empty when there is no home either.
std::string defaultCacheFolder();

class ResultsCache {
public:
    struct Options {
        std::string folder;                         // the database's folder, made when missing
        int busyTimeoutMs = 3000;
        std::int64_t maxBytes = std::int64_t{1} << 30;
        int maxAgeDays = 90;                        // entries of files not seen for longer go
        std::function<std::int64_t()> clock;        // the time in ns; the system's when empty
        std::optional<std::int64_t> fileSystemMagic;   // tests: the folder's file system as given
    };

    // The database file's name in its folder.
    static constexpr const char* kFileName = "results.sqlite";

    explicit ResultsCache(Options options);
    // Stores what is pending, drops old entries (at most once a day) and closes.
    ~ResultsCache();
    ResultsCache(const ResultsCache&) = delete;
    ResultsCache& operator=(const ResultsCache&) = delete;

    // The process's one cache in the default folder, shared by the runs that hold it: opened
    // by the first, closed when the last lets it go.
    static std::shared_ptr<ResultsCache> forRun();

    // The time in ns as the cache's clock has it.
    std::int64_t now() const;

    // The result kept for `key`: for a thorough check (`deep`) only a thorough one; for a
    // plain check a plain one, or a thorough one that equals it.
    std::optional<CheckResult> lookup(const FileKey& key, bool deep);
    // Keeps `result` for `key`, taken at `checkedAtNs` before the file was read; an entry that
    // would not be verified is not kept. Written with others in one transaction.
    void store(const FileKey& key, const CheckResult& result, std::int64_t checkedAtNs);
    // Writes what is pending.
    void flush();

    // False once the cache was given up for this run.
    bool usable() const;
    // The one notice of this cache (the first problem met), once; empty when there is none
    // or it was taken.
    std::string takeNotice();
    const std::string& databasePath() const { return m_path; }

private:
    struct Pending {
        FileKey key;
        bool deep = false;
        std::int64_t checkedAtNs = 0;
        std::vector<unsigned char> value;   // empty: only the day the file was last seen
    };

    bool openDatabase();
    bool prepareSchema();
    void closeDatabase();
    // What an SQLite result code means for the cache: true when the call succeeded;
    // otherwise the cache is given up, put aside and made anew, with its notice.
    bool check(int rc, const char* what);
    void giveUp(const std::string& notice);
    void putAsideAndRemake();
    void flushLocked();
    // Ends the read transaction the lookups share, if one is open.
    void endReadLocked();
    void pruneLocked();
    std::int64_t today() const;

    Options m_options;
    std::string m_path;
    mutable std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_lookup = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_touch = nullptr;
    bool m_usable = false;
    bool m_remade = false;
    bool m_fresh = false;      // the database file was new or empty when opened
    std::string m_notice;
    bool m_noticeGiven = false;
    std::vector<Pending> m_pending;
    int m_readsInTransaction = 0;   // lookups in the open read transaction (0: none open)
};

}  // namespace trackmend
