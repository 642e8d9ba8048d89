#include "platform/PrivateFile.h"
#include "platform/ResourceShortage.h"

#include "platform/FaultInjection.h"
#include "platform/FileDescriptor.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileOps.h"
#include "platform/StringTable.h"

namespace trackmend {

namespace {

constexpr std::size_t kRandomDigits = 12;
// "." before the name, "." and the digits after it, ".tmp".
constexpr std::size_t kNameOverhead = 1 + 1 + kRandomDigits + 4;

// The live private files, for removal from a signal handler: fixed slots, no allocation
// once made, plain atomics.
constexpr int kSlots = 1024;
constexpr std::size_t kPathLength = 4096;

struct Slot {
    std::atomic<int> state{0};   // 0 free, 1 being filled, 2 holds a path
    char path[kPathLength];
};

std::atomic<Slot*> g_slots{nullptr};
// A program ending at once waits for the creations under way (so that each file it removes
// is registered), and no creation starts after it.
std::atomic<int> g_creating{0};
std::atomic<bool> g_ending{false};
// Whether this thread is inside a creation (a signal handler that interrupted it must not
// wait for it to end).
thread_local bool t_creating = false;

Slot* slots()
{
    Slot* existing = g_slots.load();
    if (existing == nullptr) {
        static Slot* made = new Slot[kSlots];
        g_slots.store(made);
        existing = made;
    }
    return existing;
}

int registerLive(const std::string& path)
{
    if (path.size() >= kPathLength)
        return -1;
    Slot* all = slots();
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (all[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(all[i].path, path.c_str(), path.size() + 1);
            all[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void unregisterLive(int slot)
{
    if (slot >= 0)
        slots()[slot].state.store(0);
}

std::uint64_t randomPart()
{
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
        // No entropy source: time and address still differ between two runs.
        value = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                reinterpret_cast<std::uintptr_t>(&value) ^ static_cast<std::uint64_t>(::time(nullptr));
    }
    return value;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool sameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A rename that never replaces: renameat2 where the file system knows it, else a hard link
// (which fails on an existing name) and the private name removed.
int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

void ProtectedFiles::add(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        m_files.emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

bool ProtectedFiles::covers(const std::string& path) const
{
    struct stat st {};
    auto has = [&](const struct stat& s) {
        return m_files.count({static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)}) != 0;
    };
    return (::lstat(path.c_str(), &st) == 0 && has(st)) || (::stat(path.c_str(), &st) == 0 && has(st));
}

std::string PrivateFile::privateNameFor(const std::string& fileName, std::uint64_t random, long nameMax)
{
    const std::size_t room = nameMax > static_cast<long>(kNameOverhead) ? static_cast<std::size_t>(nameMax) - kNameOverhead : 0;
    std::size_t keep = std::min(fileName.size(), room);
    // Never half a character: back up over UTF-8 continuation bytes.
    while (keep > 0 && keep < fileName.size() && (static_cast<unsigned char>(fileName[keep]) & 0xC0) == 0x80)
        --keep;
    char digits[kRandomDigits + 1];
    std::snprintf(digits, sizeof digits, "%012llx", static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFull));
    return "." + fileName.substr(0, keep) + "." + digits + ".tmp";
}

bool PrivateFile::isPrivateName(const std::string& name)
{
    if (name.size() < kNameOverhead || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    const std::size_t digits = name.size() - 4 - kRandomDigits;
    if (name[digits - 1] != '.')
        return false;
    for (std::size_t i = digits; i < digits + kRandomDigits; ++i)
        if (!isHexDigit(name[i]))
            return false;
    return true;
}

std::optional<PrivateFile> PrivateFile::create(const std::string& target, int* error)
{
    auto fail = [&](int e) -> std::optional<PrivateFile> {
        if (error != nullptr)
            *error = e;
        return std::nullopt;
    };
    if (FaultInjection* faults = installedFaults(); faults != nullptr && faults->privateFileError() != 0) {
        throwIfResourceShortage(faults->privateFileError());
        return fail(faults->privateFileError());
    }
    // A device, a pipe or a socket under the target's name (/dev/null, /dev/stdout, a FIFO)
    // is written as it is: renaming a file over it would put a plain file in its place.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            throwIfResourceShortage(errno);
            return fail(errno);
        }
        return PrivateFile(fd, target, target, true);
    }
    const std::string folder = folderPart(target);
    long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = 255;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = joinPath(folder, privateNameFor(fileNamePart(target), randomPart(), nameMax));
        // Registered before it exists, so that a program ending at any moment removes it.
        t_creating = true;
        g_creating.fetch_add(1);
        if (g_ending.load()) {
            g_creating.fetch_sub(1);
            t_creating = false;
            return fail(EINTR);
        }
        const int slot = registerLive(path);
        FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        const int openError = errno;
        g_creating.fetch_sub(1);
        t_creating = false;
        if (!fd.valid()) {
            unregisterLive(slot);
            if (openError == EEXIST)
                continue;
            // No descriptor left says nothing about the folder: the run has to make room.
            throwIfResourceShortage(openError);
            return fail(openError);
        }
        // Between the open and the lock another run's sweep may have taken the file for
        // debris: it is ours only if the name still leads to it once it is locked.
        struct stat mine {}, named {};
        while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
        if (::fstat(fd.get(), &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && sameInode(mine, named)) {
            PrivateFile file(fd.release(), std::move(path), target, false, slot);
            return file;
        }
        unregisterLive(slot);
    }
    return fail(EEXIST);
}

PrivateFile::PrivateFile(int fd, std::string path, std::string target, bool direct, int slot)
    : m_fd(fd), m_slot(slot), m_direct(direct), m_path(std::move(path)), m_target(std::move(target))
{
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_slot(std::exchange(other.m_slot, -1)),
      m_direct(other.m_direct),
      m_path(std::move(other.m_path)),
      m_target(std::move(other.m_target))
{
}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept
{
    if (this != &other) {
        discard();
        m_fd = std::exchange(other.m_fd, -1);
        m_slot = std::exchange(other.m_slot, -1);
        m_direct = other.m_direct;
        m_path = std::move(other.m_path);
        m_target = std::move(other.m_target);
    }
    return *this;
}

PrivateFile::~PrivateFile()
{
    discard();
}

void PrivateFile::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    unregisterLive(m_slot);
    m_slot = -1;
}

void PrivateFile::discard()
{
    if (m_fd < 0)
        return;
    // Removed while still locked, so that no sweep can see it unlocked first.
    if (!m_direct)
        ::unlink(m_path.c_str());
    release();
}

int PrivateFile::commit(Placement placement, const ProtectedFiles* sources, bool sync)
{
    if (m_fd < 0)
        return EBADF;
    if (m_direct) {
        release();
        return 0;
    }
    int error = 0;
    if (sources != nullptr && sources->covers(m_target))
        error = kWouldReplaceSource;
    if (error == 0 && sync && ::fsync(m_fd) != 0)
        error = errno;
    if (FaultInjection* faults = installedFaults(); error == 0 && faults != nullptr)
        error = faults->commitError(m_target);
    if (error == 0) {
        if (placement == Placement::NoReplace) {
            error = renameNoReplace(m_path, m_target);
        } else {
            struct stat st {};
            // Over a regular file the names are exchanged and the old contents, now under the
            // private name, removed: as atomic as a rename over it, but a file system that
            // writes a file renamed over another one out at once (ext4 does) is spared that wait.
            if (::lstat(m_target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, m_target.c_str(), RENAME_EXCHANGE) == 0) {
                ::unlink(m_path.c_str());
            } else if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
                error = errno;
            }
        }
    }
    if (error != 0) {
        discard();
        return error;
    }
    release();
    return 0;
}

std::string placementErrorText(int error)
{
    if (error == PrivateFile::kWouldReplaceSource)
        return loadString(62700);
    return systemErrorText(error);
}

std::vector<std::string> removeStalePrivateFiles(const std::string& folder)
{
    std::vector<std::string> removed;
    auto names = listDirectory(folder);
    if (!names)
        return removed;
    for (const auto& name : *names) {
        if (!PrivateFile::isPrivateName(name))
            continue;
        const std::string path = joinPath(folder, name);
        const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!fd.valid())
            continue;
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && sameInode(held, named) && ::unlink(path.c_str()) == 0)
            removed.push_back(name);
    }
    return removed;
}

void removeLivePrivateFiles()
{
    g_ending.store(true);
    // A creation under way on another thread takes microseconds, but a thread of a loaded
    // machine (or one slowed by a sanitizer) may wait long for its turn: the files it is
    // making must be registered before the sweep, or they outlive the program. One on this
    // thread (the signal came during it) is not waited for: it cannot end while this runs.
    const int own = t_creating ? 1 : 0;
    for (int i = 0; i < 50000 && g_creating.load() > own; ++i) {
        const struct timespec pause = {0, 100000};
        ::nanosleep(&pause, nullptr);
    }
    Slot* all = g_slots.load();
    if (all == nullptr)
        return;
    for (int i = 0; i < kSlots; ++i)
        if (all[i].state.load() == 2)
            ::unlink(all[i].path);
}

}  // namespace trackmend
