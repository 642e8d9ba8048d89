#include "check/CAnalyzeDlg.h"

#include "run/ResultsReport.h"
#include "platform/StringTable.h"

using trackmend::loadString;

CAnalyzeDlg::CAnalyzeDlg(CDialogWindow* window) : CJobDialog(window)
{
}

bool CAnalyzeDlg::OnInitDialog()
{
    if (m_pWindow != nullptr)
        m_pWindow->SetInputFiles(m_files);
    m_bBusy = false;
    m_bStopRequested = false;
    m_bCloseRequested = false;
    m_nResultLineCount = 0;
    m_strResultLines.assign(1, std::string());
    m_strCorruptFiles.clear();
    if (m_pWindow != nullptr)
        m_pWindow->SetHelpContext(kHelpContext);
    return true;
}

void CAnalyzeDlg::ClearStores()
{
    if (m_pWindow != nullptr)
        m_pWindow->ClearResultLines();
    m_strResultLines.assign(1, std::string());
    m_nResultLineCount = 0;
    m_strCorruptFiles.clear();
    m_bAborted = false;
}

void CAnalyzeDlg::OnStart()
{
    if (m_bBusy)
        return;
    m_bStopRequested = false;
    m_bBusy = true;
    CDialogWindow* window = m_pWindow;
    auto run = [&](auto&& f) {
        if (window != nullptr)
            f(*window);
    };
    run([](CDialogWindow& w) { w.EnableControl(IDC_START, false); });
    ClearStores();

    for (std::size_t i = 0; i < m_files.size(); ++i) {
        const std::string& path = m_files[i];
        run([&](CDialogWindow& w) { w.SetCurrentFile(path); });
        if (m_bStopRequested || m_bCloseRequested) {
            run([](CDialogWindow& w) { w.EnableControl(IDC_START, true); });
            m_bBusy = false;
            const std::string& abort = loadString(61210);
            run([&](CDialogWindow& w) { w.AddResultLine(abort, kLineRed); });
            m_strResultLines.back() = abort;
            m_bAborted = true;
            break;
        }
        run([](CDialogWindow& w) { w.Refresh(); });
        PumpMessages();
        run([](CDialogWindow& w) { w.SetStatusCaption(loadString(61232)); });

        AnalysisOutcome outcome = m_analyzer ? m_analyzer(i, path, *this)
                                             : AnalyzeFile(path, this, m_bPauseAfterProgress);
        if (outcome.needsAttention)
            m_strCorruptFiles.push_back(path);
        run([&](CDialogWindow& w) {
            w.AddResultLine(path, outcome.colour);
            w.AddResultLine(outcome.resultText, outcome.colour);
            if (!outcome.cause.empty())
                w.ShowLineCause(path, outcome.cause);
        });
        m_strResultLines.back() = path;
        m_strResultLines.push_back(outcome.resultText);
        m_strResultLines.emplace_back();
        m_nResultLineCount += 2;
        PumpMessages();
    }

    run([](CDialogWindow& w) {
        w.SetCurrentFile(std::string());
        w.EnableControl(IDC_START, true);
    });
    SetProgress(0);
    run([](CDialogWindow& w) { w.SetStatusCaption("Status"); });
    m_bBusy = false;
    if (m_bCloseRequested)
        run([](CDialogWindow& w) { w.EndDialog(); });

    if (!m_strCorruptFiles.empty()) {
        bool yes = window != nullptr && window->AskYesNo(loadString(61226), MessageIcon::Information);
        if (yes)
            ConvertCorruptFiles();
    } else if (window != nullptr) {
        window->ShowMessage(loadString(61225), MessageIcon::Information);
    }
}

void CAnalyzeDlg::OnSaveResults()
{
    if (m_bBusy || m_pWindow == nullptr)
        return;
    SaveResultsDialog(*m_pWindow, loadString(61215), m_strResultLines);
}

void CAnalyzeDlg::OnMoveCorruptFiles()
{
    if (m_bBusy || m_strCorruptFiles.empty() || m_pWindow == nullptr)
        return;
    m_nMoveFailures = MoveCorruptFilesDialog(*m_pWindow, m_strCorruptFiles);
}

void CAnalyzeDlg::ConvertCorruptFiles()
{
    if (m_pWindow == nullptr)
        return;
    auto destination = m_pWindow->AskFolder(loadString(61221));
    if (!destination)
        return;
    m_pWindow->ShowWindow(false);
    m_pWindow->RunConversion(m_strCorruptFiles, *destination);
    m_pWindow->ShowWindow(true);
}
