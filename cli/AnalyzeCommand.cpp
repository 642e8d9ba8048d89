#include <ostream>

#include "cli/Commands.h"

namespace trackmend::cli {

// Placeholder until the analyze command lands.
CLI::App* addAnalyzeCommand(CLI::App& app, CommandContext& context)
{
    CLI::App* command = app.add_subcommand("analyze", "not available yet");
    command->allow_extras();
    command->callback([&context] {
        context.err << "trackmend-cli: analyze is not available yet\n";
        context.exitCode = 2;
    });
    return command;
}

}  // namespace trackmend::cli
