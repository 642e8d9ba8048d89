/*
 * Sorts the arguments in one pass into paths, toolkit options and an action, without calling the
 * toolkit. A help, version or unknown option ends the pass at once, so the first of them decides
 * and the arguments after it go unread.
 */
#include "app/gui/CommandLine.h"

#include <string_view>

namespace {

// The options GTK takes itself (it removes them before wx sees the command line); those
// that take a value may give it in the next argument.
bool IsToolkitOption(std::string_view arg, bool& takesValue)
{
    for (std::string_view name : {"--display", "--name", "--class", "--gtk-module", "--gdk-debug", "--gdk-no-debug",
                                  "--gtk-debug", "--gtk-no-debug"}) {
        if (arg == name) {
            takesValue = true;
            return true;
        }
        // Matches the joined form, "--display=:1". The length test comes first so that the index
        // of '=' is in range.
        if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
            takesValue = false;
            return true;
        }
    }
    takesValue = false;
    return arg == "--g-fatal-warnings" || arg == "--sync";
}

}  // namespace

ProgramArguments ParseProgramArguments(int argc, const char* const* argv)
{
    ProgramArguments result;
    // The toolkit list starts with a program name even when argc is 0.
    result.toolkit.push_back(argc > 0 ? argv[0] : "trackmend");
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone "-" and an empty argument count as paths, and the empty test must precede arg[0].
        // After "--" everything is a path, even "--help".
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            result.paths.emplace_back(arg);
            continue;
        }
        bool takesValue = false;
        if (arg == "--") {
            options = false;
        } else if (arg == "-h" || arg == "--help") {
            result.action = ProgramArguments::Action::Help;
            return result;
        } else if (arg == "--version") {
            result.action = ProgramArguments::Action::Version;
            return result;
        } else if (IsToolkitOption(arg, takesValue)) {
            result.toolkit.emplace_back(arg);
            // Advancing i consumes the value, so in "--display :1 a.mp3" only a.mp3 becomes a
            // path. As the last argument, the option is passed on alone.
            if (takesValue && i + 1 < argc)
                result.toolkit.emplace_back(argv[++i]);
        } else {
            result.action = ProgramArguments::Action::Refuse;
            result.refused = arg;
            return result;
        }
    }
    return result;
}
