/*
 * Expands the path arguments into one flat list of files. collectFiles handles the arguments in
 * order and hands folders to collectFolder, which appends to the same list and calls itself for
 * sub-folders. A missing or unsuitable path makes the result nullopt, but only after all arguments
 * were looked at, so that each such path gets its message. Folder trouble only sets the problems
 * flag. Duplicates stay: a file named twice is listed twice.
 */
#include "cli/PathCollection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ostream>

#include "platform/DisplayText.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

namespace {

bool hasMp3Extension(const std::string& name)
{
    // For a shorter name size() - 4 would wrap around and substr would throw.
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 are where char is signed.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".mp3";
}

// Adds the folder's files; false when the folder or one below it could not be listed (each
// named on `err`). `hasSubfolders` tells whether the folder holds any.
bool collectFolder(const std::string& folder, bool recursive, std::vector<std::string>& files, bool& hasSubfolders,
                   std::ostream& err)
{
    int error = 0;
    // PATH_MAX counts the closing null, so a limit of 4096 leaves 4095 bytes of path. A longer
    // folder path is not tried, and the comma expression supplies the error for the message.
    auto entries = folder.size() >= PATH_MAX ? (error = ENAMETOOLONG, std::nullopt) : listDirectoryEntries(folder, &error);
    if (!entries) {
        err << "trackmend-cli: " << formatText(62705, displayText(folder), systemErrorText(error)) << '\n';
        return false;
    }
    // Compares bytes, not letters of a language: "B.mp3" comes before "a.mp3".
    std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // Sub-folders wait here until the folder's own files are listed, and keep the sorted order.
    std::vector<std::string> subfolders;
    bool ok = true;
    for (const auto& entry : *entries) {
        std::string path = joinPath(folder, entry.name);
        if (entry.kind == PathKind::RegularFile && hasMp3Extension(entry.name)) {
            if (path.size() >= PATH_MAX) {
                // It could not even be opened: no verdict, a message.
                err << "trackmend-cli: " << formatText(62007, displayText(path), systemErrorText(ENAMETOOLONG)) << '\n';
                ok = false;
            } else {
                files.push_back(path);
            }
        } else if (entry.kind == PathKind::Directory && !entry.symbolicLink) {
            hasSubfolders = true;
            if (recursive)
                subfolders.push_back(path);
        }
    }
    for (const auto& sub : subfolders) {
        bool below = false;
        // The call stands to the left of && so that an earlier failure does not skip the remaining
        // sub-folders.
        ok = collectFolder(sub, recursive, files, below, err) && ok;
    }
    return ok;
}

}  // namespace

std::optional<std::vector<std::string>> collectFiles(const std::vector<std::string>& paths, bool recursive,
                                                     std::ostream& err, bool& problems)
{
    problems = false;
    std::vector<std::string> files;
    bool refused = false;
    for (const auto& path : paths) {
        switch (pathKind(path)) {
        case PathKind::RegularFile:
            files.push_back(path);
            break;
        case PathKind::Directory: {
            // One separator between folder and name, whatever the folder was typed with.
            std::string folder = path;
            // Stops at one character, so "/" stays as it is while "music//" becomes "music".
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            // The list is shared by all arguments; only its growth from here on shows whether this
            // folder gave a file.
            const std::size_t before = files.size();
            bool hasSubfolders = false;
            // Files collected before or beside a failure stay in the list.
            if (!collectFolder(folder, recursive, files, hasSubfolders, err)) {
                problems = true;
            } else if (files.size() == before) {
                // Nothing to check is said, never passed off as a sound collection.
                err << "trackmend-cli: "
                    << formatText(hasSubfolders && !recursive ? 62707 : 62706, displayText(path)) << '\n';
                problems = true;
            }
            break;
        }
        case PathKind::Missing:
            err << "trackmend-cli: " << formatText(62002, displayText(path)) << '\n';
            refused = true;
            break;
        case PathKind::Other:
            err << "trackmend-cli: " << formatText(62003, displayText(path)) << '\n';
            refused = true;
            break;
        }
    }
    if (refused)
        return std::nullopt;
    return files;
}

}  // namespace trackmend::cli
