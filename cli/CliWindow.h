// The dialog window of the command line: result lines to standard output, progress and
// messages to standard error, Ctrl-C as the Stop button.
#pragma once

#include <functional>
#include <map>
#include <iosfwd>
#include <optional>
#include <string>

#include "run/CJobDialog.h"
#include "run/DialogWindow.h"
#include "cli/ProgressLine.h"

namespace trackmend::cli {

// Answers the dialog without anyone at a screen: calls that only change how controls look have
// empty bodies, and questions get fixed answers. It holds the output stream by reference, so the
// stream must outlive the window.
class CliWindow : public CDialogWindow {
public:
    CliWindow(std::ostream& out, std::ostream& err, bool errIsTerminal);

    // Not owned. While it is null, PumpMessages leaves an interrupt pending instead of marking it
    // as sent.
    void SetDialog(CJobDialog* dialog) { m_dialog = dialog; }
    // To be set before the dialog asks, since AskFolder returns just this value.
    void SetMoveFolder(std::optional<std::string> folder) { m_moveFolder = std::move(folder); }
    void SetChecked(int id, bool checked) override;
    // Called on every pump: how far the file at hand has come and how many are done.
    void SetFileCount(std::size_t total) { m_total = total; }
    ProgressLine& progressLine() { return m_progress; }
    bool stopSent() const { return m_stopSent; }

    // Shares its field with SetFileCount, so whichever was called last gives the total shown.
    void SetInputFiles(const std::vector<std::string>& paths) override { m_total = paths.size(); }
    // Printed lines cannot be taken back, and the line count runs on.
    void ClearResultLines() override {}
    void AddResultLine(const std::string& text, unsigned long colour) override;
    void SetCurrentFile(const std::string& text) override { m_currentFile = text; }
    void SetStatusCaption(const std::string&) override {}
    void SetDestinationText(const std::string&) override {}
    void SetProgressBar(int percent) override;
    void EnableControl(int, bool) override {}
    bool IsChecked(int id) override;
    bool AskYesNo(const std::string& text, MessageIcon icon) override;
    void ShowMessage(const std::string& text, MessageIcon icon) override;
    // No path can be chosen here, so the caller has to cope with nullopt.
    std::optional<std::string> AskSavePath(const std::string&, const std::string&) override { return std::nullopt; }
    // Gives nullopt when no folder was set beforehand.
    std::optional<std::string> AskFolder(const std::string&) override { return m_moveFolder; }
    void ShowMoveFailure(const std::string& source, const std::string& target, int error) override;
    void ShowLineCause(const std::string& path, const std::string& cause) override;
    void ShowNotice(const std::string& text) override;
    void SetHelpContext(int) override {}
    void Refresh() override {}
    void PumpMessages() override;
    void EndDialog() override {}
    void ShowWindow(bool) override {}
    void RunConversion(const std::vector<std::string>&, const std::string&) override {}

private:
    std::ostream& m_out;
    ProgressLine m_progress;
    CJobDialog* m_dialog = nullptr;
    std::optional<std::string> m_moveFolder;
    std::string m_currentFile;
    std::size_t m_total = 0;
    // Counts lines, not files; SetProgressBar halves it, and an even count triggers a flush.
    std::size_t m_linesWritten = 0;
    // Never reset, so a window passes on one stop at most and serves a single run.
    bool m_stopSent = false;
    // An id that was never set reads as unchecked.
    std::map<int, bool> m_checked;
};

}  // namespace trackmend::cli
