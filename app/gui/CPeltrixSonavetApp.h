// The application object: start-up, the settings, the help context and the seams
// (questions to the user, help, run logic) that the tests replace.
#pragma once

#include <memory>
#include <string>

#include <wx/app.h>

#include "app/gui/CHelpViewer.h"
#include "app/gui/JobDialogs.h"
#include "app/gui/CPrompts.h"
#include "app/gui/CSettings.h"

class wxDocManager;
class CMainFrame;

class CPeltrixSonavetApp : public wxApp {
public:
    CPeltrixSonavetApp();
    ~CPeltrixSonavetApp() override;

    bool OnInit() override;
    int OnExit() override;

    // The help topic that F1 opens: 1030 for the main window, 1040 / 1050 while the
    // analysis / conversion dialog is open.
    void SetHelpContext(int context) { m_nHelpContext = context; }
    int GetHelpContext() const { return m_nHelpContext; }
    void OnHelp();                       // F1
    void ShowHelpContext(int context);   // Help > Contents: 1010

    std::string GetSourceFolder() const { return m_pSettings->GetSourceFolder(); }
    void SetSourceFolder(const std::string& folder) { m_pSettings->SetSourceFolder(folder); }
    std::string GetDestinationFolder() const { return m_pSettings->GetDestinationFolder(); }
    void SetDestinationFolder(const std::string& folder) { m_pSettings->SetDestinationFolder(folder); }

    // The folder a file or folder chooser starts in when no setting names one: the folder
    // last chosen in any of them during this run of the program (the current folder at first).
    const std::string& GetWorkingFolder() const { return m_strWorkingFolder; }
    void SetWorkingFolder(const std::string& folder) { m_strWorkingFolder = folder; }

    // Where the help book and the Internet addresses are: beside the program in the build
    // tree, share/trackmend once installed.
    const std::string& GetDataFolder() const { return m_strDataFolder; }
    void SetDataFolder(const std::string& folder);

    CMainFrame* GetMainFrame() const { return m_pMainFrame; }
    CPrompts& Prompts() { return *m_pPrompts; }
    void SetPrompts(std::unique_ptr<CPrompts> prompts) { m_pPrompts = std::move(prompts); }
    void SetHelpViewer(std::unique_ptr<CHelpViewer> viewer) { m_pHelp = std::move(viewer); }
    void SetSettings(std::unique_ptr<CSettings> settings) { m_pSettings = std::move(settings); }
    CSettings& Settings() { return *m_pSettings; }

    const AnalyzeDialogFactory& AnalyzeDialog() const { return m_analyzeDialog; }
    const ConvertDialogFactory& ConvertDialog() const { return m_convertDialog; }
    void SetAnalyzeDialog(AnalyzeDialogFactory factory) { m_analyzeDialog = std::move(factory); }
    void SetConvertDialog(ConvertDialogFactory factory) { m_convertDialog = std::move(factory); }

    // Runs the two job dialogs modally (the commands, the drop, the hand-over); with
    // `start`, the run begins as soon as the dialog is shown. When the outermost dialog
    // closes, the main window shows what its runs did.
    void RunAnalyzeDialog(wxWindow* parent, const std::vector<std::string>& paths, bool start = false);
    void RunConvertDialog(wxWindow* parent, const std::vector<std::string>& paths, const std::string& destination,
                          bool start = false);
    // The number of job dialogs open now.
    int GetOpenDialogs() const { return m_nOpenDialogs; }

    // The files and folders of the command line, analysed once the main window is up.
    static void SetStartupPaths(std::vector<std::string> paths);

private:
    static std::string FindDataFolder();
    // Before and after a job dialog: the help context, the dialogs open, the summary.
    int EnterDialog();
    void LeaveDialog(int context, const CJobDialog& dialog, const std::string& report);

    int m_nHelpContext = 1030;
    int m_nOpenDialogs = 0;
    std::vector<std::string> m_strRunSummaries;   // of the dialogs inside the outermost one
    std::string m_strWorkingFolder;
    std::string m_strDataFolder;
    std::unique_ptr<CSettings> m_pSettings;
    std::unique_ptr<CPrompts> m_pPrompts;
    std::unique_ptr<CHelpViewer> m_pHelp;
    AnalyzeDialogFactory m_analyzeDialog;
    ConvertDialogFactory m_convertDialog;
    std::unique_ptr<wxDocManager> m_pDocManager;
    CMainFrame* m_pMainFrame = nullptr;  // a window: wx destroys it
};

wxDECLARE_APP(CPeltrixSonavetApp);
