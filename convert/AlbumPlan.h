// The albums of a run in the album modes: each run of consecutive files from one source
// folder (a folder given or walked, whose files the path collection keeps together). An
// album's gain is known once all its files have had their first pass.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace trackmend {

class AlbumPlan {
public:
    explicit AlbumPlan(const std::vector<std::string>& files);

    // The files [first, end) of the album that holds file `index`.
    std::size_t first(std::size_t index) const { return m_first[index]; }
    std::size_t end(std::size_t index) const { return m_end[index]; }

    static std::string FolderOf(const std::string& path);

private:
    std::vector<std::size_t> m_first;
    std::vector<std::size_t> m_end;
};

}  // namespace trackmend
