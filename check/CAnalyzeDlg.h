// The analysis dialog's run: checks the chosen files one after the other, two result lines
// per file, collects the files that need attention, saves and moves them. Talks to its
// window only through CDialogWindow. With several jobs, the files are checked side by side
// on the worker pool and their lines come in selection order all the same.
#pragma once

#include <string>
#include <vector>

#include "check/FileAnalysis.h"
#include "run/CJobDialog.h"

class CAnalyzeDlg : public CJobDialog {
public:
    static constexpr int kTemplateId = 130;
    static constexpr int kHelpContext = 1040;

    explicit CAnalyzeDlg(CDialogWindow* window = nullptr);

    void SetPauseAfterProgress(bool pause) { m_bPauseAfterProgress = pause; }

    bool OnInitDialog() override;
    void OnStart() override;
    void ConvertCorruptFiles();
    // Mends the files that need attention in place, their originals backed up into a
    // folder asked for; a line pair per file. The mended ones leave the list.
    void OnRepairCorruptFiles() override;

    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return m_bStopRequested; }
    void SetProgress(int percent) override { ShowProgress(percent); }
    int GetResultsTitle() const override { return 61215; }
    // The file's report: verdict, stream and problems beside its lines.
    static trackmend::FileReport ReportOf(const std::string& path, const AnalysisOutcome& outcome);

private:
    bool m_bPauseAfterProgress = true;
};
