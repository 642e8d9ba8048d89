/*
 * Cuts the file list wherever the folder changes and notes for each file where its stretch begins
 * and ends.
 */
#include "convert/AlbumPlan.h"

namespace trackmend {

std::string AlbumPlan::FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

AlbumPlan::AlbumPlan(const std::vector<std::string>& files) : m_first(files.size()), m_end(files.size())
{
    std::size_t first = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0 && FolderOf(files[i]) != FolderOf(files[i - 1])) {
            for (std::size_t j = first; j < i; ++j)
                m_end[j] = i;
            first = i;
        }
        m_first[i] = first;
    }
    // No folder change follows the last album, so it is closed here: a/1, a/2, b/3 give the ends
    // 2, 2, 3.
    for (std::size_t j = first; j < files.size(); ++j)
        m_end[j] = files.size();
}

}  // namespace trackmend
