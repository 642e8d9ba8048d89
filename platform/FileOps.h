// File operations the system needs beyond reading: moving without replacing,
// deleting, atomic replacement, free space and the system's error texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trackmend {

// The operating system's own text for an errno value.
std::string systemErrorText(int error);
// ENOSPC and EDQUOT: the destination has no room left (the run's end for lack of space),
// unlike EFBIG, a file system's limit for one file.
bool isLackOfSpace(int error);

enum class PathKind { Missing, RegularFile, Directory, Other };
PathKind pathKind(const std::string& path);        // follows symbolic links
bool isSymbolicLink(const std::string& path);
std::optional<std::int64_t> fileSize(const std::string& path);

// Names in a folder (no "." and ".."), in directory order; nullopt with errno set on failure.
std::optional<std::vector<std::string>> listDirectory(const std::string& folder, int* error = nullptr);
// The same with what each entry is (following symbolic links, as pathKind does; a link
// itself is flagged), found through the folder, so that names whose whole path is too long
// to be opened are still told apart.
struct DirectoryEntry {
    std::string name;
    PathKind kind = PathKind::Missing;
    bool symbolicLink = false;
};
std::optional<std::vector<DirectoryEntry>> listDirectoryEntries(const std::string& folder, int* error = nullptr);

// Moves `source` to `target`. Never replaces an existing target. Across file systems the
// file is copied into a private file beside the target (PrivateFile.h) with the source's
// mode, owner and times, synced, compared, renamed into place without replacing, and only
// then is the source removed; on any failure the source stays and nothing is left under the
// target's name. Returns 0 or an errno value.
int moveFileNoReplace(const std::string& source, const std::string& target);

// Puts a copy of `source` under `target` without removing or changing the source and without
// replacing anything: a hard link where both lie on one file system, else a copy under a
// temporary name beside the target that is synced, compared with the source and then linked
// into place. 0, or an errno value (EEXIST when the target exists); nothing is left under the
// target's name on failure.
int backupFileNoReplace(const std::string& source, const std::string& target);

// Writes the data of the file, or the entries of the folder, out to the disk. 0 or errno.
int syncFile(const std::string& path);
int syncFolder(const std::string& folder);

// Mode (permission bits), owner and group of a file.
struct FileOwnership {
    unsigned mode = 0;
    unsigned owner = 0;
    unsigned group = 0;
};
std::optional<FileOwnership> fileOwnership(const std::string& path);
// Gives `path` the mode, and the owner and group when this process may give them away (run
// as root); 0 or errno.
int applyOwnership(const std::string& path, const FileOwnership& ownership);

// Renames `from` over `to` in one atomic step (both in one folder). 0 or errno.
int renameReplace(const std::string& from, const std::string& to);
int deleteFile(const std::string& path);

// Writes every byte (across short writes and signals): 0 or the system's error number.
int writeAll(int fd, const void* data, std::size_t length);

// A folder this process may create files in.
bool isWritableFolder(const std::string& path);
// Why a file cannot be opened for reading now (errno), or 0 when it can.
int readOpenError(const std::string& path);
// Whether two paths name the same existing file.
bool sameFile(const std::string& a, const std::string& b);
// Creates an empty file under exactly this name; false when it exists or cannot be made.
bool createExclusive(const std::string& path);
// Creates a folder under exactly this name (never taking an existing one): 0 or errno
// (EEXIST when the name is taken). removeEmptyFolder removes it again while it is empty.
int createFolder(const std::string& path);
int removeEmptyFolder(const std::string& path);
// The absolute path without symbolic links, "." and ".."; the path itself when it fails.
std::string canonicalPath(const std::string& path);

// Free bytes for an unprivileged writer in the folder that will receive a file;
// nullopt when the question fails.
std::optional<std::uint64_t> freeSpace(const std::string& folder);


std::string joinPath(const std::string& folder, const std::string& name);
// The path from the root (relative paths taken from the current folder), not resolving links.
std::string absolutePath(const std::string& path);
std::string fileNamePart(const std::string& path);   // after the last '/'
std::string folderPart(const std::string& path);     // before the last '/', or "."

}  // namespace trackmend
