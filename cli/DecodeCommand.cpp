#include <ostream>

#include "cli/Commands.h"

namespace trackmend::cli {

// Placeholder until the decode command lands.
CLI::App* addDecodeCommand(CLI::App& app, CommandContext& context)
{
    CLI::App* command = app.add_subcommand("decode", "not available yet");
    command->allow_extras();
    command->callback([&context] {
        context.err << "trackmend-cli: decode is not available yet\n";
        context.exitCode = 2;
    });
    return command;
}

}  // namespace trackmend::cli
