// The base of both job dialogs: what a running job sees of its dialog (progress, Stop),
// the message pump, the busy / stop / close pattern, and what both runs keep and do alike:
// the files, the result lines, the corrupt-file list, Save Results and Move Corrupt Files.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "run/DialogWindow.h"
#include "run/Report.h"

// What a run did, for the program's summary of it.
struct RunFacts {
    bool ran = false;              // Start was pressed at least once
    bool conversion = false;
    int files = 0;                 // files that got their result lines
    int attention = 0;             // of them, in the list of files that need attention
    bool stopped = false;          // ended by Stop or Close before its last file
    std::string destination;       // of a conversion
};

class CJobDialog {
public:
    // Without a window, the dialog talks to one that does nothing (run/NoWindow.h).
    explicit CJobDialog(CDialogWindow* window = nullptr);
    virtual ~CJobDialog() = default;

    // The four operations jobs rely on, in their fixed order.
    virtual void NotifyText(std::string text) = 0;
    virtual void NotifyValue(int value) = 0;
    virtual bool IsStopRequested() = 0;
    virtual void SetProgress(int percent) = 0;

    // What the window's handlers call. The base does nothing on its own for the first two.
    // When the window is shown: input list, flags, options, help context.
    virtual bool OnInitDialog() { return true; }
    virtual void OnStart() {}
    // Save Results (1004) and Move Corrupt Files (1009).
    virtual void OnSaveResults();
    virtual void OnMoveCorruptFiles();
    // Repair Corrupt Files (1032, analysis only): the files that need attention mended in place.
    virtual void OnRepairCorruptFiles() {}

    // Lets pending window events through; always 0.
    int PumpMessages();
    // For a step that runs long without showing progress (a search across a large hole):
    // lets the window's events through where the step runs in the dialog's own loop (a
    // worker's sink has no window), so that Stop can come, and tells whether it came.
    bool PollStop()
    {
        if (m_pWindow != nullptr)
            PumpMessages();
        return IsSearchStopRequested();
    }
    // Whether Stop has come for such a step: as IsStopRequested, except on a worker of a run
    // whose files once begun finish (the analysis): a search across a hole ends all the same.
    virtual bool IsSearchStopRequested() { return IsStopRequested(); }

    // The window's close box / Esc.
    void OnClose();
    // Stop button (1003) and Close button (1007).
    void OnStop();
    void OnCloseButton();

    void SetWindow(CDialogWindow* window);
    CDialogWindow* GetWindow() const { return m_pWindow; }

    void SetFiles(std::vector<std::string> paths) { m_files = std::move(paths); }
    const std::vector<std::string>& GetFiles() const { return m_files; }
    // Files run side by side (1: one after the other in the dialog's own loop).
    void SetJobs(unsigned jobs) { m_nJobs = jobs == 0 ? 1 : jobs; }

    bool IsBusy() const { return m_bBusy; }
    bool IsCloseRequested() const { return m_bCloseRequested; }

    // Entries 0 to the result line count, the last one the abort line or empty.
    const std::vector<std::string>& GetResultLines() const { return m_strResultLines; }
    int GetResultLineCount() const { return m_nResultLineCount; }
    const std::vector<std::string>& GetCorruptFiles() const { return m_strCorruptFiles; }
    bool WasAborted() const { return m_bAborted; }
    // The last run ended because even one file at a time ran short of memory, file handles
    // or threads (the message shown says which); it counts as cut short.
    bool EndedShortOfResources() const { return m_bShortOfResources; }
    // Files that the last Move Corrupt Files could not move.
    int GetMoveFailures() const { return m_nMoveFailures; }
    // The last Move Corrupt Files ended because the folder ran out of room.
    bool MoveRanOutOfSpace() const { return m_bMoveNoSpace; }
    // The number of the report's title text (a dialog that saves no report: 0).
    virtual int GetResultsTitle() const { return 0; }

    // The thorough check (the "Thorough check" box, or --deep): every audio frame parsed, and
    // damage makes a file corrupt. Read from the window's box when a run starts.
    bool IsDeep() const { return m_bDeep; }
    // One result line per problem after each file's two lines (the command line's --details).
    void SetDetailLines(bool details) { m_bDetailLines = details; }
    // Results kept from earlier runs are used and kept (on unless --no-cache or the setting
    // turns it off; only the analysis keeps any).
    void SetResultsCache(bool on) { m_bResultsCache = on; }
    bool UsesResultsCache() const { return m_bResultsCache; }
    // The report of the last run in any of its forms: the lines, and each file reached.
    virtual trackmend::RunReport BuildReport() const;
    const std::vector<trackmend::FileReport>& GetFileReports() const { return m_fileReports; }
    // The report of the file whose lines include result line `line` (0 = the first), or null.
    const trackmend::FileReport* FileReportOfLine(int line) const;
    // The last run's facts; nothing ran until the first Start.
    virtual RunFacts Facts() const;

protected:
    // Bar position, refresh, pump: the common SetProgress.
    void ShowProgress(int percent);
    // A run begins: forgets the lines and the list of an earlier run (and clears the
    // window's list).
    void ClearResults();
    // The two lines of a file, in the window and in the store; with detail lines on, a line
    // per problem of `file` after them. `file` (may be null) joins the report.
    void AddResultLines(const std::string& first, const std::string& second, unsigned long colour,
                        trackmend::FileReport&& file);
    void AddResultLines(const std::string& first, const std::string& second, unsigned long colour);
    // The run kind the report names.
    virtual trackmend::RunKind ReportKind() const { return trackmend::RunKind::Analysis; }
    // The red abort line after a Stop.
    void AddAbortLine();
    // When `error` is a shortage of memory, file handles or threads: the run ends with its
    // message, cut short, and true; false for any other error.
    bool EndIfShortOfResources(const std::exception_ptr& error);
    // The message of a shortage (a ResourceShortage) in the window.
    void ShowShortage(const std::exception_ptr& shortage);
    // The files side by side for this run: the jobs asked for, at most one per file.
    unsigned JobsForRun() const;

    CDialogWindow* m_pWindow;
    std::vector<std::string> m_files;
    unsigned m_nJobs = 1;
    bool m_bBusy = false;
    bool m_bStopRequested = false;
    bool m_bCloseRequested = false;
    int m_nResultLineCount = 0;
    std::vector<std::string> m_strResultLines{std::string()};
    std::vector<std::string> m_strCorruptFiles;
    bool m_bAborted = false;
    bool m_bShortOfResources = false;
    int m_nMoveFailures = 0;
    bool m_bMoveNoSpace = false;
    bool m_bRan = false;
    bool m_bDeep = false;
    bool m_bDetailLines = false;
    bool m_bResultsCache = true;
    std::vector<trackmend::FileReport> m_fileReports;
    std::vector<int> m_firstLineOfFile;   // per file with lines, its first result line
};
