#include "app/gui/CJobWnd.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/gui/CColorListBox.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/Ids.h"
#include "app/gui/ProblemsDialog.h"
#include "app/gui/Text.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

namespace {

// The filter's first pattern, "*.txt" -> "txt"; empty when it names no single extension.
wxString FilterExtension(const wxString& wildcard)
{
    wxString pattern = wildcard.AfterFirst('|').BeforeFirst('|').BeforeFirst(';');
    if (!pattern.StartsWith("*.") || pattern.find_first_of("*?", 2) != wxString::npos)
        return wxString();
    return pattern.Mid(2);
}

}  // namespace

CJobWnd::CJobWnd(wxWindow* parent, const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
}

CJobWnd::~CJobWnd() = default;

wxBoxSizer* CJobWnd::MakeInputList(wxWindow* parent, int labelText)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(parent, wxID_ANY, WxText(labelText)), 0, wxBOTTOM, FromDIP(3));
    // A list that draws only the lines in sight: the desktop's own list lays out every one
    // of ten thousand names, and goes on doing so while a run lets events through.
    m_pInputList = new CColorListBox(parent, IDC_INPUT_LIST);
    m_pInputList->SetMinSize(FromDIP(wxSize(-1, 110)));
    column->Add(m_pInputList, 1, wxEXPAND);
    return column;
}

wxStaticBoxSizer* CJobWnd::MakeStatusGroup()
{
    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, WxText(62552));
    m_pStatusBox = group->GetStaticBox();
    m_pStatusBox->SetId(IDC_STATUS_GROUP);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(m_pStatusBox, wxID_ANY, WxText(62553)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT,
             FromDIP(6));
    m_pCurrentFile = new wxStaticText(m_pStatusBox, IDC_CURRENT_FILE, wxString(), wxDefaultPosition, wxDefaultSize,
                                      wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    row->Add(m_pCurrentFile, 1, wxALIGN_CENTER_VERTICAL);
    group->Add(row, 0, wxEXPAND | wxALL, FromDIP(4));
    m_pProgress = new wxGauge(m_pStatusBox, IDC_PROGRESS, 100, wxDefaultPosition, FromDIP(wxSize(-1, 18)),
                              wxGA_HORIZONTAL | wxGA_SMOOTH);
    group->Add(m_pProgress, 0, wxEXPAND | wxALL, FromDIP(4));
    return group;
}

wxBoxSizer* CJobWnd::MakeResultList(int id)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(this, wxID_ANY, WxText(62554)), 0, wxBOTTOM, FromDIP(3));
    m_pResults = new CColorListBox(this, id);
    m_pResults->SetMinSize(FromDIP(wxSize(-1, 200)));
    column->Add(m_pResults, 1, wxEXPAND);
    return column;
}

wxBoxSizer* CJobWnd::MakeButtons(int startText, int stopText, bool repair)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    const struct {
        int id;
        int text;
    } buttons[] = {{IDC_START, startText},        {IDC_STOP, stopText},         {IDC_SAVE_RESULTS, 62557},
                   {IDC_DETAILS, 62941},           {IDC_MOVE_CORRUPT, 62558},    {IDC_CLOSE, 62559}};
    for (const auto& button : buttons) {
        if (button.id == IDC_CLOSE)
            row->AddStretchSpacer();
        row->Add(new wxButton(this, button.id, WxText(button.text)), 0, wxRIGHT, FromDIP(6));
        if (button.id == IDC_MOVE_CORRUPT && repair)
            row->Add(new wxButton(this, IDC_REPAIR_CORRUPT, WxText(63060)), 0, wxRIGHT, FromDIP(6));
    }
    return row;
}

void CJobWnd::Finish(wxBoxSizer* content)
{
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(content, 1, wxEXPAND | wxALL, FromDIP(10));
    SetSizer(outer);
    wxSize best = outer->GetMinSize();
    SetMinClientSize(best);
    SetClientSize(wxSize(std::max(best.x, FromDIP(680)), best.y));
    CentreOnParent();

    for (int id : {IDC_START, IDC_STOP, IDC_SAVE_RESULTS, IDC_DETAILS, IDC_MOVE_CORRUPT, IDC_REPAIR_CORRUPT, IDC_CLOSE})
        Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { OnButton(id); }, id);
    // A double click on a result line shows its file's problems.
    m_pResults->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { ShowDetails(); });
    // The close box and Esc act as the Close button: during a run the dialog waits for
    // the file at hand, then ends.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (m_pDialog)
            m_pDialog->OnClose();
        else
            event.Skip();
    });
    SetEscapeId(IDC_CLOSE);
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_F1 && !event.HasAnyModifiers())
            wxGetApp().OnHelp();
        else
            event.Skip();
    });
    // What a run left undrawn is drawn once the window is idle again.
    Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        if (!RunInProgress() && HasPendingDrawing())
            DrawNow();
        event.Skip();
    });
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
        if (m_pDialog)
            m_pDialog->OnInitDialog();
        // The run starts once the window is on the screen, from the modal loop.
        if (m_bStartAtOnce)
            CallAfter([this] { PressButton(IDC_START); });
        event.Skip();
    });
}

int CJobWnd::RunModal(std::unique_ptr<CJobDialog> dialog, bool start)
{
    m_pDialog = std::move(dialog);
    m_bStartAtOnce = start;
    int result = ShowModal();
    return result;
}

std::string CJobWnd::GetReportPath() const
{
    // A name the report could not be written under is no report.
    return !m_strReportPath.empty() && wxFileName::FileExists(Wx(m_strReportPath)) ? m_strReportPath : std::string();
}

void CJobWnd::PressButton(int id)
{
    wxWindow* button = FindWindow(id);
    if (button == nullptr || !button->IsEnabled())
        return;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

void CJobWnd::OnButton(int id)
{
    if (!m_pDialog)
        return;
    CJobDialog& dialog = *m_pDialog;
    switch (id) {
    case IDC_START:
        // Clicks wait in the queue while a run pumps messages; a second Start must not
        // begin a run inside the first.
        if (!dialog.IsBusy())
            dialog.OnStart();
        break;
    case IDC_STOP:
        dialog.OnStop();
        break;
    case IDC_SAVE_RESULTS:
        dialog.OnSaveResults();
        break;
    case IDC_MOVE_CORRUPT:
        dialog.OnMoveCorruptFiles();
        break;
    case IDC_REPAIR_CORRUPT:
        if (!dialog.IsBusy())
            dialog.OnRepairCorruptFiles();
        break;
    case IDC_DETAILS:
        ShowDetails();
        break;
    case IDC_CLOSE:
        dialog.OnCloseButton();
        break;
    default:
        break;
    }
}

void CJobWnd::ShowDetails()
{
    if (!m_pDialog || m_pDialog->IsBusy())
        return;
    const int line = m_pResults->GetSelection();
    const trackmend::FileReport* file = m_pDialog->FileReportOfLine(line);
    if (file == nullptr) {
        ShowMessage(trackmend::loadString(62949), MessageIcon::Information);
        return;
    }
    ShowProblemsDialog(this, *file, m_pResults->GetLineTip(line));
}

void CJobWnd::ShowLineCause(const std::string& /*path*/, const std::string& cause)
{
    if (!m_pDialog || cause.empty())
        return;
    // The lines of the file just added: back from the last one, as long as they are its.
    const std::string tip = trackmend::formatText(62790, cause);
    const int last = m_pResults->GetLineCount() - 1;
    const trackmend::FileReport* file = m_pDialog->FileReportOfLine(last);
    if (file == nullptr) {
        // Lines the run did not count as a file's: the two just added.
        m_pResults->SetLineTip(last, tip);
        m_pResults->SetLineTip(last - 1, tip);
        return;
    }
    for (int line = last; line >= 0 && m_pDialog->FileReportOfLine(line) == file; --line)
        m_pResults->SetLineTip(line, tip);
}

void CJobWnd::SetInputFiles(const std::vector<std::string>& paths)
{
    m_pInputList->Clear();
    for (const auto& path : paths)
        m_pInputList->AddLine(path, kLineDefault, false);
    m_pInputList->ShowNewLines(false);
}

void CJobWnd::ClearResultLines()
{
    // A new run: a report saved before it is not its report.
    m_strReportPath.clear();
    m_pResults->Clear();
}

std::chrono::milliseconds CJobWnd::s_drawingInterval{50};

bool CJobWnd::RunInProgress() const
{
    return m_pDialog && m_pDialog->IsBusy();
}

bool CJobWnd::DrawingDue()
{
    if (!RunInProgress())
        return true;
    return std::chrono::steady_clock::now() - m_lastDrawing >= s_drawingInterval;
}

void CJobWnd::DrawNow()
{
    if (m_pendingFile) {
        m_pCurrentFile->SetLabelText(Wx(*m_pendingFile));
        m_pendingFile.reset();
    }
    if (m_pendingCaption) {
        m_pStatusBox->SetLabelText(Wx(*m_pendingCaption));
        m_pendingCaption.reset();
    }
    if (m_nPendingPercent >= 0) {
        m_pProgress->SetValue(m_nPendingPercent);
        m_nPendingPercent = -1;
    }
    m_pResults->ShowNewLines();
    m_lastDrawing = std::chrono::steady_clock::now();
    if (RunInProgress())
        ++m_nRunDrawings;
}

bool CJobWnd::HasPendingDrawing() const
{
    return m_pendingFile || m_pendingCaption || m_nPendingPercent >= 0 || m_pResults->HasNewLines();
}

void CJobWnd::AddResultLine(const std::string& text, unsigned long colour)
{
    m_pResults->AddLine(text, colour, !RunInProgress());
}

void CJobWnd::SetCurrentFile(const std::string& text)
{
    m_pendingFile = text;
    if (!RunInProgress())
        DrawNow();
}

void CJobWnd::SetStatusCaption(const std::string& text)
{
    m_pendingCaption = text;
    if (!RunInProgress())
        DrawNow();
}

void CJobWnd::SetDestinationText(const std::string& text)
{
    if (auto* label = dynamic_cast<wxStaticText*>(FindWindow(IDC_DESTINATION)))
        label->SetLabelText(Wx(text));
}

void CJobWnd::SetProgressBar(int percent)
{
    m_nPendingPercent = std::clamp(percent, 0, 100);
    if (!RunInProgress())
        DrawNow();
}

void CJobWnd::EnableControl(int id, bool enable)
{
    DrawNow();
    if (wxWindow* control = FindWindow(id))
        control->Enable(enable);
}

bool CJobWnd::IsChecked(int id)
{
    wxWindow* control = FindWindow(id);
    if (auto* radio = dynamic_cast<wxRadioButton*>(control))
        return radio->GetValue();
    if (auto* check = dynamic_cast<wxCheckBox*>(control))
        return check->GetValue();
    return false;
}

int CJobWnd::GetSelection(int id)
{
    if (auto* choice = dynamic_cast<wxChoice*>(FindWindow(id)))
        return choice->GetSelection();
    return -1;
}

void CJobWnd::SetChecked(int id, bool checked)
{
    wxWindow* control = FindWindow(id);
    if (auto* radio = dynamic_cast<wxRadioButton*>(control)) {
        if (checked)
            radio->SetValue(true);
        else if (auto* other = dynamic_cast<wxRadioButton*>(FindWindow(id == IDC_FORMAT_PCM ? IDC_FORMAT_ADPCM
                                                                                           : IDC_FORMAT_PCM)))
            other->SetValue(true);
    } else if (auto* check = dynamic_cast<wxCheckBox*>(control)) {
        check->SetValue(checked);
    }
}

wxWindow* CJobWnd::MessageParent()
{
    if (IsShown())
        return this;
    return wxGetApp().GetTopWindow();
}

bool CJobWnd::AskYesNo(const std::string& text, MessageIcon icon)
{
    DrawNow();
    return wxGetApp().Prompts().AskYesNo(MessageParent(), Wx(text), icon);
}

void CJobWnd::ShowMessage(const std::string& text, MessageIcon icon)
{
    DrawNow();
    wxGetApp().Prompts().ShowMessage(MessageParent(), Wx(text), icon);
}

void CJobWnd::ShowNotice(const std::string& text)
{
    wxLogWarning("%s", Wx(text));
}

std::optional<std::string> CJobWnd::AskSavePath(const std::string& defaultName, const std::string& filter)
{
    wxString wildcard = Wx(filter);
    while (wildcard.EndsWith("|"))
        wildcard.RemoveLast();
    wxString extension = FilterExtension(wildcard);
    wxString name = Wx(defaultName);
    if (!extension.empty())
        name += "." + extension;
    auto& app = wxGetApp();
    auto path = app.Prompts().ChooseSavePath(MessageParent(), name, wildcard, app.GetWorkingFolder());
    if (!path)
        return std::nullopt;
    wxFileName chosen(Wx(*path));
    app.SetWorkingFolder(Utf8(chosen.GetPath()));
    // A name typed without an extension gets the filter's, as the save dialogs of
    // desktop programs do.
    if (!chosen.HasExt() && !extension.empty())
        chosen.SetExt(extension);
    m_strReportPath = Utf8(chosen.GetFullPath());
    return m_strReportPath;
}

std::optional<std::string> CJobWnd::AskFolder(const std::string& title)
{
    auto& app = wxGetApp();
    auto folder = app.Prompts().ChooseFolder(MessageParent(), Wx(title), app.GetWorkingFolder());
    if (folder)
        app.SetWorkingFolder(*folder);
    return folder;
}

std::optional<std::string> CJobWnd::AskBackupFolder(const std::string& title)
{
    // Starts where the last repair put its backups.
    auto& app = wxGetApp();
    std::string start = app.Settings().GetBackupFolder();
    if (start.empty() || trackmend::pathKind(start) != trackmend::PathKind::Directory)
        start = app.GetWorkingFolder();
    auto folder = app.Prompts().ChooseFolder(MessageParent(), Wx(title), start);
    if (folder)
        app.Settings().SetBackupFolder(*folder);
    return folder;
}

void CJobWnd::SetHelpContext(int context)
{
    wxGetApp().SetHelpContext(context);
}

void CJobWnd::Refresh()
{
    // A run asks for a repaint after every file; it is made at the next pump that is due.
    if (RunInProgress()) {
        m_bRepaintWanted = true;
        return;
    }
    DrawNow();
    wxDialog::Refresh();
    Update();
}

void CJobWnd::PumpMessages()
{
    // The run never waits for the window: events are let through, and what changed is
    // drawn, at most every 50 ms or so, however often the run asks.
    if (!DrawingDue())
        return;
    DrawNow();
    if (std::exchange(m_bRepaintWanted, false)) {
        wxDialog::Refresh();
        Update();
    }
    // Yield refuses to nest: a click handled inside a pump (Stop) that pumps again returns
    // at once.
    wxTheApp->Yield(true);
}

void CJobWnd::EndDialog()
{
    DrawNow();
    m_bEnded = true;
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Hide();
}

void CJobWnd::ShowWindow(bool visible)
{
    // Hiding a modal dialog through wxDialog would end its modal loop; the hand-over only
    // wants it out of sight while the conversion runs. A dialog that has ended (Close
    // during the run that offers the hand-over) stays out of sight.
    if (visible && m_bEnded)
        return;
    wxTopLevelWindow::Show(visible);
    if (visible)
        Raise();
}

void CJobWnd::RunConversion(const std::vector<std::string>& files, const std::string& destination)
{
    wxGetApp().RunConvertDialog(wxGetApp().GetTopWindow(), files, destination);
}
