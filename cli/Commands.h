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

// Each adds its sub-command with name and description; the options and the action only when
// `named` (its name is among the arguments): a sub-command not named cannot run, and --help
// shows of it only what it was given.
CLI::App* addAnalyzeCommand(CLI::App& app, CommandContext& context, bool named);
CLI::App* addConvertCommand(CLI::App& app, CommandContext& context, bool named);
CLI::App* addDecodeCommand(CLI::App& app, CommandContext& context, bool named);
CLI::App* addInfoCommand(CLI::App& app, CommandContext& context, bool named);
CLI::App* addRepairCommand(CLI::App& app, CommandContext& context, bool named);

}  // namespace trackmend::cli
