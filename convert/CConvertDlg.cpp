#include "convert/CConvertDlg.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "convert/CPeakScanJob.h"
#include "convert/CdDisc.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"
#include "run/OrderedWorkerPool.h"
#include "run/SpaceLedger.h"

using trackmend::ConversionOutcome;
using trackmend::loadString;

CConvertDlg::CConvertDlg(CDialogWindow* window) : CJobDialog(window)
{
}

bool CConvertDlg::OnInitDialog()
{
    m_pWindow->SetInputFiles(m_files);
    m_bStopRequested = false;
    m_bBusy = false;
    m_bCloseRequested = false;
    m_nResultLineCount = 0;
    m_strResultLines.assign(1, std::string());
    m_strCorruptFiles.clear();
    m_pWindow->SetChecked(IDC_FORMAT_PCM, true);
    m_pWindow->SetChecked(IDC_FORMAT_ADPCM, false);
    m_pWindow->SetChecked(IDC_TRY_CORRUPT, true);
    m_pWindow->SetChecked(IDC_NORMALIZE, true);
    m_pWindow->SetDestinationText(m_strDestination);
    m_pWindow->SetHelpContext(kHelpContext);
    return true;
}

trackmend::ConversionSettings CConvertDlg::CurrentSettings()
{
    trackmend::ConversionSettings settings;
    settings.destination = m_strDestination;
    settings.option = m_pWindow->IsChecked(IDC_FORMAT_PCM) ? 0 : 1;
    settings.tryCorrupt = m_pWindow->IsChecked(IDC_TRY_CORRUPT);
    settings.normalize = m_pWindow->IsChecked(IDC_NORMALIZE);
    // In the order of the choice: per file and per album by peak, then by loudness.
    static constexpr trackmend::NormalizeMode kChoices[] = {trackmend::NormalizeMode::peak,
                                                            trackmend::NormalizeMode::album,
                                                            trackmend::NormalizeMode::loudness,
                                                            trackmend::NormalizeMode::albumLoudness};
    if (const int choice = m_pWindow->GetSelection(IDC_NORMALIZE_MODE); choice >= 0 && choice < 4)
        m_normalizeMode = kChoices[choice];
    settings.normalizeMode = settings.normalize ? m_normalizeMode : trackmend::NormalizeMode::off;
    settings.normalize = settings.normalizeMode != trackmend::NormalizeMode::off;
    settings.cd = m_bCd || m_pWindow->IsChecked(IDC_CD_ALBUM);
    // A disc is levelled as one album: a choice per file takes its album's counterpart.
    if (settings.cd && settings.normalizeMode == trackmend::NormalizeMode::peak)
        settings.normalizeMode = trackmend::NormalizeMode::album;
    if (settings.cd && settings.normalizeMode == trackmend::NormalizeMode::loudness)
        settings.normalizeMode = trackmend::NormalizeMode::albumLoudness;
    settings.pauseAfterProgress = m_bPauseAfterProgress;
    settings.gapless = m_bGapless || settings.cd;   // a disc's tracks are gapless
    settings.deep = m_bDeep;
    auto sources = std::make_shared<trackmend::ProtectedFiles>();
    for (const auto& file : m_files)
        sources->add(file);
    settings.sources = std::move(sources);
    return settings;
}

// The step for a run without a pool. It reports to this dialog and may set the status caption,
// whereas the workers report to their own sink and get no caption, but share the space ledger.
ConversionOutcome CConvertDlg::RunStep(std::size_t index, const std::string& path)
{
    trackmend::ConversionHost host;
    host.progress = this;
    host.index = index;
    host.statusCaption = [this](const std::string& text) { m_pWindow->SetStatusCaption(text); };
    return trackmend::FileConversion(m_settings, host).Run(path);
}

void CConvertDlg::EnableOptions(bool enable)
{
    for (int id : {IDC_START, IDC_FORMAT_PCM, IDC_FORMAT_ADPCM, IDC_TRY_CORRUPT, IDC_NORMALIZE, IDC_NORMALIZE_MODE,
                   IDC_CD_ALBUM})
        m_pWindow->EnableControl(id, enable);
}

// Leaves the controls disabled; the caller breaks out of its loop and EndOfRun enables them again.
void CConvertDlg::Abort()
{
    m_bBusy = false;
    AddAbortLine();
}

void CConvertDlg::OnStart()
{
    if (m_bBusy)
        return;
    m_bStopRequested = false;
    m_bBusy = true;
    EnableOptions(false);
    ClearResults();
    m_outputsOfRun.clear();
    m_bNoSpace = false;
    m_nFailed = 0;
    m_settings = CurrentSettings();
    m_held.clear();
    m_lastOfFolder.clear();
    m_discNames.clear();
    m_discNotes.clear();
    for (std::size_t i = 0; i < m_files.size(); ++i)
        m_lastOfFolder[trackmend::SourceFolderOf(m_files[i])] = i;

    try {
        RunFiles();
    } catch (...) {
        // Short of memory, file handles or threads even for one file at a time: the run
        // ends with the message; nothing past the files that have their lines is placed.
        const std::exception_ptr error = std::current_exception();
        DiscardHeld();
        m_pWindow->SetCurrentFile(std::string());
        m_pWindow->SetStatusCaption("Status");
        SetProgress(0);
        EnableOptions(true);
        if (!EndIfShortOfResources(error))
            throw;
        if (m_bCloseRequested)
            m_pWindow->EndDialog();
    }
}

void CConvertDlg::RunFiles()
{
    // With several jobs the workers run the files' steps ahead of this loop; the free-space
    // decisions are taken in the order of the files all the same (the ledger). After a
    // Stop or the end for lack of space, the files still running stop and leave nothing.
    trackmend::SpaceLedger ledger;
    std::unique_ptr<OrderedWorkerPool<ConversionOutcome>> pool;
    if (const unsigned jobs = JobsForRun(); jobs > 1) {
        pool = std::make_unique<OrderedWorkerPool<ConversionOutcome>>(
            m_files.size(), jobs, StopPolicy::StopFilesRunning,
            [this, &ledger](std::size_t index, CJobDialog& sink) {
                trackmend::ConversionHost host;
                host.progress = &sink;
                host.ledger = &ledger;
                host.index = index;
                return trackmend::FileConversion(m_settings, host).Run(m_files[index]);
            },
            [](ConversionOutcome& outcome) {
                if (outcome.output)
                    trackmend::DiscardOutput(*outcome.output);
            });
    }
    auto endPool = [&pool, &ledger] {
        if (pool) {
            pool->Stop();
            ledger.close();
            pool.reset();
        }
    };
    // However the loop ends (an exception too), the workers waiting on the ledger are let go
    // before the pool waits for them.
    struct EndPoolOnExit {
        decltype(endPool)& end;
        ~EndPoolOnExit() { end(); }
    } endPoolOnExit{endPool};
    auto waiting = [this](int percent) {
        SetProgress(percent);
        return m_bStopRequested;   // the file at hand stops after its block, the others too
    };

    for (std::size_t i = 0; i < m_files.size(); ++i) {
        const std::string& path = m_files[i];
        m_pWindow->SetCurrentFile(path);
        if (m_bStopRequested || m_bCloseRequested) {
            DiscardHeld();
            Abort();
            break;
        }
        m_pWindow->Refresh();
        PumpMessages();

        ConversionOutcome outcome = pool ? pool->Take(i, waiting) : RunStep(i, path);
        if (pool && (outcome.end != ConversionOutcome::End::Lines || m_bStopRequested || m_bCloseRequested)) {
            pool->Stop();
            ledger.close();
        }
        if (outcome.end == ConversionOutcome::End::NoSpace) {
            if (outcome.output)
                trackmend::DiscardOutput(*outcome.output);
            DiscardHeld();
            endPool();
            // The current file gets no lines; the labels keep their texts.
            EndForLackOfSpace();
            return;
        }
        if (outcome.end == ConversionOutcome::End::Abort) {
            // A file converted whole before the Stop is kept, as it always was; a file of
            // an album that is not complete is not.
            if (!trackmend::IsAlbumMode(m_settings.normalizeMode))
                PlaceOf(path, outcome);
            else if (outcome.output)
                trackmend::DiscardOutput(*outcome.output);
            DiscardHeld();
            Abort();
            break;
        }
        if (m_settings.cd || trackmend::IsAlbumMode(m_settings.normalizeMode)) {
            const std::string folder = trackmend::SourceFolderOf(path);
            auto& album = m_held[folder];
            album.push_back(Held{path, std::move(outcome)});
            if (m_lastOfFolder[folder] != i)
                continue;
            std::vector<Held> whole = std::move(album);
            m_held.erase(folder);
            // A disc is written here, in the order of the folders; the pool's workers
            // meanwhile check the files of the folders after it.
            const FolderEnd end = m_settings.cd ? FinishDisc(folder, whole) : FinishAlbum(whole);
            if (end == FolderEnd::NoSpace) {
                DiscardHeld();
                endPool();
                EndForLackOfSpace();
                return;
            }
            if (end == FolderEnd::Stopped) {
                DiscardHeld();
                Abort();
                break;
            }
            continue;
        }
        if (!Emit(path, outcome)) {
            DiscardHeld();
            endPool();
            EndForLackOfSpace();
            return;
        }
    }
    endPool();
    EndOfRun();
}

void CConvertDlg::PlaceOf(const std::string& path, ConversionOutcome& outcome)
{
    if (outcome.output) {
        // Two sources of one run never share an output: the later one writes nothing.
        const std::string target = outcome.output->target;
        std::string failure;
        int error = 0;
        if (m_outputsOfRun.count(target) != 0) {
            trackmend::DiscardOutput(*outcome.output);
            failure = trackmend::formatText(62701, target);
        } else if ((error = trackmend::PlaceOutput(*outcome.output, m_settings.sources.get())) == 0) {
            m_outputsOfRun.insert(target);
        } else if (trackmend::isLackOfSpace(error)) {
            // No room even for the rename: the end for lack of space, as for a write.
            outcome.output.reset();
            outcome.end = ConversionOutcome::End::NoSpace;
            return;
        } else {
            failure = trackmend::formatText(62702, target, trackmend::placementErrorText(error));
        }
        if (!failure.empty()) {
            // Whatever the conversion did, the file is not there: the line says so.
            outcome.cause = failure;
            outcome.output.reset();
            outcome.firstLine = path;
            outcome.secondLine = loadString(61229);
            outcome.colour = kLineRed;
        }
    }
}

bool CConvertDlg::Emit(const std::string& path, ConversionOutcome& outcome)
{
    PlaceOf(path, outcome);
    if (outcome.end == ConversionOutcome::End::NoSpace)
        return false;   // the file gets no lines: the run ends for lack of space
    if (outcome.listed)
        m_strCorruptFiles.push_back(path);
    if (outcome.secondLine != loadString(61220))
        ++m_nFailed;
    AddResultLines(outcome.firstLine, outcome.secondLine, outcome.colour, ReportOf(path, outcome));
    if (!outcome.cause.empty())
        m_pWindow->ShowLineCause(path, outcome.cause);
    PumpMessages();
    return true;
}

trackmend::FileReport CConvertDlg::ReportOf(const std::string& path, const ConversionOutcome& outcome) const
{
    trackmend::FileReport file;
    file.path = path;
    const bool damage = m_settings.deep && outcome.diagnosis.damage;
    file.verdict = trackmend::verdictName(outcome.checkCode, outcome.sampleRate, damage);
    file.result = outcome.checkCode;
    file.lines = {outcome.firstLine, outcome.secondLine};
    if (outcome.checkCode != -3 && !(outcome.checkCode == -2 && !outcome.diagnosis.stream))
        file.stream = outcome.diagnosis.stream;
    file.problems = outcome.diagnosis.problems;
    const bool converted = outcome.secondLine == loadString(61220);
    const bool notLevelled = outcome.output && outcome.secondLine == loadString(62400);
    file.extra["outcome"] = converted     ? "converted"
                            : notLevelled ? "converted-not-normalised"
                            : outcome.output ? "failed"
                                             : "not-converted";
    if (outcome.output)
        file.extra["output"] = outcome.output->target;
    else if (outcome.discTrack && converted)
        file.extra["output"] = outcome.firstLine;   // the track the disc writer placed
    else
        file.extra["output"] = nullptr;
    // The levelling of a converted file, to a hundredth of a decibel; null where none.
    const std::optional<trackmend::Levelling>& levelling = converted ? outcome.levelling : std::nullopt;
    auto decibels = [&](const char* key, std::optional<double> value) {
        if (value)
            file.extra[key] = std::round(*value * 100.0) / 100.0;
        else
            file.extra[key] = nullptr;
    };
    decibels("gain_db", levelling ? std::optional(levelling->gainDb) : std::nullopt);
    decibels("loudness_lufs", levelling ? levelling->loudnessLufs : std::nullopt);
    decibels("true_peak_dbtp", levelling ? levelling->truePeakDbtp : std::nullopt);
    decibels("album_loudness_lufs", levelling ? levelling->albumLoudnessLufs : std::nullopt);
    return file;
}

void CConvertDlg::DiscardHeld()
{
    for (auto& [folder, album] : m_held)
        for (Held& held : album)
            if (held.outcome.output)
                trackmend::DiscardOutput(*held.outcome.output);
    m_held.clear();
}

void CConvertDlg::FinishLoudnessAlbum(std::vector<Held>& album)
{
    std::vector<const trackmend::AlbumMember*> members;
    std::vector<ConversionOutcome*> files;
    // The names shown while the files are written: a worker moves its outcome out of the
    // album as it starts, so the loop must not read them there.
    std::vector<std::string> sources;
    for (Held& held : album)
        if (held.outcome.album) {
            members.push_back(&*held.outcome.album);
            files.push_back(&held.outcome);
            sources.push_back(held.outcome.sourcePath);
        }
    const trackmend::AlbumLevel level = trackmend::FileConversion::LevelOfAlbum(members);
    auto finish = [this, &files, &level](std::size_t k, CJobDialog& sink) {
        trackmend::ConversionHost host;
        host.progress = &sink;
        host.index = k;
        // The dialog's own loop shows the step's captions, as the files' steps do.
        if (&sink == this)
            host.statusCaption = [this](const std::string& text) { m_pWindow->SetStatusCaption(text); };
        ConversionOutcome outcome = std::move(*files[k]);
        trackmend::FileConversion(m_settings, host).Finish(outcome, level);
        return outcome;
    };
    // The writing passes side by side as the files' own steps are, taken back in order.
    const unsigned jobs = JobsForRun();
    if (jobs > 1 && files.size() > 1) {
        OrderedWorkerPool<ConversionOutcome> pool(
            files.size(), jobs, StopPolicy::StopFilesRunning, finish, [](ConversionOutcome& outcome) {
                if (outcome.output)
                    trackmend::DiscardOutput(*outcome.output);
            });
        auto waiting = [this](int percent) {
            SetProgress(percent);
            return m_bStopRequested;
        };
        for (std::size_t k = 0; k < files.size() && !m_bStopRequested; ++k) {
            m_pWindow->SetCurrentFile(sources[k]);
            *files[k] = pool.Take(k, waiting);
        }
        pool.Stop();
        return;
    }
    for (std::size_t k = 0; k < files.size() && !m_bStopRequested; ++k) {
        m_pWindow->SetCurrentFile(files[k]->sourcePath);
        *files[k] = finish(k, *this);
    }
}

CConvertDlg::FolderEnd CConvertDlg::PlaceAlbum(std::vector<Held>& album)
{
    const bool noSpace = std::any_of(album.begin(), album.end(), [](const Held& held) {
        return held.outcome.end == ConversionOutcome::End::NoSpace;
    });
    if (m_bStopRequested || noSpace) {
        // Part of an album levelled is no album: none of its files is placed.
        for (Held& held : album)
            if (held.outcome.output)
                trackmend::DiscardOutput(*held.outcome.output);
        return noSpace ? FolderEnd::NoSpace : FolderEnd::Stopped;
    }
    for (std::size_t k = 0; k < album.size(); ++k)
        if (!Emit(album[k].path, album[k].outcome)) {
            // No room to put it in place: the album's files after it are not placed either.
            for (std::size_t later = k + 1; later < album.size(); ++later)
                if (album[later].outcome.output)
                    trackmend::DiscardOutput(*album[later].outcome.output);
            return FolderEnd::NoSpace;
        }
    return FolderEnd::Done;
}

CConvertDlg::FolderEnd CConvertDlg::FinishAlbum(std::vector<Held>& album)
{
    if (m_settings.normalizeMode == trackmend::NormalizeMode::albumLoudness) {
        FinishLoudnessAlbum(album);
        return PlaceAlbum(album);
    }
    // The album's peak gives the gain of every file: the rule of a file, over all of them.
    std::int32_t peak = -1;
    for (const Held& held : album)
        if (held.outcome.output && held.outcome.output->peak)
            peak = std::max(peak, held.outcome.output->peak->peak);
    trackmend::ConversionHost host;
    host.progress = this;
    host.statusCaption = [this](const std::string& text) { m_pWindow->SetStatusCaption(text); };
    trackmend::FileConversion conversion(m_settings, host);
    for (Held& held : album) {
        auto& output = held.outcome.output;
        if (!output || m_bStopRequested)
            continue;
        trackmend::AudioPeak known{peak, output->peak ? output->peak->bytes : 0};
        auto normalized = conversion.NormalizedCopy(output->temporary(), output->target, known);
        if (normalized) {
            output->file = std::make_shared<trackmend::PrivateFile>(std::move(*normalized));
            held.outcome.levelling = trackmend::Levelling{
                trackmend::ToDecibels(CPeakScanJob::GainForPeak(peak) / 100.0), std::nullopt, std::nullopt, std::nullopt};
        } else if (conversion.NormalizeLackedSpace()) {
            held.outcome.end = ConversionOutcome::End::NoSpace;
            break;
        } else if (!m_bStopRequested) {
            held.outcome.secondLine = loadString(62400);
            held.outcome.colour = kLineRed;
            held.outcome.cause = conversion.NormalizeFailure();
        }
    }
    return PlaceAlbum(album);
}

// Stands in for EndOfRun when space runs out. m_bNoSpace makes Facts report the run as stopped
// although no one asked for a stop.
void CConvertDlg::EndForLackOfSpace()
{
    EnableOptions(true);
    SetProgress(0);
    m_bBusy = false;
    m_bNoSpace = true;
    // A folder that is gone has no free space either: say which of the two it is.
    m_pWindow->ShowMessage(trackmend::pathKind(m_strDestination) == trackmend::PathKind::Directory
                               ? loadString(61228)
                               : trackmend::formatText(63310, m_strDestination),
                           MessageIcon::Stop);
}

CConvertDlg::FolderEnd CConvertDlg::FinishDisc(const std::string& folder, std::vector<Held>& disc)
{
    std::vector<std::string> tracks;
    std::vector<std::string> left;   // files of the folder that cannot be tracks
    for (const Held& held : disc)
        (held.outcome.discTrack ? tracks : left).push_back(held.path);
    trackmend::DiscResult result;
    if (!tracks.empty()) {
        const std::string name = trackmend::DiscFolderName(
            m_strDestination, trackmend::fileNamePart(trackmend::canonicalPath(folder)), m_discNames);
        m_discNames.push_back(name);
        std::function<void(const std::string&)> caption = [this](const std::string& text) {
            m_pWindow->SetStatusCaption(text);
        };
        result = trackmend::CdDisc(m_settings, this, caption, m_nJobs).Write(name, tracks);
        if (result.end == trackmend::DiscResult::End::Stopped)
            return FolderEnd::Stopped;
        if (result.end == trackmend::DiscResult::End::NoSpace)
            return FolderEnd::NoSpace;
        if (result.end == trackmend::DiscResult::End::Written)
            m_discNotes.push_back(trackmend::formatText(63109, result.folder, trackmend::DiscTime(result.samples),
                                                        std::to_string(result.tracks.size())));
        else
            m_discNotes.push_back(result.error);
        m_discNotes.insert(m_discNotes.end(), result.warnings.begin(), result.warnings.end());
        for (const std::string& path : left)
            m_discNotes.push_back(trackmend::formatText(63105, path));
    }
    for (Held& held : disc) {
        ConversionOutcome& outcome = held.outcome;
        if (outcome.discTrack) {
            auto placed = std::find_if(result.tracks.begin(), result.tracks.end(),
                                       [&](const trackmend::DiscTrackResult& t) { return t.source == held.path; });
            if (result.end == trackmend::DiscResult::End::Written && placed != result.tracks.end()) {
                outcome.firstLine = placed->output;
                outcome.levelling = placed->levelling;
            } else {
                outcome.firstLine = held.path;
                outcome.secondLine =
                    loadString(result.end == trackmend::DiscResult::End::Refused ? 63113 : 61229);
                outcome.colour = kLineRed;
                outcome.cause = result.error;
                for (const auto& [source, cause] : result.leftOff)
                    if (source == held.path && result.end == trackmend::DiscResult::End::Written)
                        outcome.cause = cause;
            }
        }
        Emit(held.path, outcome);
    }
    return FolderEnd::Done;
}

RunFacts CConvertDlg::Facts() const
{
    RunFacts facts = CJobDialog::Facts();
    facts.conversion = true;
    facts.stopped = facts.stopped || m_bNoSpace;
    facts.destination = m_strDestination;
    return facts;
}

// Ends a run that finished or was stopped. The controls are enabled and the busy flag is cleared
// before the messages, so the dialog is ready again while they show.
void CConvertDlg::EndOfRun()
{
    m_pWindow->SetCurrentFile(std::string());
    m_pWindow->SetStatusCaption("Status");
    SetProgress(0);
    EnableOptions(true);
    m_bBusy = false;
    if (m_bCloseRequested)
        m_pWindow->EndDialog();
    // The notes of all discs are joined into one message, a line each, rather than shown disc by
    // disc. They appear after a stop too, for the discs finished before it, while the closing text
    // does not.
    if (!m_discNotes.empty()) {
        std::string notes;
        for (const std::string& note : m_discNotes)
            notes += (notes.empty() ? "" : "\n") + note;
        m_pWindow->ShowMessage(notes, MessageIcon::Information);
    }
    if (!m_bStopRequested)
        m_pWindow->ShowMessage(loadString(61224), MessageIcon::Information);
}
