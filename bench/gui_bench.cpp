// Times the desktop program's own runs from inside: from the press of Start to the run's
// closing message, with the real windows and the program's run logic. Started by
// bench/gui.sh under Xvfb:
//   trackmend_gui_bench analyze RUNS PATH...        (the files of the analysis)
//   trackmend_gui_bench convert RUNS DEST PATH...   (the files of the conversion)
// Prints one line per run: "seconds: S".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/app.h>
#include <wx/log.h>

#include "app/gui/CJobWnd.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/CPrompts.h"
#include "app/gui/CSettings.h"
#include "app/gui/Language.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_started;
Clock::time_point g_ended;

// Notes the moment Start is pressed (by click, key or the dialog's own start).
class BenchApp : public CPeltrixSonavetApp {
public:
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_BUTTON && event.GetId() == IDC_START)
            g_started = Clock::now();
        return CPeltrixSonavetApp::FilterEvent(event);
    }
};

// The closing message ends the timing and then the dialog; no question waits for a click.
class BenchPrompts : public CPrompts {
public:
    void ShowMessage(wxWindow* parent, const wxString& text, MessageIcon) override
    {
        g_ended = Clock::now();
        std::fprintf(stderr, "message: %s\n", static_cast<const char*>(text.utf8_str()));
        if (auto* window = dynamic_cast<CJobWnd*>(parent))
            window->CallAfter([window] { window->PressButton(IDC_CLOSE); });
    }
    bool AskYesNo(wxWindow* parent, const wxString& text, MessageIcon icon) override
    {
        ShowMessage(parent, text, icon);
        return false;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(CPeltrixSonavetApp);

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s analyze RUNS PATH... | convert RUNS DEST PATH...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int runs = std::atoi(argv[2]);
    int first = 3;
    std::string destination;
    if (mode == "convert")
        destination = argv[first++];
    std::vector<std::string> paths(argv + first, argv + argc);

    PrepareLanguage();
    // The program's application object, with the moment of Start noted.
    wxApp::SetInstance(new BenchApp);
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    auto& app = wxGetApp();
    app.SetPrompts(std::make_unique<BenchPrompts>());
    // Settings of the benchmark's own: every file checked afresh (no results cache), the
    // files side by side on all processors.
    char settingsPath[] = "/tmp/trackmend-gui-bench-XXXXXX";
    const int settingsFile = ::mkstemp(settingsPath);
    if (settingsFile < 0) {
        std::fprintf(stderr, "no settings file for the benchmark\n");
        return 1;
    }
    static constexpr char kSettings[] = "[Settings]\nResultsCache=0\n";
    const bool written = ::write(settingsFile, kSettings, sizeof kSettings - 1) == static_cast<ssize_t>(sizeof kSettings - 1);
    ::close(settingsFile);
    if (!written) {
        std::fprintf(stderr, "no settings file for the benchmark\n");
        return 1;
    }
    app.SetSettings(std::make_unique<CSettings>(settingsPath));
    std::vector<std::string> files = ExpandDroppedPaths(paths);
    for (int run = 0; run < runs; ++run) {
        g_started = g_ended = Clock::time_point();
        if (mode == "convert")
            app.RunConvertDialog(app.GetMainFrame(), files, destination, true);
        else
            app.RunAnalyzeDialog(app.GetMainFrame(), files, true);
        if (g_ended <= g_started) {
            std::fprintf(stderr, "the run did not end with its message\n");
            return 1;
        }
        std::printf("seconds: %.4f\n", std::chrono::duration<double>(g_ended - g_started).count());
        std::fflush(stdout);
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    ::unlink(settingsPath);
    return 0;
}
