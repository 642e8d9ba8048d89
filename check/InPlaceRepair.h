// Putting proved mended copies in the place of their originals, and undoing it. In this
// order, per file: the copy already written and proved under a temporary name in the
// original's folder; the original backed up into the backup folder without removing it; the
// manifest written; then the copy renamed over the original in one step, with the original's
// mode (and owner, as root). At every moment the original's path holds the original or the
// mended file, whole.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "check/RepairManifest.h"
#include "platform/PrivateFile.h"

namespace trackmend {

enum class RepairStep {
    CopyReady,        // the proved copy lies under its temporary name
    BackedUp,         // the backup is in the backup folder
    ManifestWritten,  // the manifest names the file
    Replaced,         // the copy stands under the original's name
    UndoCopyReady,    // undo: the original's bytes lie under a temporary name beside the file
    Restored,         // undo: the original stands under its name again
};

// Called at each step (tests stop or end the process there).
void setRepairStepHook(std::function<void(RepairStep, const std::string& path)> hook);

struct PlacementResult {
    int error = 0;                // 0, or the system's error number
    bool changedMeanwhile = false;   // the original changed while it was repaired
    std::string backup;           // where the original went
};

class InPlaceRepairs {
public:
    explicit InPlaceRepairs(std::string backupFolder);

    // `copy` is the proved mended copy in the original's folder. On success the original's
    // path holds the copy; on failure the copy is removed and the original is as it was.
    PlacementResult place(const std::string& original, PrivateFile copy, const std::string& originalSha256,
                          const std::string& repairedSha256);

    const std::string& manifestPath() const { return m_manifest.path(); }

private:
    std::string m_folder;
    RepairManifest m_manifest;
};

struct UndoResult {
    enum class Status {
        Restored,
        AlreadyOriginal,   // the file is the original already (the repair never reached it)
        ChangedSince,      // the mended file was changed after the repair: refused
        BackupChanged,     // the backup is not the original any more: refused
        Failed,            // a system error (`error`)
    };
    Status status = Status::Failed;
    std::string path;
    int error = 0;
};

std::vector<UndoResult> undoRepairs(const std::vector<ManifestEntry>& entries);

}  // namespace trackmend
