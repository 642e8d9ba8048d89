/*
 * Wraps POSIX calls on paths; failures come back as errno values, empty optionals or false, though
 * several functions offer the error to throwIfResourceShortage first. Moving and backing up both
 * try a hard link, and where that cannot be had they end at a private copy beside the target,
 * which is synced, compared and then committed. A move unlinks its source last, so the data keeps
 * at least one name throughout. The only state shared is the installed FaultInjection.
 */
#include "platform/FileOps.h"
#include "platform/ResourceShortage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "platform/FaultInjection.h"
#include "platform/FileDescriptor.h"
#include "platform/PrivateFile.h"
#include "platform/Signals.h"

namespace trackmend {

int writeAll(int fd, const void* bytes, std::size_t length)
{
    const auto* data = static_cast<const unsigned char*>(bytes);
    while (length > 0) {
        ssize_t put = ::write(fd, data, length);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += put;
        length -= static_cast<std::size_t>(put);
    }
    return 0;
}

namespace {

// Copies source into a private file beside the target, with the source's mode, owner (where
// allowed) and times, as a move within one file system keeps them.
int copyToPrivate(const std::string& source, const std::string& target, std::optional<PrivateFile>& copy)
{
    // O_NOFOLLOW makes a symbolic link fail here rather than be turned into a copy of the file it
    // points to.
    const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) {
        throwIfResourceShortage(errno);
        return errno;
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return errno;
    int error = 0;
    copy = PrivateFile::create(target, &error);
    if (!copy)
        return error;
    const int out = copy->descriptor();
    std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t copied = 0;
    FaultInjection* const faults = installedFaults();
    const std::optional<std::uint64_t> failAfter = faults != nullptr ? faults->copyFailsAfterBytes() : std::nullopt;
    for (;;) {
        ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (got == 0)
            break;
        // The limit is checked before each write: with 1500000, a first full read of 1048576 bytes
        // is written, and a second one ends the copy with ENOSPC.
        if (failAfter && copied + static_cast<std::uint64_t>(got) > *failAfter) {
            error = ENOSPC;
            break;
        }
        error = writeAll(out, buffer.data(), static_cast<std::size_t>(got));
        if (error != 0)
            break;
        copied += static_cast<std::uint64_t>(got);
    }
    // The size was taken at the open, so a source that grew or shrank while it was read ends as
    // EIO.
    if (error == 0 && copied != static_cast<std::uint64_t>(st.st_size))
        error = EIO;
    if (error == 0) {
        // The owner first: a change of owner clears the set-id bits that the mode then restores.
        if (::fchown(out, st.st_uid, st.st_gid) != 0)
            (void)::fchown(out, static_cast<uid_t>(-1), st.st_gid);
        if (::fchmod(out, st.st_mode & 07777) != 0)
            error = errno;
    }
    // Set after the last write, which would otherwise renew the modification time.
    if (error == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0)
            error = errno;
    }
    // Synced last, so that contents, mode and times are written out before the caller gives the
    // copy its final name.
    if (error == 0 && ::fsync(out) != 0)
        error = errno;
    if (error != 0)
        copy.reset();
    return error;
}

bool sameContents(const std::string& a, const std::string& b)
{
    FILE* fa = std::fopen(a.c_str(), "rb");
    const int errorA = fa == nullptr ? errno : 0;
    FILE* fb = std::fopen(b.c_str(), "rb");
    const int errorB = fb == nullptr ? errno : 0;
    // A shortage says nothing about the contents, and a plain false would become EIO in
    // copyVerifiedNoReplace, so it is thrown. The streams are bare pointers and have to be closed
    // by hand first.
    if (isResourceShortage(errorA) || isResourceShortage(errorB)) {
        if (fa != nullptr)
            std::fclose(fa);
        if (fb != nullptr)
            std::fclose(fb);
        throwIfResourceShortage(isResourceShortage(errorA) ? errorA : errorB);
    }
    bool same = fa != nullptr && fb != nullptr;
    std::vector<unsigned char> ba(1 << 16), bb(1 << 16);
    // Both files are read in step: two equal files of 100000 bytes give 65536, 34464 and then 0,
    // which ends the loop with same still true. Unequal counts settle the matter before memcmp
    // runs.
    while (same) {
        std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0)
            same = false;
        if (na == 0)
            break;
    }
    if (fa != nullptr)
        std::fclose(fa);
    if (fb != nullptr)
        std::fclose(fb);
    return same;
}

int moveWithoutReplacing(const std::string& source, const std::string& target);

}  // namespace


bool isLackOfSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

std::string systemErrorText(int error)
{
    char buffer[256];
    buffer[0] = '\0';
    // GNU strerror_r returns the text it chose (maybe not in buffer).
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string(buffer);
}

PathKind pathKind(const std::string& path)
{
    struct stat st {};
    // Missing stands for any failed stat: a dangling link or a folder that may not be searched
    // gives it as well as an absent name.
    if (::stat(path.c_str(), &st) != 0)
        return PathKind::Missing;
    if (S_ISREG(st.st_mode))
        return PathKind::RegularFile;
    if (S_ISDIR(st.st_mode))
        return PathKind::Directory;
    return PathKind::Other;
}

bool isSymbolicLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::int64_t> fileSize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

std::optional<std::vector<std::string>> listDirectory(const std::string& folder, int* error)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        throwIfResourceShortage(errno);
        if (error != nullptr)
            *error = errno;
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

std::optional<std::vector<DirectoryEntry>> listDirectoryEntries(const std::string& folder, int* error)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        throwIfResourceShortage(errno);
        if (error != nullptr)
            *error = errno;
        return std::nullopt;
    }
    // The descriptor belongs to dir and goes with closedir, so it must not be closed on its own.
    const int fd = ::dirfd(dir);
    std::vector<DirectoryEntry> entries;
    while (dirent* entry = ::readdir(dir)) {
        DirectoryEntry e;
        e.name = entry->d_name;
        if (e.name == "." || e.name == "..")
            continue;
        // The entry's own type, where the folder's file system tells it: no question per
        // file (the folders of a collection hold thousands). Links are followed.
        if (entry->d_type == DT_REG || entry->d_type == DT_DIR || entry->d_type == DT_FIFO ||
            entry->d_type == DT_CHR || entry->d_type == DT_BLK || entry->d_type == DT_SOCK) {
            e.kind = entry->d_type == DT_REG   ? PathKind::RegularFile
                     : entry->d_type == DT_DIR ? PathKind::Directory
                                               : PathKind::Other;
            entries.push_back(std::move(e));
            continue;
        }
        // Reached for links and where the file system reports no type. A mode left at 0 means no
        // answer and keeps kind at Missing.
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            // For a dangling link the second call fails while st still holds the link's own mode;
            // zeroing it gives Missing with symbolicLink true.
            e.symbolicLink = true;
            if (::fstatat(fd, entry->d_name, &st, 0) != 0)
                st.st_mode = 0;
        }
        if (st.st_mode != 0)
            e.kind = S_ISREG(st.st_mode) ? PathKind::RegularFile : S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return entries;
}

int moveFileNoReplace(const std::string& source, const std::string& target)
{
    InterruptHold hold;
    return moveWithoutReplacing(source, target);
}

namespace {

// A copy of `source` put under `target` (never replacing it) once it is proved to hold the
// same bytes; on any failure nothing is left under either name of the copy.
int copyVerifiedNoReplace(const std::string& source, const std::string& target)
{
    std::optional<PrivateFile> copy;
    int error = copyToPrivate(source, target, copy);
    if (error != 0)
        return error;
    if (!sameContents(source, copy->path()))
        return EIO;   // the copy is removed with its object
    return copy->commit(PrivateFile::Placement::NoReplace);
}

int moveWithoutReplacing(const std::string& source, const std::string& target)
{
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0)
        return errno;
    // With lstat even a dangling link counts as an existing target. This is only the early answer:
    // link and renameat2 themselves refuse a name that turns up later.
    if (::lstat(target.c_str(), &st) == 0)
        return EEXIST;
    if (FaultInjection* faults = installedFaults(); faults == nullptr || !faults->movesByCopy()) {
        // A hard link fails on an existing target, so nothing can be replaced.
        if (::link(source.c_str(), target.c_str()) == 0) {
            // For a moment the file has both names. When the old one cannot be removed, the new
            // one is taken back, so that the source stays the file's place.
            if (::unlink(source.c_str()) != 0) {
                int e = errno;
                ::unlink(target.c_str());
                return e;
            }
            return 0;
        }
        int e = errno;
        // These four mean that no link can be made, not that the move is impossible: EXDEV goes
        // straight to the copy, the others try a rename, which needs no second link. ENOENT,
        // EACCES and the like are final.
        if (e != EXDEV && e != EPERM && e != ENOTSUP && e != EMLINK)
            return e;
        if (e != EXDEV) {
            // File systems without hard links: renameat2 with NOREPLACE does the same.
            if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
                return 0;
            if (errno != EXDEV)
                return errno;
        }
    }
    int error = copyVerifiedNoReplace(source, target);
    if (error != 0)
        return error;
    if (::unlink(source.c_str()) != 0) {
        // The copy is complete under the target name; keeping both loses nothing.
        return errno;
    }
    return 0;
}

}  // namespace

// A backup made by hard link shares the source's inode: writing into the source afterwards changes
// the backup too, while renaming a new file over the source leaves the backup as it was.
int backupFileNoReplace(const std::string& source, const std::string& target)
{
    InterruptHold hold;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0)
        return EEXIST;
    if (FaultInjection* faults = installedFaults(); faults == nullptr || !faults->movesByCopy()) {
        if (::link(source.c_str(), target.c_str()) == 0)
            return 0;
        int e = errno;
        // The same four refusals as in a move, but here all lead to the copy, since a rename would
        // take the source away.
        if (e != EXDEV && e != EPERM && e != ENOTSUP && e != EMLINK)
            return e;
    }
    int error = copyVerifiedNoReplace(source, target);
    if (error != 0)
        return error;
    return syncFolder(folderPart(target));
}

int syncFile(const std::string& path)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return errno;
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

int syncFolder(const std::string& folder)
{
    const FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return errno;
    const int error = ::fsync(fd.get()) == 0 ? 0 : errno;
    // Some file systems take no sync of a folder; their entries are as safe as they get.
    return error == EINVAL ? 0 : error;
}

std::optional<FileOwnership> fileOwnership(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // The mask keeps the set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    return FileOwnership{static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                         static_cast<unsigned>(st.st_gid)};
}

int applyOwnership(const std::string& path, const FileOwnership& ownership)
{
    if (::geteuid() == 0 && ::chown(path.c_str(), ownership.owner, ownership.group) != 0)
        return errno;
    // After chown, which clears the set-id bits.
    return ::chmod(path.c_str(), ownership.mode) == 0 ? 0 : errno;
}

int renameReplace(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int deleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

std::optional<std::uint64_t> freeSpace(const std::string& folder)
{
    if (FaultInjection* faults = installedFaults()) {
        std::optional<std::uint64_t> bytes;
        if (faults->freeSpaceOf(folder, bytes))
            return bytes;
    }
    struct statvfs vfs {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize:
    // 1000 blocks of 4096 bytes give 4096000. Both are widened first, so the product is worked out
    // in 64 bits.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

int createFolder(const std::string& path)
{
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

int removeEmptyFolder(const std::string& path)
{
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

std::string canonicalPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool isWritableFolder(const std::string& path)
{
    // Making an entry takes both write and search permission on the folder. access judges by the
    // real user, not the effective one.
    return pathKind(path) == PathKind::Directory && ::access(path.c_str(), W_OK | X_OK) == 0;
}

int readOpenError(const std::string& path)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // No descriptor left is no answer about the file.
        throwIfResourceShortage(errno);
        return errno;
    }
    ::close(fd);
    return 0;
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    // Device and inode together identify a file, so hard links compare equal, a hard-linked backup
    // and its source included. A path that cannot be looked up gives false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool createExclusive(const std::string& path)
{
    // O_EXCL makes the check and the creation one step, and refuses a symbolic link under the name
    // too. The temporary closes the descriptor at the end of the statement.
    return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)).valid();
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return path;
    std::string folder = buffer;
    std::string rest = path;
    // Only leading "./" parts are dropped, and inner ones stay: in /data, "././a/../b" becomes
    // "/data/a/../b".
    while (rest.starts_with("./"))
        rest = rest.substr(2);
    return joinPath(folder, rest);
}

std::string fileNamePart(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderPart(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // The root keeps its slash: "/x" gives "/", where cutting at 0 would give an empty string.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace trackmend
