// The program's command line: the files and folders a file manager passes, --help and
// --version without a display, the toolkit's options passed on, and the analysis that
// the paths start.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <sys/wait.h>

#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/CommandLine.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::gui_test;
using Action = ProgramArguments::Action;

// The toolkit's list begins with the program name, as an argv does. Reading stops at --help and at
// an unknown option: --bogus after --help is not refused, and b.mp3 after --bogus is not among the
// paths. A separate value such as :3 goes along with --display instead of counting as a path.
// After -- everything is a path, even --help.
TEST(CommandLine, ArgumentsAreReadBeforeTheToolkitStarts)
{
    using Strings = std::vector<std::string>;
    const struct {
        Strings args;
        Action action;
        Strings paths;
        Strings toolkit;
        std::string refused;
    } cases[] = {
        {{}, Action::Run, {}, {"trackmend"}, ""},
        {{"a.mp3", "Music/"}, Action::Run, {"a.mp3", "Music/"}, {"trackmend"}, ""},
        {{"--help", "--bogus"}, Action::Help, {}, {"trackmend"}, ""},
        {{"x.mp3", "-h"}, Action::Help, {"x.mp3"}, {"trackmend"}, ""},
        {{"--version"}, Action::Version, {}, {"trackmend"}, ""},
        {{"--display", ":3", "a.mp3"}, Action::Run, {"a.mp3"}, {"trackmend", "--display", ":3"}, ""},
        {{"--display=:3", "--name=x"}, Action::Run, {}, {"trackmend", "--display=:3", "--name=x"}, ""},
        {{"--", "--help", "-"}, Action::Run, {"--help", "-"}, {"trackmend"}, ""},
        {{"a.mp3", "--bogus", "b.mp3"}, Action::Refuse, {"a.mp3"}, {"trackmend"}, "--bogus"},
        {{"-x"}, Action::Refuse, {}, {"trackmend"}, "-x"},
    };
    for (const auto& c : cases) {
        // Holds pointers into the strings of c.args, which outlive the call.
        std::vector<const char*> argv = {"trackmend"};
        for (const auto& arg : c.args)
            argv.push_back(arg.c_str());
        ProgramArguments parsed = ParseProgramArguments(static_cast<int>(argv.size()), argv.data());
        std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.action, c.action) << name;
        EXPECT_EQ(parsed.paths, c.paths) << name;
        EXPECT_EQ(parsed.toolkit, c.toolkit) << name;
        EXPECT_EQ(parsed.refused, c.refused) << name;
    }
}

namespace {

// The status stays -1 when the program cannot be started through the pipe or does not end by a
// normal exit.
struct Output {
    int status = -1;
    std::string out;
};

// The program run without a display, in the language of the tests.
Output RunProgram(const std::string& args)
{
    // Both display variables are removed, so a program that tried to open a window would fail
    // here. LANGUAGE goes too, because it can override the language that LC_ALL sets. Error output
    // is joined to the normal output, so one string holds both.
    std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE LC_ALL=") +
                          (German() ? "de_DE.UTF-8" : "C") + " " TRACKMEND_BUILD_DIR "/trackmend " + args + " 2>&1";
    Output result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    // Reads until fread returns 0; a short read still appends just the n bytes it got.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.out.append(buffer, n);
    // pclose returns a wait status, from which the exit code has to be extracted.
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

TEST(CommandLine, HelpAndVersionNeedNoDisplay)
{
    Output help = RunProgram("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, loadString(63317) + "\n");
    Output version = RunProgram("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("trackmend ") + TRACKMEND_VERSION + "\n");
    // An unknown option ends with status 2 and a message that names it, also without a display.
    Output refused = RunProgram("--bogus");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, formatText(63318, std::string("--bogus")) + "\n");
}

TEST(CommandLine, PathsOpenTheAnalysisAndStartIt)
{
    ScriptedPrompts& prompts = UseScriptedPrompts();
    // With scripted runs the files' content does not matter: g_run records the paths and counts
    // the starts.
    UseScriptedRuns();
    test::TempDir music;
    std::ofstream(music.file("one.mp3")) << "x";
    std::ofstream(music.file("Two.MP3")) << "x";
    std::vector<std::string> analysed;
    int runs = 0;
    WhenDialogShown([&] {
        // Nobody presses Start here. The wait is limited to 50 rounds, so a run that never starts
        // fails the test instead of hanging it.
        for (int i = 0; i < 50 && g_run->runs == 0; ++i)
            Settle(1);
        analysed = g_run->paths;
        runs = g_run->runs;
        g_window->PressButton(IDC_CLOSE);
    });
    // As the program does once its window is up.
    EXPECT_TRUE(wxGetApp().GetMainFrame()->AnalyzePaths({music.file("one.mp3"), music.path(), "/not/here.mp3"}));
    // The folder is replaced by its files at its place in the arguments, so one.mp3 appears twice:
    // once by name and once from the folder. In the folder one.mp3 comes before Two.MP3, so the
    // order ignores case; by bytes, T would come before o.
    EXPECT_EQ(analysed, (std::vector<std::string>{music.file("one.mp3"), music.file("Two.MP3"), music.file("one.mp3")}));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(prompts.messages.front(), formatText(63319, std::string("/not/here.mp3")));
}
