/*
 * Swaps mended copies in for their originals and, later, originals back in for mended files, going
 * by SHA-256 digests rather than by names or times to tell which file is which. Placement leaves
 * behind a manifest entry with both paths and both digests, and undo works from such entries
 * alone, so it needs nothing else from the run that wrote them. Both directions end with a
 * replacing commit of a temporary file and a sync of its folder. A process-wide hook behind a
 * mutex is told of the steps as they are passed.
 */
#include "check/InPlaceRepair.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/FileOps.h"
#include "platform/Sha256.h"

namespace trackmend {

namespace {

// A static inside the function is built on first use, once even with several threads, so it does
// not depend on the order in which other files' globals are set up.
std::mutex& hookMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(RepairStep, const std::string&)>& hookSlot()
{
    static std::function<void(RepairStep, const std::string&)> hook;
    return hook;
}

void step(RepairStep s, const std::string& path)
{
    std::function<void(RepairStep, const std::string&)> hook;
    {
        // The hook is copied under the lock and called after it is released: a hook may then set
        // another hook without deadlock, and a slow one does not hold up other threads.
        std::lock_guard lock(hookMutex());
        hook = hookSlot();
    }
    if (hook)
        hook(s, path);
}

// "name.mp3" → "name-2.mp3", "name-3.mp3", ...
std::string numbered(const std::string& name, int n)
{
    if (n == 1)
        return name;
    auto dot = name.rfind('.');
    // A name with no dot, or with its only dot in front, takes the number at its end: ".cover"
    // becomes ".cover-2", while "a.b.mp3" becomes "a.b-2.mp3".
    if (dot == std::string::npos || dot == 0)
        return name + "-" + std::to_string(n);
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

}  // namespace

void setRepairStepHook(std::function<void(RepairStep, const std::string& path)> hook)
{
    std::lock_guard lock(hookMutex());
    hookSlot() = std::move(hook);
}

// The manifest is built from m_folder, since the parameter has been moved from by then; m_folder
// must therefore stay declared before m_manifest.
InPlaceRepairs::InPlaceRepairs(std::string backupFolder)
    : m_folder(std::move(backupFolder)), m_manifest(m_folder)
{
}

PlacementResult InPlaceRepairs::place(const std::string& original, PrivateFile copy,
                                      const std::string& originalSha256, const std::string& repairedSha256)
{
    PlacementResult result;
    auto fail = [&](int error) {
        copy.discard();
        result.error = error;
        return result;
    };
    step(RepairStep::CopyReady, original);

    // The backup, under the original's name or a free numbered one: nothing in the folder is
    // ever replaced.
    const std::string name = fileNamePart(original);
    std::string backup;
    int error = EEXIST;
    // Only a taken name leads to the next number. Another error ends the loop at once, and after
    // 999 taken names EEXIST itself is returned.
    for (int n = 1; n < 1000 && error == EEXIST; ++n) {
        backup = joinPath(m_folder, numbered(name, n));
        error = backupFileNoReplace(original, backup);
    }
    if (error != 0)
        return fail(error);
    // The backup must be the bytes that were repaired: a file changed meanwhile is left alone.
    if (sha256OfFile(backup) != originalSha256) {
        // A backup that cannot be read back gives no digest, which compares unequal, so it ends
        // here as well.
        deleteFile(backup);
        // This outcome carries error 0, so a caller has to look at this flag too before taking the
        // placement as done.
        result.changedMeanwhile = true;
        return fail(0);
    }
    result.backup = absolutePath(backup);
    step(RepairStep::BackedUp, original);

    // The entry goes to disk before the rename, so a process that ends in between leaves a record
    // whose undo finds the original still there. A backup without an entry is deleted; in the
    // later failures it stays, because the manifest already names it.
    if ((error = m_manifest.add({absolutePath(original), result.backup, originalSha256, repairedSha256})) != 0) {
        deleteFile(backup);
        return fail(error);
    }
    step(RepairStep::ManifestWritten, original);

    // Set on the temporary file, so that the file has its ownership from the moment it appears
    // under the original's name.
    if (auto ownership = fileOwnership(original)) {
        if ((error = applyOwnership(copy.path(), *ownership)) != 0)
            return fail(error);
    }
    if ((error = copy.commit(PrivateFile::Placement::Replace, nullptr, true)) != 0)
        return fail(error);
    syncFolder(folderPart(original));
    step(RepairStep::Replaced, original);
    return result;
}

// One result per entry, in the entries' order; a refused or failed file does not stop the ones
// after it.
std::vector<UndoResult> undoRepairs(const std::vector<ManifestEntry>& entries)
{
    std::vector<UndoResult> results;
    for (const ManifestEntry& e : entries) {
        UndoResult r;
        r.path = e.original;
        // With original digest A and repaired digest B: A found means nothing to do, B means the
        // undo may go on to the backup, and anything else, a missing or unreadable file included,
        // counts as changed since.
        const auto now = sha256OfFile(e.original);
        if (now && *now == e.originalSha256) {
            r.status = UndoResult::Status::AlreadyOriginal;
        } else if (!now || *now != e.repairedSha256) {
            r.status = UndoResult::Status::ChangedSince;
        } else if (sha256OfFile(e.backup) != e.originalSha256) {
            r.status = UndoResult::Status::BackupChanged;
        } else {
            // A copy of the backup beside the file, checked, then renamed over it in one step.
            int error = 0;
            std::optional<PrivateFile> copy;
            // The backup is read again and hashed from memory, so the bytes written are the very
            // bytes checked, even if the backup changed after the test above.
            std::ifstream in(e.backup, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Sha256 hash;
            hash.add(bytes.data(), bytes.size());
            // A file that could not be opened has its fail bit set without the end-of-file bit,
            // which tells it from one read to its end.
            if (!in.good() && !in.eof())
                error = EIO;
            else if (Sha256::hex(hash.finish()) != e.originalSha256)
                error = EIO;
            else if (!(copy = PrivateFile::create(e.original, &error)))
                ;
            else if ((error = writeAll(copy->descriptor(), bytes.data(), bytes.size())) == 0) {
                step(RepairStep::UndoCopyReady, e.original);
                if (auto ownership = fileOwnership(e.original))
                    error = applyOwnership(copy->path(), *ownership);
                if (error == 0)
                    error = copy->commit(PrivateFile::Placement::Replace, nullptr, true);
            }
            if (error != 0) {
                // There is no copy to discard when the reading, the digest or the creation failed.
                if (copy)
                    copy->discard();
                r.status = UndoResult::Status::Failed;
                r.error = error;
            } else {
                syncFolder(folderPart(e.original));
                r.status = UndoResult::Status::Restored;
                step(RepairStep::Restored, e.original);
            }
        }
        results.push_back(r);
    }
    return results;
}

}  // namespace trackmend
