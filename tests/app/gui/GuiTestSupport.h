// What the desktop program's tests share: scripted answers for the questions the program
// asks, a help recorder, a scripted run logic for the dialog windows, and screenshots.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/image.h>

#include "app/gui/CHelpViewer.h"
#include "app/gui/JobDialogs.h"
#include "app/gui/CJobWnd.h"
#include "app/gui/CPrompts.h"

namespace trackmend::gui_test {

struct ScriptedPrompts : CPrompts {
    std::deque<std::optional<std::vector<std::string>>> files;   // answers of the open dialog
    std::string filesFolder;                                     // the folder they are in
    std::deque<std::optional<std::string>> folders;              // answers of the folder chooser
    std::deque<std::optional<std::string>> savePaths;
    std::deque<bool> yesNo;
    std::vector<std::string> messages, questions, addresses;
    std::vector<std::string> startFolders;                       // where each chooser started
    std::vector<std::string> titles;                             // each chooser's title
    std::vector<std::string> wildcards;                          // each open dialog's filter
    std::vector<std::string> defaultNames;                       // the save dialog's preset names

    std::optional<std::vector<std::string>> ChooseFiles(wxWindow*, const wxString& title, const wxString&,
                                                        const std::string& folder, std::string& chosen) override;
    std::optional<std::string> ChooseFolder(wxWindow*, const wxString& title, const std::string& folder) override;
    std::optional<std::string> ChooseSavePath(wxWindow*, const wxString& defaultName, const wxString&,
                                              const std::string& folder) override;
    bool AskYesNo(wxWindow*, const wxString& text, MessageIcon) override;
    void ShowMessage(wxWindow*, const wxString& text, MessageIcon) override;
    bool OpenAddress(const std::string& address) override;
};

struct RecordingHelp : CHelpViewer {
    std::vector<int> contexts;
    void ShowContext(int context) override { contexts.push_back(context); }
};

// A run logic for the windows' tests: each file takes a few progress steps, then gets a
// path line and a verdict line, red when its name holds "bad"; Stop, Close and the end of
// the run follow the job dialogs' pattern. `onStep(file, step)` lets a test act mid-run.
class ScriptedRun : public CJobDialog {
public:
    ScriptedRun(CDialogWindow& window, std::vector<std::string> paths, std::string destination, int helpContext);

    bool OnInitDialog() override;
    void OnStart() override;
    // Asks for a path as Save Results does and writes a line there.
    void OnSaveResults() override;
    void OnMoveCorruptFiles() override { ++moveClicks; }

    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return m_bStopRequested; }
    void SetProgress(int percent) override { ShowProgress(percent); }
    int GetResultsTitle() const override { return helpContext == 1040 ? 61215 : 61223; }

    std::vector<std::string> paths;
    std::string destination;
    int helpContext;
    RunFacts Facts() const override;

    int runs = 0, saveClicks = 0, moveClicks = 0;
    int filesDone = 0, badFiles = 0;
    bool stopped = false;
    std::function<void(int file, int step)> onStep;
    std::function<void()> atEnd;   // after the run's closing message
};

// The window and run of the job dialog opened last.
extern CJobWnd* g_window;
extern ScriptedRun* g_run;
// The next dialog runs this once it is shown (and must end it).
void WhenDialogShown(std::function<void()> action);
// Puts scripted run logic, answers and a help recorder into the application.
ScriptedPrompts& UseScriptedPrompts();
RecordingHelp& UseRecordingHelp();
void UseScriptedRuns();
// The program's own run logic behind the windows (the window opened last in g_window).
void UseProgramRuns();

// Lets pending events and drawing happen.
void Settle(int rounds = 8);
// The window as drawn on the screen.
wxImage Grab(wxWindow* window);
// Keeps a picture of the window in the build folder (TRACKMEND_SCREENSHOTS), named with
// the language.
void Screenshot(wxWindow* window, const std::string& name);
// The whole screen (for the desktop's own dialogs, whose size wx does not know).
void ScreenshotScreen(const std::string& name);
bool German();

}  // namespace trackmend::gui_test
