// The sub-commands of trackmend-cli; each file registers its own options.
#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>

namespace trackmend::cli {

struct CommandContext {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    int exitCode = 0;
    // A folder that could not be listed or gave no file: the run's status is at least 1.
    bool pathProblems = false;
};

CLI::App* addAnalyzeCommand(CLI::App& app, CommandContext& context);
CLI::App* addConvertCommand(CLI::App& app, CommandContext& context);
CLI::App* addDecodeCommand(CLI::App& app, CommandContext& context);
CLI::App* addInfoCommand(CLI::App& app, CommandContext& context);
CLI::App* addRepairCommand(CLI::App& app, CommandContext& context);

}  // namespace trackmend::cli
