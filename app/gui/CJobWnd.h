// The window of a job dialog: real controls under the templates' control numbers, shown
// modally, driving the dialog's run logic through its button handlers and answering the
// run's requests (CDialogWindow). The analysis and the conversion window add their layouts.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "run/DialogWindow.h"
#include "app/gui/JobDialogs.h"

class wxBoxSizer;
class wxButton;
class wxGauge;
class wxListBox;
class wxStaticBox;
class wxStaticBoxSizer;
class wxStaticText;
class CColorListBox;

class CJobWnd : public wxDialog, public CDialogWindow {
public:
    ~CJobWnd() override;

    // Runs the window modally with this dialog's run logic, with `start` beginning the run
    // as soon as the window is shown; the result of the modal loop.
    int RunModal(std::unique_ptr<CJobDialog> dialog, bool start = false);
    // The report that Save Results wrote for the last run (empty when none was saved).
    std::string GetReportPath() const;
    CJobDialog* Dialog() const { return m_pDialog.get(); }

    CColorListBox* ResultList() const { return m_pResults; }
    CColorListBox* InputList() const { return m_pInputList; }
    // Presses a button the way a click does (tests, keyboard).
    void PressButton(int id);

    // How often a run's window lets events through and draws what changed (50 ms; tests
    // that act at exact points of a run set 0: every time the run asks).
    static void SetDrawingInterval(std::chrono::milliseconds interval) { s_drawingInterval = interval; }
    // The times the window has drawn during runs.
    int GetRunDrawings() const { return m_nRunDrawings; }

    // CDialogWindow
    void SetInputFiles(const std::vector<std::string>& paths) override;
    void ClearResultLines() override;
    void AddResultLine(const std::string& text, unsigned long colour) override;
    void SetCurrentFile(const std::string& text) override;
    void SetStatusCaption(const std::string& text) override;
    void SetDestinationText(const std::string& text) override;
    void SetProgressBar(int percent) override;
    void EnableControl(int id, bool enable) override;
    bool IsChecked(int id) override;
    int GetSelection(int id) override;
    void SetChecked(int id, bool checked) override;
    bool AskYesNo(const std::string& text, MessageIcon icon) override;
    void ShowMessage(const std::string& text, MessageIcon icon) override;
    // One log message (the results cache could not be used); the run goes on.
    void ShowNotice(const std::string& text) override;
    std::optional<std::string> AskSavePath(const std::string& defaultName, const std::string& filter) override;
    std::optional<std::string> AskFolder(const std::string& title) override;
    std::optional<std::string> AskBackupFolder(const std::string& title) override;
    // The cause goes into the tooltip of the file's lines and into its Details.
    void ShowLineCause(const std::string& path, const std::string& cause) override;
    void SetHelpContext(int context) override;
    void Refresh() override;
    using wxDialog::Refresh;  // the toolkit's own, with its arguments
    void PumpMessages() override;
    void EndDialog() override;
    void ShowWindow(bool visible) override;
    void RunConversion(const std::vector<std::string>& files, const std::string& destination) override;

protected:
    CJobWnd(wxWindow* parent, const wxString& caption);

    // The parts both layouts share, made by the derived window in its own order.
    wxBoxSizer* MakeInputList(wxWindow* parent, int labelText);
    wxStaticBoxSizer* MakeStatusGroup();
    wxBoxSizer* MakeResultList(int id);
    // `repair`: with Repair Corrupt Files beside Move Corrupt Files.
    wxBoxSizer* MakeButtons(int startText, int stopText, bool repair = false);
    // Details: the problems of the file whose result line is selected.
    void ShowDetails();
    // Sizes the window to its contents (with room for long paths) and binds the handlers.
    void Finish(wxBoxSizer* content);

private:
    void OnButton(int id);
    // During a run the labels, the bar and the list are drawn at most every
    // s_drawingInterval; outside a run at once.
    bool RunInProgress() const;
    bool DrawingDue();
    void DrawNow();
    bool HasPendingDrawing() const;
    static std::chrono::milliseconds s_drawingInterval;
    wxWindow* MessageParent();

    std::unique_ptr<CJobDialog> m_pDialog;
    bool m_bEnded = false;
    bool m_bStartAtOnce = false;
    std::string m_strReportPath;   // the last path Save Results was given in this run
    std::chrono::steady_clock::time_point m_lastDrawing;
    std::optional<std::string> m_pendingFile, m_pendingCaption;
    int m_nPendingPercent = -1;
    int m_nRunDrawings = 0;
    bool m_bRepaintWanted = false;
    CColorListBox* m_pInputList = nullptr;
    wxStaticBox* m_pStatusBox = nullptr;
    wxStaticText* m_pCurrentFile = nullptr;
    wxGauge* m_pProgress = nullptr;
    CColorListBox* m_pResults = nullptr;
};
