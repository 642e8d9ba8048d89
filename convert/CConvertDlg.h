// The conversion dialog's run: checks each file, converts what can be converted into WAVE
// files in the destination folder, normalises them if asked, two result lines per file,
// and the files that were not converted cleanly in a list to save or move. Talks to its
// window only through CDialogWindow. With several jobs, the files are converted side by
// side on the worker pool; the outputs are put in place and the lines written in selection
// order all the same.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "run/CJobDialog.h"
#include "convert/FileConversion.h"

class CConvertDlg : public CJobDialog {
public:
    static constexpr int kTemplateId = 143;
    static constexpr int kHelpContext = 1050;

    explicit CConvertDlg(CDialogWindow* window = nullptr);

    void SetDestination(std::string folder) { m_strDestination = std::move(folder); }
    void SetPauseAfterProgress(bool pause) { m_bPauseAfterProgress = pause; }
    // Gapless conversion (the default); off, every frame's samples are kept.
    void SetGapless(bool gapless) { m_bGapless = gapless; }
    // The levelling when "Normalize" is on (peak by default); off when it is off. A window
    // with the choice beside "Normalize" (1026) sets it from there at Start.
    void SetNormalizeMode(trackmend::NormalizeMode mode) { m_normalizeMode = mode; }
    // Each source folder written as a CD (DEST/<folder name>/ with a cue sheet).
    void SetCdDiscs(bool cd) { m_bCd = cd; }
    // After a run: what was said of its discs (time, warnings), one text per line.
    const std::vector<std::string>& GetDiscNotes() const { return m_discNotes; }

    bool OnInitDialog() override;
    void OnStart() override;

    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return m_bStopRequested; }
    void SetProgress(int percent) override { ShowProgress(percent); }
    int GetResultsTitle() const override { return 61223; }
    RunFacts Facts() const override;
    trackmend::RunKind ReportKind() const override { return trackmend::RunKind::Conversion; }

    // The options as the run takes them from the window.
    trackmend::ConversionSettings CurrentSettings();
    // The step with this dialog as host, for file `index`.
    trackmend::ConversionOutcome RunStep(std::size_t index, const std::string& path);

    const std::string& GetDestination() const { return m_strDestination; }
    bool EndedForLackOfSpace() const { return m_bNoSpace; }
    // Files of the run whose second line is not a plain success.
    int GetFailedCount() const { return m_nFailed; }

private:
    trackmend::FileReport ReportOf(const std::string& path, const trackmend::ConversionOutcome& outcome) const;
    void Abort();
    // The files' loop of OnStart.
    void RunFiles();
    // A file's output put in place and its lines added, in selection order.
    // Places the file's output and adds its lines; false when there was no room to place it
    // (the file then gets no lines: the run ends for lack of space).
    bool Emit(const std::string& path, trackmend::ConversionOutcome& outcome);
    void PlaceOf(const std::string& path, trackmend::ConversionOutcome& outcome);
    // The files of an album wait until its folder is complete (files past it in the run
    // may be converted meanwhile); then the album's gain is applied and all are emitted.
    // After a Stop, or when the destination ran out of space, none of them is placed.
    struct Held {
        std::string path;
        trackmend::ConversionOutcome outcome;
    };
    enum class FolderEnd { Done, Stopped, NoSpace };
    FolderEnd FinishAlbum(std::vector<Held>& album);
    // Places a levelled album's files and emits their lines, or none of them.
    FolderEnd PlaceAlbum(std::vector<Held>& album);
    // The album loudness mode: the writing passes, once the album's gain is known.
    void FinishLoudnessAlbum(std::vector<Held>& album);
    FolderEnd FinishDisc(const std::string& folder, std::vector<Held>& disc);
    void EndForLackOfSpace();
    void DiscardHeld();
    void EndOfRun();
    void EnableOptions(bool enable);

    std::string m_strDestination;
    bool m_bPauseAfterProgress = true;
    bool m_bGapless = true;
    trackmend::NormalizeMode m_normalizeMode = trackmend::NormalizeMode::peak;
    bool m_bCd = false;
    std::vector<std::string> m_discNames;                 // disc folders of this run
    std::vector<std::string> m_discNotes;
    std::map<std::string, std::vector<Held>> m_held;      // by source folder
    std::map<std::string, std::size_t> m_lastOfFolder;    // index of each folder's last file
    trackmend::ConversionSettings m_settings;
    std::set<std::string> m_outputsOfRun;
    bool m_bNoSpace = false;
    int m_nFailed = 0;
};
