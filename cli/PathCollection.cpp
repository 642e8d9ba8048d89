#include "cli/PathCollection.h"

#include <algorithm>
#include <ostream>

#include "platform/FileOps.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

namespace {

bool hasMp3Extension(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".mp3";
}

void collectFolder(const std::string& folder, bool recursive, std::vector<std::string>& files)
{
    auto names = listDirectory(folder);
    if (!names)
        return;
    std::sort(names->begin(), names->end());
    std::vector<std::string> subfolders;
    for (const auto& name : *names) {
        std::string path = joinPath(folder, name);
        PathKind kind = pathKind(path);
        if (kind == PathKind::RegularFile && hasMp3Extension(name))
            files.push_back(path);
        else if (recursive && kind == PathKind::Directory && !isSymbolicLink(path))
            subfolders.push_back(path);
    }
    for (const auto& sub : subfolders)
        collectFolder(sub, recursive, files);
}

}  // namespace

std::optional<std::vector<std::string>> collectFiles(const std::vector<std::string>& paths, bool recursive,
                                                     std::ostream& err)
{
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
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            collectFolder(folder, recursive, files);
            break;
        }
        case PathKind::Missing:
            err << "trackmend-cli: " << formatText(62002, path) << '\n';
            refused = true;
            break;
        case PathKind::Other:
            err << "trackmend-cli: " << formatText(62003, path) << '\n';
            refused = true;
            break;
        }
    }
    if (refused)
        return std::nullopt;
    return files;
}

}  // namespace trackmend::cli
