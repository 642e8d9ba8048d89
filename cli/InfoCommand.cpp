#include <ostream>

#include "cli/Commands.h"

namespace trackmend::cli {

// Placeholder until the info command lands.
CLI::App* addInfoCommand(CLI::App& app, CommandContext& context)
{
    CLI::App* command = app.add_subcommand("info", "not available yet");
    command->allow_extras();
    command->callback([&context] {
        context.err << "trackmend-cli: info is not available yet\n";
        context.exitCode = 2;
    });
    return command;
}

}  // namespace trackmend::cli
