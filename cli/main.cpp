/*
 * Passes the arguments after the program name to the command line's run function and returns its
 * status.
 */
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/Cli.h"

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = trackmend::cli::run(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
    std::cout.flush();
    return status;
}
