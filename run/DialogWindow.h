// What a dialog's run asks of its window. Implemented by the desktop dialogs, by the
// command line (result lines on standard output, progress on the terminal) and by a
// scripted window in the tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Colours of result lines: 0 = the list's default colours, 255 = red.
constexpr unsigned long kLineDefault = 0;
constexpr unsigned long kLineRed = 255;

enum class MessageIcon { Information, Warning, Stop, Question };

// Control numbers of the two dialog templates.
enum DialogControl : int {
    IDC_INPUT_LIST = 1000,
    IDC_START = 1002,
    IDC_STOP = 1003,
    IDC_SAVE_RESULTS = 1004,
    IDC_CURRENT_FILE = 1006,
    IDC_CLOSE = 1007,
    IDC_MOVE_CORRUPT = 1009,
    IDC_ANALYZE_RESULTS = 1010,
    IDC_FORMAT_PCM = 1014,
    IDC_FORMAT_ADPCM = 1015,
    IDC_CONVERT_RESULTS = 1017,
    IDC_DESTINATION = 1018,
    IDC_PROGRESS = 1020,
    IDC_TRY_CORRUPT = 1021,
    IDC_STATUS_GROUP = 1022,
    IDC_NORMALIZE = 1025,
    IDC_NORMALIZE_MODE = 1026,   // the choice beside "Normalize"
    IDC_CD_ALBUM = 1027,         // "CD album (gapless tracks and cue sheet)"
    IDC_DEEP_CHECK = 1030,     // "Thorough check (decode every frame)"
    IDC_DETAILS = 1031,        // "Details..." beside Save Results
    IDC_REPAIR_CORRUPT = 1032, // "Repair Corrupt Files..." beside Move Corrupt Files
};

class CDialogWindow {
public:
    virtual ~CDialogWindow() = default;

    // The input list (1000) and the result list.
    virtual void SetInputFiles(const std::vector<std::string>& paths) = 0;
    virtual void ClearResultLines() = 0;
    virtual void AddResultLine(const std::string& text, unsigned long colour) = 0;

    virtual void SetCurrentFile(const std::string& text) = 0;        // 1006
    virtual void SetStatusCaption(const std::string& text) = 0;      // 1022
    virtual void SetDestinationText(const std::string& text) = 0;    // 1018 (conversion)
    virtual void SetProgressBar(int percent) = 0;                    // 1020; above 100 shows full
    virtual void EnableControl(int id, bool enable) = 0;
    virtual bool IsChecked(int id) = 0;                              // 1014, 1015, 1021, 1025
    virtual void SetChecked(int id, bool checked) = 0;
    // The entry chosen in a choice (1026), from 0; -1 for a window without that choice.
    virtual int GetSelection(int /*id*/) { return -1; }

    virtual bool AskYesNo(const std::string& text, MessageIcon icon) = 0;
    virtual void ShowMessage(const std::string& text, MessageIcon icon) = 0;
    // Save dialog for a report: title preset as the file name; nullopt on Cancel.
    virtual std::optional<std::string> AskSavePath(const std::string& defaultName, const std::string& filter) = 0;
    // Folder chooser (move target, conversion destination); nullopt on Cancel.
    virtual std::optional<std::string> AskFolder(const std::string& title) = 0;
    // Folder chooser for the backups of an in-place repair; nullopt on Cancel.
    virtual std::optional<std::string> AskBackupFolder(const std::string& title) { return AskFolder(title); }

    // A file that could not be moved: the system's text for `error`.
    virtual void ShowMoveFailure(const std::string& source, const std::string& target, int error);
    // Why the file of the line just added failed, in the system's words (the command line's
    // standard error, the line's tooltip in the program).
    virtual void ShowLineCause(const std::string& /*path*/, const std::string& /*cause*/) {}
    // A note beside the run that changes none of its results (the results cache could not be
    // used): a line on the command line's standard error, a log message in the program.
    virtual void ShowNotice(const std::string& /*text*/) {}

    virtual void SetHelpContext(int context) = 0;
    virtual void Refresh() = 0;
    virtual void PumpMessages() = 0;
    virtual void EndDialog() = 0;
    virtual void ShowWindow(bool visible) = 0;

    // Hand-over: run the conversion dialog over these files into that folder (the window
    // side knows both dialogs). Returns when that dialog has ended.
    virtual void RunConversion(const std::vector<std::string>& files, const std::string& destination) = 0;
};
