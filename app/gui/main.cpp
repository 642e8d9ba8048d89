/*
 * Decides from the command line whether to print a text and end, or to start the wx application.
 * Help and version return 0 and a refused argument returns 2, all before the toolkit starts.
 * PrepareLanguage comes first because the help and refusal texts come from the string table.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <wx/app.h>

#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/CommandLine.h"
#include "app/gui/Language.h"
#include "platform/StringTable.h"

wxIMPLEMENT_APP_NO_MAIN(CPeltrixSonavetApp);

int main(int argc, char** argv)
{
    PrepareLanguage();
    ProgramArguments arguments = ParseProgramArguments(argc, argv);
    switch (arguments.action) {
    case ProgramArguments::Action::Help:
        std::printf("%s\n", trackmend::loadString(63317).c_str());
        return 0;
    case ProgramArguments::Action::Version:
        std::printf("trackmend %s\n", TRACKMEND_VERSION);
        return 0;
    case ProgramArguments::Action::Refuse:
        std::fprintf(stderr, "%s\n", trackmend::formatText(63318, arguments.refused).c_str());
        return 2;
    case ProgramArguments::Action::Run:
        break;
    }
    CPeltrixSonavetApp::SetStartupPaths(arguments.paths);
    std::vector<char*> toolkit;
    for (std::string& arg : arguments.toolkit)
        toolkit.push_back(arg.data());
    // The array ends with a null pointer like argv, which the count leaves out. Its pointers lead
    // into arguments.toolkit, which must stay unchanged until wxEntry returns.
    toolkit.push_back(nullptr);
    int count = static_cast<int>(toolkit.size()) - 1;
    return wxEntry(count, toolkit.data());
}
