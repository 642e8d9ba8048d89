/*
 * Keeps the state of a run shown in a dialog: stop and close requests, result lines, per-file
 * reports and the list of corrupt files. ClearResults starts a run's record, AddResultLines
 * appends one file's lines to both the window and the stored copy, and AddAbortLine marks an early
 * end. BuildReport, Facts and FileReportOfLine then read that record, so the line count, the first
 * line of each file and the reports must advance together. Saving and moving files are refused
 * while m_bBusy is set.
 */
#include "run/CJobDialog.h"

#include "platform/ResourceShortage.h"

#include <algorithm>

#include "platform/StringTable.h"
#include "run/NoWindow.h"
#include "run/ResultsReport.h"

CNoWindow& CNoWindow::Instance()
{
    static CNoWindow window;
    return window;
}

// A null window is replaced by the shared CNoWindow, here and in SetWindow, so the other methods
// call m_pWindow without a check.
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
    // While busy, only the request is recorded and the window stays; otherwise the dialog ends at
    // once.
    m_bCloseRequested = true;
    m_pWindow->SetHelpContext(1030);
    if (!m_bBusy)
        m_pWindow->EndDialog();
}

void CJobDialog::OnSaveResults()
{
    if (m_bBusy)
        return;
    try {
        SaveRunReportDialog(*m_pWindow, BuildReport());
    } catch (...) {
        // Only a resource shortage is turned into a message; any other exception continues to the
        // caller unchanged.
        if (std::exception_ptr shortage = trackmend::asResourceShortage(std::current_exception()))
            ShowShortage(shortage);
        else
            throw;
    }
}

trackmend::RunReport CJobDialog::BuildReport() const
{
    trackmend::RunReport report;
    report.run = ReportKind();
    report.title = trackmend::loadString(GetResultsTitle());
    report.deep = m_bDeep;
    report.interrupted = m_bAborted;
    report.lines = m_strResultLines;
    report.files = m_fileReports;
    return report;
}

const trackmend::FileReport* CJobDialog::FileReportOfLine(int line) const
{
    if (line < 0 || line >= m_nResultLineCount || m_firstLineOfFile.empty())
        return nullptr;
    auto after = std::upper_bound(m_firstLineOfFile.begin(), m_firstLineOfFile.end(), line);
    if (after == m_firstLineOfFile.begin())
        return nullptr;
    const auto index = static_cast<std::size_t>(after - m_firstLineOfFile.begin() - 1);
    return index < m_fileReports.size() ? &m_fileReports[index] : nullptr;
}

void CJobDialog::OnMoveCorruptFiles()
{
    if (m_bBusy || m_strCorruptFiles.empty())
        return;
    // Reset first, so that a shortage of space in an earlier move is not reported for this one.
    m_bMoveNoSpace = false;
    try {
        m_nMoveFailures = MoveCorruptFilesDialog(*m_pWindow, m_strCorruptFiles, &m_bMoveNoSpace);
    } catch (...) {
        // The file at hand stays where it was (a move is whole or undone); the rest too.
        if (std::exception_ptr shortage = trackmend::asResourceShortage(std::current_exception()))
            ShowShortage(shortage);
        else
            throw;
        ++m_nMoveFailures;
    }
}

RunFacts CJobDialog::Facts() const
{
    RunFacts facts;
    facts.ran = m_bRan;
    // Counts files that have result lines, not files chosen for the run.
    facts.files = static_cast<int>(m_firstLineOfFile.size());
    facts.attention = static_cast<int>(m_strCorruptFiles.size());
    facts.stopped = m_bAborted;
    return facts;
}

void CJobDialog::ClearResults()
{
    m_bRan = true;
    m_pWindow->ClearResultLines();
    // The stored lines always end in one open, empty slot that m_nResultLineCount leaves out;
    // AddResultLines and AddAbortLine write into it through back().
    m_strResultLines.assign(1, std::string());
    m_nResultLineCount = 0;
    m_strCorruptFiles.clear();
    m_fileReports.clear();
    m_firstLineOfFile.clear();
    m_bAborted = false;
    m_bShortOfResources = false;
    // The check box is read once here, so changing it later does not alter what the report says
    // about this run.
    m_bDeep = m_pWindow->IsChecked(IDC_DEEP_CHECK);
}

void CJobDialog::AddResultLines(const std::string& first, const std::string& second, unsigned long colour,
                                trackmend::FileReport&& file)
{
    m_firstLineOfFile.push_back(m_nResultLineCount);
    m_pWindow->AddResultLine(first, colour);
    m_pWindow->AddResultLine(second, colour);
    m_strResultLines.back() = first;
    m_strResultLines.push_back(second);
    m_nResultLineCount += 2;
    if (m_bDetailLines)
        for (const auto& problem : file.problems) {
            const std::string line = trackmend::problemDetailLine(problem);
            m_pWindow->AddResultLine(line, colour);
            m_strResultLines.push_back(line);
            ++m_nResultLineCount;
        }
    // Opens a new empty slot for the next file or the abort line.
    m_strResultLines.emplace_back();
    // Moved from last, since the loop above still reads the problems.
    m_fileReports.push_back(std::move(file));
}

void CJobDialog::AddResultLines(const std::string& first, const std::string& second, unsigned long colour)
{
    // The empty report keeps m_fileReports parallel to m_firstLineOfFile; without it, later lines
    // would lead to the wrong file.
    AddResultLines(first, second, colour, trackmend::FileReport{});
}

namespace {

void ShowShortageOn(CDialogWindow& window, const std::exception_ptr& shortage)
{
    // An exception_ptr can be examined only by rethrowing it; the handler takes ResourceShortage
    // alone, so callers pass just what asResourceShortage returned.
    try {
        std::rethrow_exception(shortage);
    } catch (const trackmend::ResourceShortage& e) {
        window.ShowMessage(trackmend::resourceShortageMessage(e), MessageIcon::Stop);
    }
}

}  // namespace

void CJobDialog::ShowShortage(const std::exception_ptr& shortage)
{
    ShowShortageOn(*m_pWindow, shortage);
}

// Returns false with nothing changed when the error is no shortage, leaving it to the caller.
// Otherwise the run is marked as ended before the message appears.
bool CJobDialog::EndIfShortOfResources(const std::exception_ptr& error)
{
    const std::exception_ptr shortage = trackmend::asResourceShortage(error);
    if (!shortage)
        return false;
    m_bShortOfResources = true;
    m_bAborted = true;   // the report does not claim a run that was not completed
    m_bBusy = false;
    ShowShortage(shortage);
    return true;
}

void CJobDialog::AddAbortLine()
{
    const std::string& abort = trackmend::loadString(61210);
    m_pWindow->AddResultLine(abort, kLineRed);
    // Fills the open slot without raising m_nResultLineCount, so FileReportOfLine gives null for
    // the abort line instead of the last file.
    m_strResultLines.back() = abort;
    m_bAborted = true;
}

unsigned CJobDialog::JobsForRun() const
{
    // No more jobs than files: 8 jobs for 3 files give 3. An empty list counts as one file, so it
    // does not push the result to 0.
    return static_cast<unsigned>(std::min<std::size_t>(m_nJobs, std::max<std::size_t>(1, m_files.size())));
}
