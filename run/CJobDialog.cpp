#include "run/CJobDialog.h"

#include <algorithm>

#include "platform/StringTable.h"
#include "run/NoWindow.h"
#include "run/ResultsReport.h"

CNoWindow& CNoWindow::Instance()
{
    static CNoWindow window;
    return window;
}

CJobDialog::CJobDialog(CDialogWindow* window) : m_pWindow(window != nullptr ? window : &CNoWindow::Instance())
{
}

void CJobDialog::SetWindow(CDialogWindow* window)
{
    m_pWindow = window != nullptr ? window : &CNoWindow::Instance();
}

int CJobDialog::PumpMessages()
{
    m_pWindow->PumpMessages();
    return 0;
}

void CJobDialog::ShowProgress(int percent)
{
    m_pWindow->SetProgressBar(percent);
    m_pWindow->Refresh();
    PumpMessages();
}

void CJobDialog::OnClose()
{
    // The close box and Esc act as the Close button: a running loop ends after the file
    // at hand instead of leaving the run going on unseen.
    OnCloseButton();
}

void CJobDialog::OnStop()
{
    PumpMessages();
    m_bStopRequested = true;
    PumpMessages();
}

void CJobDialog::OnCloseButton()
{
    m_bCloseRequested = true;
    m_pWindow->SetHelpContext(1030);
    if (!m_bBusy)
        m_pWindow->EndDialog();
}

void CJobDialog::OnSaveResults()
{
    if (m_bBusy)
        return;
    SaveResultsDialog(*m_pWindow, trackmend::loadString(GetResultsTitle()), m_strResultLines);
}

void CJobDialog::OnMoveCorruptFiles()
{
    if (m_bBusy || m_strCorruptFiles.empty())
        return;
    m_nMoveFailures = MoveCorruptFilesDialog(*m_pWindow, m_strCorruptFiles);
}

RunFacts CJobDialog::Facts() const
{
    RunFacts facts;
    facts.ran = m_bRan;
    facts.files = m_nResultLineCount / 2;
    facts.attention = static_cast<int>(m_strCorruptFiles.size());
    facts.stopped = m_bAborted;
    return facts;
}

void CJobDialog::ClearResults()
{
    m_bRan = true;
    m_pWindow->ClearResultLines();
    m_strResultLines.assign(1, std::string());
    m_nResultLineCount = 0;
    m_strCorruptFiles.clear();
    m_bAborted = false;
}

void CJobDialog::AddResultLines(const std::string& first, const std::string& second, unsigned long colour)
{
    m_pWindow->AddResultLine(first, colour);
    m_pWindow->AddResultLine(second, colour);
    m_strResultLines.back() = first;
    m_strResultLines.push_back(second);
    m_strResultLines.emplace_back();
    m_nResultLineCount += 2;
}

void CJobDialog::AddAbortLine()
{
    const std::string& abort = trackmend::loadString(61210);
    m_pWindow->AddResultLine(abort, kLineRed);
    m_strResultLines.back() = abort;
    m_bAborted = true;
}

unsigned CJobDialog::JobsForRun() const
{
    return static_cast<unsigned>(std::min<std::size_t>(m_nJobs, std::max<std::size_t>(1, m_files.size())));
}
