#include "check/CAnalyzeDlg.h"

#include <memory>

#include "check/CMp3Checker.h"
#include "platform/StringTable.h"
#include "run/OrderedWorkerPool.h"

using trackmend::loadString;

CAnalyzeDlg::CAnalyzeDlg(CDialogWindow* window) : CJobDialog(window)
{
}

bool CAnalyzeDlg::OnInitDialog()
{
    m_pWindow->SetInputFiles(m_files);
    m_bBusy = false;
    m_bStopRequested = false;
    m_bCloseRequested = false;
    m_nResultLineCount = 0;
    m_strResultLines.assign(1, std::string());
    m_strCorruptFiles.clear();
    m_pWindow->SetHelpContext(kHelpContext);
    return true;
}

void CAnalyzeDlg::OnStart()
{
    if (m_bBusy)
        return;
    m_bStopRequested = false;
    m_bBusy = true;
    m_pWindow->EnableControl(IDC_START, false);
    ClearResults();

    // With several jobs the workers check the files ahead of this loop; a file once begun
    // is checked to its end, so that the file at hand gets the verdict it would get alone.
    std::unique_ptr<OrderedWorkerPool<AnalysisOutcome>> pool;
    if (const unsigned jobs = JobsForRun(); jobs > 1) {
        pool = std::make_unique<OrderedWorkerPool<AnalysisOutcome>>(
            m_files.size(), jobs, StopPolicy::FinishFilesRunning,
            [this](std::size_t index, CJobDialog& sink) { return AnalyzeFile(m_files[index], &sink, false, m_bDeep); });
    }
    auto waiting = [this](int percent) {
        SetProgress(percent);
        return false;
    };

    for (std::size_t i = 0; i < m_files.size(); ++i) {
        const std::string& path = m_files[i];
        m_pWindow->SetCurrentFile(path);
        if (m_bStopRequested || m_bCloseRequested) {
            m_pWindow->EnableControl(IDC_START, true);
            m_bBusy = false;
            AddAbortLine();
            break;
        }
        m_pWindow->Refresh();
        PumpMessages();
        m_pWindow->SetStatusCaption(loadString(61232));

        AnalysisOutcome outcome = pool ? pool->Take(i, waiting) : AnalyzeFile(path, this, m_bPauseAfterProgress, m_bDeep);
        if (pool && (m_bStopRequested || m_bCloseRequested))
            pool->Stop();
        if (outcome.needsAttention)
            m_strCorruptFiles.push_back(path);
        const trackmend::FileReport report = ReportOf(path, outcome);
        AddResultLines(path, outcome.resultText, outcome.colour, &report);
        if (!outcome.cause.empty())
            m_pWindow->ShowLineCause(path, outcome.cause);
        PumpMessages();
    }
    pool.reset();

    m_pWindow->SetCurrentFile(std::string());
    m_pWindow->EnableControl(IDC_START, true);
    SetProgress(0);
    m_pWindow->SetStatusCaption("Status");
    m_bBusy = false;
    if (m_bCloseRequested)
        m_pWindow->EndDialog();

    if (!m_strCorruptFiles.empty()) {
        if (m_pWindow->AskYesNo(loadString(61226), MessageIcon::Information))
            ConvertCorruptFiles();
    } else {
        m_pWindow->ShowMessage(loadString(61225), MessageIcon::Information);
    }
}

trackmend::FileReport CAnalyzeDlg::ReportOf(const std::string& path, const AnalysisOutcome& outcome)
{
    trackmend::FileReport file;
    file.path = path;
    file.verdict = VerdictOf(outcome);
    file.result = outcome.code;
    file.lines = {path, outcome.resultText};
    // No stream where the walk found no frame length (-3, and -2 without one).
    if (outcome.code != CMp3Checker::kNoHeader &&
        !(outcome.code == CMp3Checker::kUnknownFormat && !outcome.diagnosis.stream))
        file.stream = outcome.diagnosis.stream;
    file.problems = outcome.diagnosis.problems;
    return file;
}

void CAnalyzeDlg::ConvertCorruptFiles()
{
    auto destination = m_pWindow->AskFolder(loadString(61221));
    if (!destination)
        return;
    m_pWindow->ShowWindow(false);
    m_pWindow->RunConversion(m_strCorruptFiles, *destination);
    m_pWindow->ShowWindow(true);
}
