#include "cli/Cli.h"

#include <ostream>

#include "cli/Commands.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

namespace {

// --lang decides the language of --help too, so it is looked at before parsing.
void applyLanguage(const std::vector<std::string>& args)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--lang" && i + 1 < args.size())
            value = args[i + 1];
        else if (args[i].starts_with("--lang="))
            value = args[i].substr(7);
        else
            continue;
        if (auto language = parseLanguage(value))
            setCurrentLanguage(*language);
    }
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    setCurrentLanguage(languageFromEnvironment());
    applyLanguage(args);

    CLI::App app{"trackmend-cli: checks MP3 files frame by frame and converts them to WAVE files.",
                 "trackmend-cli"};
    app.set_version_flag("--version", std::string("trackmend-cli ") + TRACKMEND_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    std::string language;
    app.add_option("--lang", language, "Language of the texts: en or de")->check(CLI::IsMember({"en", "de"}));

    CommandContext context{out, err, errIsTerminal};
    addAnalyzeCommand(app, context);
    addConvertCommand(app, context);
    addDecodeCommand(app, context);
    addInfoCommand(app, context);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        out << std::string("trackmend-cli ") + TRACKMEND_VERSION << '\n';
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        err << "trackmend-cli: " << e.what() << '\n';
        err << "Try 'trackmend-cli --help' for more information.\n";
        return kExitRefused;
    }
    return context.exitCode;
}

}  // namespace trackmend::cli
