// Every file the programs write goes through this: it is written under a private name in
// its target's folder and put in place whole, or not at all.
//
// How to use it:
//     int error = 0;
//     auto file = PrivateFile::create("/dest/song.wav", &error);
//     if (!file) -> systemErrorText(error)
//     write through file->descriptor(), or open file->path() for writing in this process;
//     error = file->commit(PrivateFile::Placement::Replace);   // or NoReplace
//     if (error != 0) -> placementErrorText(error) (the temporary file is already gone)
// An object destroyed (or discard()ed) without a successful commit removes its file.
//
// The private name is ".<part of the target's name>.<12 hex digits>.tmp": no source or output
// of any run can take it, it fits in NAME_MAX (the part of the name is shortened, on a
// character boundary), and it is held under an exclusive flock until it is committed or
// removed, so that removeStalePrivateFiles of another run never takes it. The final name is
// never opened: commit renames onto it, so a symbolic link there is replaced, never
// followed. A target that is a device, a pipe or a socket (/dev/null, a FIFO) is opened and
// written as it is instead: commit then only closes it. Live private files are known to removeLivePrivateFiles (async-signal-safe),
// which a program ending at once on a signal calls.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace trackmend {

// Files an output must never replace: the run's own sources, by device and inode.
class ProtectedFiles {
public:
    void add(const std::string& path);
    // Whether `path`, or the file a symbolic link there leads to, is one of them.
    bool covers(const std::string& path) const;
    bool empty() const { return m_files.empty(); }

private:
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_files;
};

class PrivateFile {
public:
    enum class Placement {
        Replace,    // an existing file (or link) of the target's name is replaced atomically
        NoReplace,  // an existing name stays as it is: EEXIST
    };
    // commit's error when the target is one of the protected files.
    static constexpr int kWouldReplaceSource = -1;

    // The private file for `target` (created empty, mode 0666 less the umask, locked); nullopt
    // and the system's error number in `error` when the folder takes no new file.
    static std::optional<PrivateFile> create(const std::string& target, int* error = nullptr);
    // The private name that `create` would give (the random part given), for tests and sweeps.
    static std::string privateNameFor(const std::string& fileName, std::uint64_t random, long nameMax = 255);
    // Whether a file name is one of this scheme's.
    static bool isPrivateName(const std::string& fileName);

    PrivateFile(PrivateFile&& other) noexcept;
    PrivateFile& operator=(PrivateFile&& other) noexcept;
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;
    ~PrivateFile();

    int descriptor() const { return m_fd; }
    const std::string& path() const { return m_path; }
    const std::string& target() const { return m_target; }
    bool isOpen() const { return m_fd >= 0; }

    // Puts the file in place under the target's name: 0, or the error (the system's number,
    // or kWouldReplaceSource), the private file then removed. `sync` writes the data out
    // first (for moves, whose source is deleted afterwards).
    int commit(Placement placement, const ProtectedFiles* sources = nullptr, bool sync = false);
    void discard();

private:
    PrivateFile(int fd, std::string path, std::string target, bool direct = false, int slot = -1);
    void release();

    int m_fd = -1;
    int m_slot = -1;
    bool m_direct = false;   // a device or pipe written as it is (path() is the target)
    std::string m_path;
    std::string m_target;
};

// The text for a commit's error: the system's words, or ours for kWouldReplaceSource.
std::string placementErrorText(int error);

// Removes the files of this scheme in `folder` that no running program holds (debris of a run
// that was killed); returns the names removed.
std::vector<std::string> removeStalePrivateFiles(const std::string& folder);

// Async-signal-safe: unlinks every private file of this process not yet committed, and lets
// no new one be made (for a program about to end).
void removeLivePrivateFiles();

}  // namespace trackmend
