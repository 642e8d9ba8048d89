// Runs the built trackmend-cli as a user would, capturing both streams and the status.
#pragma once

#include <string>

namespace trackmend::test {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// `arguments` is appended to the program's path as shell words (quote paths yourself).
CliResult runCli(const std::string& arguments, const std::string& environment = "LC_ALL=C");
std::string quote(const std::string& path);

}  // namespace trackmend::test
