// The conversion dialog's run: checks each file, converts what can be converted into WAVE
// files in the destination folder, normalises them if asked, two result lines per file,
// and the files that were not converted cleanly in a list to save or move. Talks to its
// window only through CDialogWindow.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "run/CJobDialog.h"
#include "convert/FileConversion.h"

class CConvertDlg : public CJobDialog {
public:
    static constexpr int kTemplateId = 143;
    static constexpr int kHelpContext = 1050;

    // Runs the step of file `index`; the default runs it here with this dialog as its
    // progress sink. The command line installs workers that convert files ahead.
    using FileStep = std::function<trackmend::ConversionOutcome(std::size_t index, const std::string& path,
                                                                CConvertDlg& dialog)>;

    explicit CConvertDlg(CDialogWindow* window = nullptr);

    void SetFiles(std::vector<std::string> files) { m_files = std::move(files); }
    void SetDestination(std::string folder) { m_strDestination = std::move(folder); }
    void SetFileStep(FileStep step) { m_step = std::move(step); }
    void SetPauseAfterProgress(bool pause) { m_bPauseAfterProgress = pause; }
    // Gapless conversion (the default); off, every frame's samples are kept.
    void SetGapless(bool gapless) { m_bGapless = gapless; }

    bool OnInitDialog();
    void OnStart();
    void OnSaveResults();
    void OnMoveCorruptFiles();

    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return m_bStopRequested; }
    void SetProgress(int percent) override { ShowProgress(percent); }

    // The options as the run takes them from the window.
    trackmend::ConversionSettings CurrentSettings();
    // The step with this dialog as host, for file `index`.
    trackmend::ConversionOutcome RunStep(std::size_t index, const std::string& path);

    const std::vector<std::string>& GetFiles() const { return m_files; }
    const std::string& GetDestination() const { return m_strDestination; }
    const std::vector<std::string>& GetResultLines() const { return m_strResultLines; }
    int GetResultLineCount() const { return m_nResultLineCount; }
    const std::vector<std::string>& GetCorruptFiles() const { return m_strCorruptFiles; }
    bool WasAborted() const { return m_bAborted; }
    bool EndedForLackOfSpace() const { return m_bNoSpace; }
    // Files of the run whose second line is not a plain success.
    int GetFailedCount() const { return m_nFailed; }
    int GetMoveFailures() const { return m_nMoveFailures; }

private:
    void Abort();
    void EndOfRun();
    void EndForLackOfSpace();
    void EnableOptions(bool enable);

    std::vector<std::string> m_files;
    std::string m_strDestination;
    FileStep m_step;
    bool m_bPauseAfterProgress = true;
    bool m_bGapless = true;
    trackmend::ConversionSettings m_settings;
    int m_nResultLineCount = 0;
    std::vector<std::string> m_strResultLines{std::string()};
    std::vector<std::string> m_strCorruptFiles;
    std::set<std::string> m_outputsOfRun;
    bool m_bAborted = false;
    bool m_bNoSpace = false;
    int m_nFailed = 0;
    int m_nMoveFailures = 0;
};
