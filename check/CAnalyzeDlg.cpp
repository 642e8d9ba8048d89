#include "check/CAnalyzeDlg.h"

#include <memory>

#include <cerrno>

#include "check/CMp3Checker.h"
#include "check/FileRepair.h"
#include "platform/FileOps.h"
#include "platform/PrivateFile.h"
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

namespace {

// A file's check is most often over sooner than a sleeping worker wakes, and its result is
// small: the workers may run well ahead of the loop and are woken in batches.
constexpr unsigned kFilesAheadPerWorker = 8;

}  // namespace

void CAnalyzeDlg::OnStart()
{
    if (m_bBusy)
        return;
    m_bStopRequested = false;
    m_bBusy = true;
    m_pWindow->EnableControl(IDC_START, false);
    ClearResults();

    // Results of earlier runs of files unchanged since; its one notice, if any, beside the run.
    std::shared_ptr<trackmend::ResultsCache> cache = m_bResultsCache ? trackmend::ResultsCache::forRun() : nullptr;
    auto showCacheNotice = [&cache, this] {
        if (cache)
            if (const std::string notice = cache->takeNotice(); !notice.empty())
                m_pWindow->ShowNotice(notice);
    };
    showCacheNotice();

    // With several jobs the workers check the files ahead of this loop; a file once begun
    // is checked to its end, so that the file at hand gets the verdict it would get alone.
    std::unique_ptr<OrderedWorkerPool<AnalysisOutcome>> pool;
    // After Stop no new file starts; the file at hand finishes, unless it ends in a search
    // across a large hole (the workers' searches look at the pool's stop).
    auto waiting = [this](int percent) {
        SetProgress(percent);
        return m_bStopRequested || m_bCloseRequested;
    };
    try {
        if (const unsigned jobs = JobsForRun(); jobs > 1) {
            pool = std::make_unique<OrderedWorkerPool<AnalysisOutcome>>(
                m_files.size(), jobs, StopPolicy::FinishFilesRunning,
                [this, store = cache.get()](std::size_t index, CJobDialog& sink) {
                    return AnalyzeFileCached(m_files[index], &sink, false, m_bDeep, store);
                },
                OrderedWorkerPool<AnalysisOutcome>::Discard{}, kFilesAheadPerWorker);
        }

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

            AnalysisOutcome outcome = pool ? pool->Take(i, waiting)
                                           : AnalyzeFileCached(path, this, m_bPauseAfterProgress, m_bDeep, cache.get());
            if (pool && (m_bStopRequested || m_bCloseRequested))
                pool->Stop();
            if (outcome.stopped) {
                // Stopped inside the file: no verdict, the file counts as not reached.
                m_pWindow->EnableControl(IDC_START, true);
                m_bBusy = false;
                AddAbortLine();
                break;
            }
            if (outcome.needsAttention)
                m_strCorruptFiles.push_back(path);
            AddResultLines(path, outcome.resultText, outcome.colour, ReportOf(path, outcome));
            if (!outcome.cause.empty())
                m_pWindow->ShowLineCause(path, outcome.cause);
            showCacheNotice();
            PumpMessages();
        }
    } catch (...) {
        // Short of memory, file handles or threads even for one file at a time: the run
        // ends with the message, the files reached keep their lines, nothing more is asked.
        const std::exception_ptr error = std::current_exception();
        pool.reset();
        cache.reset();
        m_pWindow->SetCurrentFile(std::string());
        m_pWindow->EnableControl(IDC_START, true);
        SetProgress(0);
        m_pWindow->SetStatusCaption("Status");
        if (!EndIfShortOfResources(error))
            throw;
        if (m_bCloseRequested)
            m_pWindow->EndDialog();
        return;
    }
    pool.reset();
    if (cache) {
        cache->flush();
        showCacheNotice();
        cache.reset();
    }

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

// Uses nothing but its arguments. The stream is kept for code -2 when the diagnosis has one, but
// dropped for -3 even then.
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

// Without a chosen folder nothing happens. The dialog is hidden while the conversion runs, and the
// list stays as it was, so the same files can still be repaired afterwards.
void CAnalyzeDlg::ConvertCorruptFiles()
{
    auto destination = m_pWindow->AskFolder(loadString(61221));
    if (!destination)
        return;
    m_pWindow->ShowWindow(false);
    m_pWindow->RunConversion(m_strCorruptFiles, *destination);
    m_pWindow->ShowWindow(true);
}

void CAnalyzeDlg::OnRepairCorruptFiles()
{
    if (m_bBusy || m_strCorruptFiles.empty())
        return;
    auto backup = m_pWindow->AskBackupFolder(loadString(63062));
    if (!backup)
        return;
    if (!trackmend::isWritableFolder(*backup)) {
        const int error = trackmend::pathKind(*backup) == trackmend::PathKind::Directory ? EACCES : ENOTDIR;
        m_pWindow->ShowMessage(trackmend::formatText(62007, *backup, trackmend::systemErrorText(error)), MessageIcon::Stop);
        return;
    }
    // Pieces a run cut short left behind in the backup folder go first.
    trackmend::removeStalePrivateFiles(*backup);

    m_bStopRequested = false;
    m_bBusy = true;
    m_pWindow->EnableControl(IDC_START, false);
    trackmend::InPlaceRepairs inPlace(*backup);
    // Stop also ends a read or a search across a large hole in the file at hand (the
    // window's events are let through then): that file stays as it was, in the list.
    const trackmend::RepairTarget target{std::string(), &inPlace, [this] { return PollStop(); }};
    const trackmend::RepairDiagnose diagnose = [this](const std::string& file) {
        return trackmend::diagnoseForRepair(file, [this] { return PollStop(); });
    };
    const std::vector<std::string> files = m_strCorruptFiles;
    std::vector<std::string> remaining;
    bool allMended = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i];
        if (m_bStopRequested || m_bCloseRequested) {
            AddAbortLine();
            remaining.insert(remaining.end(), files.begin() + static_cast<std::ptrdiff_t>(i), files.end());
            allMended = false;
            break;
        }
        m_pWindow->SetCurrentFile(path);
        SetProgress(static_cast<int>(i * 100 / files.size()));
        trackmend::FileRepairOutcome o;
        try {
            o = trackmend::RepairFile(path, diagnose, target);
        } catch (...) {
            // Short of memory or file handles: this file and the ones after it stay as
            // they are, in the list.
            if (!EndIfShortOfResources(std::current_exception()))
                throw;
            m_bBusy = true;
            remaining.insert(remaining.end(), files.begin() + static_cast<std::ptrdiff_t>(i), files.end());
            allMended = false;
            break;
        }
        using Outcome = trackmend::FileRepairOutcome::Outcome;
        if (o.outcome == Outcome::Stopped) {
            AddAbortLine();
            remaining.insert(remaining.end(), files.begin() + static_cast<std::ptrdiff_t>(i), files.end());
            allMended = false;
            break;
        }
        const bool bad = o.outcome == Outcome::NotRepairable || o.outcome == Outcome::Failed;
        AddResultLines(path, o.line, bad ? kLineRed : kLineDefault);
        if (bad && !o.reason.empty())
            m_pWindow->ShowLineCause(path, o.reason);
        if (o.outcome != Outcome::Repaired)
            remaining.push_back(path);
        allMended = allMended && !bad;
        PumpMessages();
        if (o.diskFull) {
            // Nothing more fits: the files not reached stay as they are.
            remaining.insert(remaining.end(), files.begin() + static_cast<std::ptrdiff_t>(i) + 1, files.end());
            allMended = false;
            break;
        }
    }
    m_strCorruptFiles = std::move(remaining);

    m_pWindow->SetCurrentFile(std::string());
    m_pWindow->EnableControl(IDC_START, true);
    SetProgress(0);
    m_bBusy = false;
    std::string message;
    if (!inPlace.manifestPath().empty())
        message = trackmend::formatText(63055, inPlace.manifestPath()) + "\n\n";
    message += loadString(allMended ? 63056 : 63057);
    m_pWindow->ShowMessage(message, allMended ? MessageIcon::Information : MessageIcon::Warning);
    if (m_bCloseRequested)
        m_pWindow->EndDialog();
}
