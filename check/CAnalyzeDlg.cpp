#include "check/CAnalyzeDlg.h"

#include <algorithm>

#include "check/CMp3Checker.h"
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
    m_outcomes.clear();
    m_firstLineOf.clear();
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
                                             : AnalyzeFile(path, this, m_bPauseAfterProgress, m_bDeep);
        if (outcome.needsAttention)
            m_strCorruptFiles.push_back(path);
        const std::vector<std::string> details =
            m_bDetailLines ? DetailLines(outcome.diagnosis) : std::vector<std::string>();
        run([&](CDialogWindow& w) {
            w.AddResultLine(path, outcome.colour);
            w.AddResultLine(outcome.resultText, outcome.colour);
            for (const auto& line : details)
                w.AddResultLine(line, outcome.colour);
        });
        m_firstLineOf.push_back(m_nResultLineCount);
        m_strResultLines.back() = path;
        m_strResultLines.push_back(outcome.resultText);
        for (const auto& line : details)
            m_strResultLines.push_back(line);
        m_strResultLines.emplace_back();
        m_nResultLineCount += 2 + static_cast<int>(details.size());
        m_outcomes.push_back(std::move(outcome));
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
    SaveRunReportDialog(*m_pWindow, BuildReport());
}

const AnalysisOutcome* CAnalyzeDlg::OutcomeOfLine(int line) const
{
    if (line < 0 || m_firstLineOf.empty() || line >= m_nResultLineCount)
        return nullptr;
    auto after = std::upper_bound(m_firstLineOf.begin(), m_firstLineOf.end(), line);
    if (after == m_firstLineOf.begin())
        return nullptr;
    return &m_outcomes[static_cast<std::size_t>(after - m_firstLineOf.begin() - 1)];
}

const std::string* CAnalyzeDlg::FileOfLine(int line) const
{
    const AnalysisOutcome* outcome = OutcomeOfLine(line);
    if (outcome == nullptr)
        return nullptr;
    return &m_files[static_cast<std::size_t>(outcome - m_outcomes.data())];
}

trackmend::RunReport CAnalyzeDlg::BuildReport() const
{
    trackmend::RunReport report;
    report.run = trackmend::RunKind::Analysis;
    report.title = loadString(61215);
    report.deep = m_bDeep;
    report.interrupted = m_bAborted;
    report.lines = m_strResultLines;
    for (std::size_t i = 0; i < m_outcomes.size(); ++i) {
        const AnalysisOutcome& outcome = m_outcomes[i];
        trackmend::FileReport file;
        file.path = m_files[i];
        file.verdict = VerdictOf(outcome);
        file.result = outcome.code;
        file.lines = {m_files[i], outcome.resultText};
        // No stream where the walk found no frame length.
        if (outcome.code == CMp3Checker::kSound || outcome.code == CMp3Checker::kReservedFrequency ||
            (outcome.code == CMp3Checker::kUnknownFormat && outcome.diagnosis.stream))
            file.stream = outcome.diagnosis.stream;
        file.problems = outcome.diagnosis.problems;
        report.files.push_back(std::move(file));
    }
    return report;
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
