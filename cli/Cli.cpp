/*
 * Runs one command line from raw arguments to exit code. The language is settled first, because
 * the texts of options and sub-commands are loaded as the parser is built. Parsing then invokes
 * the chosen sub-command's callback, which does the work and leaves its status in the shared
 * CommandContext. Help, version, bad arguments and a shortage of memory or handles leave the
 * parser as exceptions and are mapped to exit codes here.
 */
#include "cli/Cli.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <ostream>
#include <string_view>

#include "cli/Commands.h"
#include "platform/DisplayText.h"
#include "platform/Executor.h"
#include "platform/ResourceShortage.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

namespace {

// --lang decides the language of --help too, so it is looked at before parsing.
void applyLanguage(const std::vector<std::string>& args)
{
    // Runs to the end, so the last usable value wins: `--lang en --lang=de` gives German. A
    // trailing `--lang` without a value is passed over.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--lang" && i + 1 < args.size())
            value = args[i + 1];
        else if (args[i].starts_with("--lang="))
            value = args[i].substr(7);
        else
            continue;
        // An unknown value leaves the language as it was; the parser's own check on --lang reports
        // it later.
        if (auto language = parseLanguage(value))
            setCurrentLanguage(*language);
    }
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    adaptToAddressSpaceLimit();
    prepareThreadForWork();
    setCurrentLanguage(languageFromEnvironment());
    // After the environment, so that an explicit --lang overrides it.
    applyLanguage(args);

    CLI::App app{"trackmend-cli: " + loadString(62010), "trackmend-cli"};
    app.option_defaults()->group(loadString(62021));
    app.set_help_flag("-h,--help", loadString(62011));
    app.set_version_flag("--version", std::string("trackmend-cli ") + TRACKMEND_VERSION, loadString(62012));
    auto formatter = app.get_formatter();
    formatter->label("Usage", loadString(62020));
    formatter->label("OPTIONS", loadString(62021));
    formatter->label("SUBCOMMAND", loadString(62022));
    formatter->label("SUBCOMMANDS", loadString(62022));
    formatter->label("Positionals", loadString(62023));
    formatter->label("POSITIONALS", loadString(62023));
    formatter->label("REQUIRED", loadString(62024));
    app.require_subcommand(1);
    // Lets a sub-command hand options it does not know to the main parser, so `analyze --lang de`
    // works as well as `--lang de analyze`.
    app.fallthrough();
    // Only receives the parsed value, for the check and the help; applyLanguage has already acted
    // on it. It must live until parsing ends, as the option keeps a reference.
    std::string language;
    app.add_option("--lang", language, loadString(62013))->check(CLI::IsMember({"en", "de"}));

    CommandContext context{out, err, errIsTerminal};
    // Only a sub-command whose name is among the arguments can be chosen (names are matched
    // whole and exactly), so only those get their options made.
    const auto named = [&args](std::string_view name) { return std::find(args.begin(), args.end(), name) != args.end(); };
    addAnalyzeCommand(app, context, named("analyze"));
    addConvertCommand(app, context, named("convert"));
    addDecodeCommand(app, context, named("decode"));
    addInfoCommand(app, context, named("info"));
    addRepairCommand(app, context, named("repair"));

    // The empty filter asks for all registered sub-commands; without an argument the call would
    // give only those already parsed, none at this point.
    for (CLI::App* command : app.get_subcommands({})) {
        command->group(loadString(62022));
        if (CLI::Option* help = command->get_help_ptr())
            help->group(loadString(62021));
    }

    // This overload of parse takes its arguments from the back of the vector, so `analyze a.mp3`
    // has to go in as `a.mp3`, `analyze`.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const ResourceShortage& e) {
        // Before or outside a run's own ending (listing the folders, decode, info): the same
        // end, the files being written removed.
        out.flush();
        err << resourceShortageMessage(e) << '\n';
        return kExitShortOfResources;
    } catch (const std::bad_alloc&) {
        out.flush();
        // Building the message can itself run out of memory, and an exception leaving this handler
        // would cost the exit code.
        try {
            err << resourceShortageMessage(ResourceShortage(ENOMEM, ResourceShortage::Kind::memory)) << '\n';
        } catch (...) {
            err << std::strerror(ENOMEM) << '\n';   // no memory even for the message
        }
        return kExitShortOfResources;
    } catch (const CLI::CallForHelp&) {
        // Help and version requests derive from ParseError in CLI11, so their handlers must stay
        // above that one, or --help would end as a refused command line.
        out << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        out << std::string("trackmend-cli ") + TRACKMEND_VERSION << '\n';
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        err << "trackmend-cli: " << displayText(e.what()) << '\n';
        err << loadString(62025) << '\n';
        return kExitRefused;
    }
    return context.exitCode;
}

}  // namespace trackmend::cli
