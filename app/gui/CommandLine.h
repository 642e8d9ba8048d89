// The program's own command line, read before the toolkit starts so that --help and
// --version need no display: the files and folders to analyse at once (what a file
// manager's "Open with" passes), and the toolkit's display options passed on to it.
#pragma once

#include <string>
#include <vector>

struct ProgramArguments {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    std::vector<std::string> paths;      // in the order given
    std::vector<std::string> toolkit;    // argv[0] and the toolkit's own options
    std::string refused;                 // the option not understood
};

ProgramArguments ParseProgramArguments(int argc, const char* const* argv);
