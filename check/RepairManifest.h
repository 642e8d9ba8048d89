// The manifest of an in-place repair: per file the original's path, its backup's path and
// both files' SHA-256, so that an undo can put every original back and refuse any file that
// was changed after the repair. Written beside the backups as repair-YYYYMMDD-HHMMSS.json
// (a number appended when the name is taken), each version under a temporary name, renamed
// into place and synced.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace trackmend {

struct ManifestEntry {
    std::string original;         // absolute path of the repaired file
    std::string backup;           // absolute path of its backup
    std::string originalSha256;   // of the original (= the backup)
    std::string repairedSha256;   // of the mended file put in its place
};

class RepairManifest {
public:
    // A manifest not yet on disk in `folder`; its name is claimed by the first write.
    explicit RepairManifest(std::string folder);

    // Adds the entry and writes the whole manifest out: 0 or errno. Files repaired side by
    // side add theirs one at a time, each returning once the manifest on disk holds it.
    int add(const ManifestEntry& entry);

    // Read once the files are done.
    const std::string& path() const { return m_path; }
    const std::vector<ManifestEntry>& entries() const { return m_entries; }

private:
    int write();

    std::string m_folder;
    std::string m_path;   // empty until claimed
    std::vector<ManifestEntry> m_entries;
    std::mutex m_adding;
};

// The manifest's document for these entries (also what add writes).
std::string renderManifest(const std::vector<ManifestEntry>& entries);
// Reads a manifest; nullopt, with what is wrong in `error`, for a file that is none.
std::optional<std::vector<ManifestEntry>> readManifest(const std::string& path, std::string& error);

}  // namespace trackmend
