/*
 * Brings the program up and wraps the two modal job dialogs in shared bookkeeping. OnInit builds
 * the settings, the data folder, the document manager and the main frame in that order, then
 * queues the analysis of any start-up paths. RunAnalyzeDialog and RunConvertDialog each put their
 * run between EnterDialog and LeaveDialog. These two share the nesting count, the help context and
 * the summary list, so a dialog opened inside another adds to the same text.
 */
#include "app/gui/CPeltrixSonavetApp.h"

#include <wx/docview.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "app/gui/CAnalyzeWnd.h"
#include "app/gui/CConvertWnd.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetDoc.h"
#include "app/gui/Language.h"
#include "app/gui/Text.h"
#include "platform/Executor.h"
#include "platform/ResourceShortage.h"

namespace {
// Built on first use, so the static SetStartupPaths can fill it before an application object
// exists.
std::vector<std::string>& StartupPaths()
{
    static std::vector<std::string> paths;
    return paths;
}
}  // namespace

void CPeltrixSonavetApp::SetStartupPaths(std::vector<std::string> paths)
{
    StartupPaths() = std::move(paths);
}

// The two lambdas read m_strDataFolder and m_pPrompts when they are called, not here, so a later
// SetDataFolder or SetPrompts still reaches the help viewer.
CPeltrixSonavetApp::CPeltrixSonavetApp()
    : m_pPrompts(std::make_unique<CPrompts>()),
      m_pHelp(MakeBrowserHelpViewer([this] { return m_strDataFolder + "/help"; },
                                    [this](const std::string& text) {
                                        m_pPrompts->ShowMessage(GetTopWindow(), Wx(text), MessageIcon::Warning);
                                    })),
      m_analyzeDialog(MakeAnalyzeDialog),
      m_convertDialog(MakeConvertDialog)
{
}

// Defined here because the header only forward-declares wxDocManager, and unique_ptr needs the
// full type to delete it.
CPeltrixSonavetApp::~CPeltrixSonavetApp() = default;

// The first match wins: the program's own folder if it has a help subfolder, then the installed
// one, then the built-in path, which is returned without a check.
std::string CPeltrixSonavetApp::FindDataFolder()
{
    wxFileName program(wxStandardPaths::Get().GetExecutablePath());
    wxString beside = program.GetPath();
    if (wxFileName::DirExists(beside + "/help"))
        return Utf8(beside);
    // The empty file name makes the whole path count as a folder, so GetPath gives all of it back.
    // A program in /opt/bin yields /opt/bin/../share/trackmend, normalized to
    // /opt/share/trackmend.
    wxFileName installed(beside + "/../share/trackmend", wxString());
    installed.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    if (wxFileName::DirExists(installed.GetPath()))
        return Utf8(installed.GetPath());
    return TRACKMEND_INSTALL_DATADIR;
}

void CPeltrixSonavetApp::SetDataFolder(const std::string& folder)
{
    m_strDataFolder = folder;
    // The Internet menu shows the items that the folder's address list names.
    if (m_pMainFrame != nullptr)
        m_pMainFrame->UpdateInternetMenu();
}

bool CPeltrixSonavetApp::OnInit()
{
    trackmend::adaptToAddressSpaceLimit();
    trackmend::prepareThreadForWork();
    LoadToolkitCatalogue();
    // The toolkit's standard command line (--help and its display options); nothing of
    // our own.
    if (!wxApp::OnInit())
        return false;
    SetAppName("trackmend");
    SetAppDisplayName(WxText(61218));
    m_strWorkingFolder = Utf8(wxGetCwd());
    // Settings handed over through SetSettings before start-up are kept. The folder accessors and
    // Settings() dereference this pointer, so they must not be called earlier.
    if (!m_pSettings)
        m_pSettings = std::make_unique<CSettings>();
    // The main frame does not exist yet, so this call only stores the folder.
    SetDataFolder(FindDataFolder());

    m_pDocManager = std::make_unique<wxDocManager>();
    m_pDocManager->SetMaxDocsOpen(1);
    // The template registers itself with the manager, which owns and deletes it.
    new wxDocTemplate(m_pDocManager.get(), "Peltrix Document", wxString(), wxString(), wxString(),
                      "PeltrixSonavet.Document", "Peltrix View", CLASSINFO(CPeltrixSonavetDoc),
                      CLASSINFO(CPeltrixSonavetView));

    m_pMainFrame = new CMainFrame(m_pDocManager.get(), WxText(61218));
    if (m_pDocManager->CreateNewDocument() == nullptr) {
        m_pMainFrame->Destroy();
        return false;
    }
    SetTopWindow(m_pMainFrame);
    m_pMainFrame->Show();
    m_pMainFrame->SetTitle(WxText(61218));
    m_nHelpContext = 1030;
    if (!StartupPaths().empty()) {
        // The moved-from vector is cleared so that it is surely empty. The call waits for the
        // event loop, after OnInit has returned, and the lambda carries its own copy of the paths.
        std::vector<std::string> paths = std::move(StartupPaths());
        StartupPaths().clear();
        m_pMainFrame->CallAfter([frame = m_pMainFrame, paths] { frame->AnalyzePaths(paths); });
    }
    return true;
}

int CPeltrixSonavetApp::OnExit()
{
    if (m_pDocManager)
        m_pDocManager->Clear(true);
    m_pDocManager.reset();
    return wxApp::OnExit();
}

void CPeltrixSonavetApp::OnHelp()
{
    ShowHelpContext(m_nHelpContext);
}

void CPeltrixSonavetApp::ShowHelpContext(int context)
{
    if (m_pHelp)
        m_pHelp->ShowContext(context);
}

// Returns the help context found on entry, which the caller must hand to LeaveDialog. Each call
// needs its LeaveDialog, or the count never gets back to 0 and no summary is shown.
int CPeltrixSonavetApp::EnterDialog()
{
    if (m_nOpenDialogs++ == 0)
        m_strRunSummaries.clear();
    return m_nHelpContext;
}

// Example: a conversion run inside an analysis takes the count from 2 to 1 and leaves its summary
// C in the list. When the analysis closes, the count is 0, its summary A goes in front, and the
// main window gets A, a blank line, then C.
void CPeltrixSonavetApp::LeaveDialog(int context, const CJobDialog& dialog, const std::string& report)
{
    --m_nOpenDialogs;
    // Back in the main window: 1030. Back in the analysis dialog after the hand-over: its
    // own topic again.
    m_nHelpContext = m_nOpenDialogs > 0 ? context : 1030;
    // The outer dialog's run came first: its summary goes before the hand-over's.
    std::string summary = RunSummary(dialog, report);
    if (!summary.empty())
        m_strRunSummaries.insert(m_strRunSummaries.begin(), summary);
    if (m_nOpenDialogs == 0 && !m_strRunSummaries.empty() && m_pMainFrame != nullptr) {
        std::string text;
        for (const auto& part : m_strRunSummaries)
            text += (text.empty() ? "" : "\n\n") + part;
        m_pMainFrame->ShowRunSummary(text);
    }
}

void CPeltrixSonavetApp::RunAnalyzeDialog(wxWindow* parent, const std::vector<std::string>& paths, bool start)
{
    CAnalyzeWnd window(parent);
    int context = EnterDialog();
    std::unique_ptr<CJobDialog> dialog = m_analyzeDialog(window, paths);
    dialog->SetJobs(m_pSettings->GetWorkers());
    dialog->SetResultsCache(m_pSettings->GetResultsCache());
    // RunModal takes over the dialog, so the local pointer is empty afterwards and LeaveDialog has
    // to reach it through the window.
    window.RunModal(std::move(dialog), start);
    LeaveDialog(context, *window.Dialog(), window.GetReportPath());
}

void CPeltrixSonavetApp::RunConvertDialog(wxWindow* parent, const std::vector<std::string>& paths,
                                          const std::string& destination, bool start)
{
    CConvertWnd window(parent);
    int context = EnterDialog();
    std::unique_ptr<CJobDialog> dialog = m_convertDialog(window, paths, destination);
    dialog->SetJobs(m_pSettings->GetWorkers());
    window.RunModal(std::move(dialog), start);
    LeaveDialog(context, *window.Dialog(), window.GetReportPath());
}
