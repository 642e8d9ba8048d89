// Turns the PATH arguments into the list of files of a run, in the documented order.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace trackmend::cli {

// A file is taken as given; a folder stands for its regular "*.mp3" files (any case),
// sorted by the bytes of their names, and with `recursive` its sub-folders after them,
// depth first, never through a symbolic link. A missing path or one that is neither a
// regular file nor a folder is refused: a message on `err` and nullopt. A folder that
// cannot be listed (or whose path is too long to open) and a folder PATH that gives no file
// are named on `err` and set `problems`; the run goes on with the other files.
std::optional<std::vector<std::string>> collectFiles(const std::vector<std::string>& paths, bool recursive,
                                                     std::ostream& err, bool& problems);

}  // namespace trackmend::cli
