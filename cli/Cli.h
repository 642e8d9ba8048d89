// The command line: `main` forwards here so that tests and fuzz targets can run it whole.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace trackmend::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitAttention = 1,
    kExitRefused = 2,
    kExitNoSpace = 3,
    kExitShortOfResources = 4,   // no memory, file handles or threads even for one file at a time
    kExitInterrupted = 130,
};

// Runs one command line (args without the program name). `errIsTerminal` turns the
// progress display on.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal);

}  // namespace trackmend::cli
