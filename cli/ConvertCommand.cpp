#include <ostream>

#include "cli/Commands.h"

namespace trackmend::cli {

// Placeholder until the convert command lands.
CLI::App* addConvertCommand(CLI::App& app, CommandContext& context)
{
    CLI::App* command = app.add_subcommand("convert", "not available yet");
    command->allow_extras();
    command->callback([&context] {
        context.err << "trackmend-cli: convert is not available yet\n";
        context.exitCode = 2;
    });
    return command;
}

}  // namespace trackmend::cli
