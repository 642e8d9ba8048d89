// The analysis dialog's run: checks the chosen files one after the other, two result lines
// per file, collects the files that need attention, saves and moves them. Talks to its
// window only through CDialogWindow.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "run/CJobDialog.h"
#include "check/FileAnalysis.h"
#include "run/Report.h"

class CAnalyzeDlg : public CJobDialog {
public:
    static constexpr int kTemplateId = 130;
    static constexpr int kHelpContext = 1040;

    // Gives the verdict for file `index` of the run; the default runs the file check here
    // with this dialog as its progress sink. The command line installs workers that check
    // files ahead of the loop.
    using FileAnalyzer = std::function<AnalysisOutcome(std::size_t index, const std::string& path, CAnalyzeDlg& dialog)>;

    explicit CAnalyzeDlg(CDialogWindow* window = nullptr);

    void SetFiles(std::vector<std::string> paths) { m_files = std::move(paths); }
    void SetFileAnalyzer(FileAnalyzer analyzer) { m_analyzer = std::move(analyzer); }
    void SetPauseAfterProgress(bool pause) { m_bPauseAfterProgress = pause; }
    // The thorough check: every audio frame parsed; damage makes a file corrupt.
    void SetDeep(bool deep) { m_bDeep = deep; }
    bool IsDeep() const { return m_bDeep; }
    // One result line per problem after each file's two lines (the command line's --details).
    void SetDetailLines(bool details) { m_bDetailLines = details; }

    bool OnInitDialog();
    void OnStart();
    void OnSaveResults();
    void OnMoveCorruptFiles();
    void ConvertCorruptFiles();

    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return m_bStopRequested; }
    void SetProgress(int percent) override { ShowProgress(percent); }

    // Entries 0 to the result line count, the last one the abort line or empty.
    const std::vector<std::string>& GetResultLines() const { return m_strResultLines; }
    int GetResultLineCount() const { return m_nResultLineCount; }
    const std::vector<std::string>& GetCorruptFiles() const { return m_strCorruptFiles; }
    bool WasAborted() const { return m_bAborted; }
    int GetMoveFailures() const { return m_nMoveFailures; }
    const std::vector<std::string>& GetFiles() const { return m_files; }
    // The outcome of every file the run reached, in selection order.
    const std::vector<AnalysisOutcome>& GetOutcomes() const { return m_outcomes; }
    // The outcome of the file whose lines include result line `line`, or null.
    const AnalysisOutcome* OutcomeOfLine(int line) const;
    const std::string* FileOfLine(int line) const;
    // The report of the run in any of its forms.
    trackmend::RunReport BuildReport() const;

private:
    void ClearStores();

    std::vector<std::string> m_files;
    FileAnalyzer m_analyzer;
    bool m_bPauseAfterProgress = true;
    bool m_bDeep = false;
    bool m_bDetailLines = false;
    std::vector<AnalysisOutcome> m_outcomes;
    std::vector<int> m_firstLineOf;   // per outcome, its first result line
    int m_nResultLineCount = 0;
    std::vector<std::string> m_strResultLines{std::string()};
    std::vector<std::string> m_strCorruptFiles;
    bool m_bAborted = false;
    int m_nMoveFailures = 0;
};
