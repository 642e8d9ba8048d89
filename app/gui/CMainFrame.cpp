/*
 * Builds the main window and turns its commands into job dialogs. Menu items, toolbar tools and
 * the two large buttons share command numbers, so one handler per command, bound in the
 * constructor, serves them. A handler asks for files or a folder, for a conversion also for a
 * destination, and passes the paths to the application object, which runs the dialog modally.
 * Dropped and command-line paths skip the choosers and go through AnalyzePaths. The folders chosen
 * last are kept in the application object, where the next chooser starts.
 */
#include "app/gui/CMainFrame.h"

#include <algorithm>
#include <cstdlib>

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/dnd.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "app/gui/CAboutDlg.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/CPrompts.h"
#include "app/gui/Ids.h"
#include "app/gui/InternetLinks.h"
#include "app/gui/Text.h"
#include "check/InPlaceRepair.h"
#include "check/RepairManifest.h"
#include "platform/FileOps.h"
#include "resources/icons/analyze.xpm"
#include "resources/icons/convert.xpm"
#include "resources/icons/help_contents.xpm"
#include "resources/icons/trackmend.xpm"

namespace {

// "Label\tCtrl+O" -> the label; the accelerator is set apart so that wx shows it in the
// desktop's own words.
wxString MenuLabel(int id)
{
    return WxText(id).BeforeFirst('\t');
}

// A prompt resource holds two texts split by a newline: the part before it goes to the status bar,
// the part after it is the tool's tip. Without a newline, Prompt gives the whole text and Tooltip
// an empty one.
wxString Prompt(int id)
{
    return WxText(id).BeforeFirst('\n');
}

wxString Tooltip(int id)
{
    return WxText(id).AfterFirst('\n');
}

// With prompt 0 the item has no status bar text, with key 0 no accelerator. The id goes through
// WxId just as in the Bind calls; otherwise the item's event would miss its handler. The menu owns
// the item once it is appended.
void AddItem(wxMenu* menu, int command, int text, int prompt, int flags = 0, int key = 0,
             wxItemKind kind = wxITEM_NORMAL)
{
    auto* item = new wxMenuItem(menu, WxId(command), MenuLabel(text), prompt != 0 ? Prompt(prompt) : wxString(), kind);
    if (key != 0) {
        wxAcceleratorEntry accel(flags, key, WxId(command));
        item->SetAccel(&accel);
    }
    menu->Append(item);
}

class CDropTarget : public wxFileDropTarget {
public:
    explicit CDropTarget(CMainFrame* frame) : m_pFrame(frame) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override
    {
        std::vector<std::string> paths;
        for (const wxString& name : names)
            paths.push_back(Utf8(name));
        // The drop ends before the dialog opens, so that the desktop's drag is not held
        // up while the dialog runs.
        m_pFrame->CallAfter([frame = m_pFrame, paths] { frame->AnalyzeDropped(paths); });
        // Accepts the drop before the analysis has begun, so the result of AnalyzeDropped cannot
        // reach the source of the drag.
        return true;
    }

private:
    // Not owned. The frame or its child panel owns this target, so the frame outlives it.
    CMainFrame* m_pFrame;
};

// The three indicator panes must stay together and in this order: CreateBars and UpdateIndicators
// reach their texts, 62515 to 62517, by the distance from PANE_CAPS.
enum StatusPane { PANE_MESSAGE, PANE_CAPS, PANE_NUM, PANE_SCROLL, PANE_COUNT };

}  // namespace

CMainFrame::CMainFrame(wxDocManager* manager, const wxString& title)
    : wxDocParentFrame(manager, nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(640, 420))
{
    SetIcon(wxIcon(trackmend_xpm));
    CreateMenu();
    CreateBars();
    SetAccelerators();
    CreateWelcome();
    // The window owns its drop target and deletes it, which is why the welcome panel gets an
    // object of its own instead of sharing this one.
    SetDropTarget(new CDropTarget(this));

    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnAnalyze(); }, WxId(ID_ANALYZE));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnConvert(); }, WxId(ID_CONVERT));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnAnalyzeFolder(); }, WxId(ID_ANALYZE_FOLDER));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnConvertFolder(); }, WxId(ID_CONVERT_FOLDER));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnUndoRepair(); }, WxId(ID_UNDO_REPAIR));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnAbout(); }, WxId(ID_APP_ABOUT));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnHelpContents(); }, WxId(ID_HELP_CONTENTS));
    Bind(wxEVT_MENU, [](wxCommandEvent&) { wxGetApp().OnHelp(); }, WxId(ID_HELP));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, WxId(ID_APP_EXIT));
    // One handler serves the whole range of link items. OnInternet expects the command number with
    // bit 0x8000 set, so the bit is put into the event's id before the call.
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) { OnInternet(event.GetId() | 0x8000); }, WxId(ID_INTERNET_NEWSLETTER),
         WxId(ID_INTERNET_LAST));
    // New and Save act on the empty document, through the document manager.
    Bind(wxEVT_MENU, [manager](wxCommandEvent&) { manager->CreateNewDocument(); }, WxId(ID_FILE_NEW));
    // The current document is asked for at the time of the command, since there may be none; Save
    // then does nothing.
    Bind(wxEVT_MENU, [manager](wxCommandEvent&) {
        if (wxDocument* document = manager->GetCurrentDocument())
            document->Save();
    }, WxId(ID_FILE_SAVE));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        if (wxToolBar* bar = GetToolBar()) {
            bar->Show(!bar->IsShown());
            // Showing or hiding a bar does not by itself lay the frame out again; the size event
            // makes the client area take up or give back the bar's space.
            SendSizeEvent();
        }
    }, WxId(ID_VIEW_TOOLBAR));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        if (wxStatusBar* bar = GetStatusBar()) {
            bar->Show(!bar->IsShown());
            SendSizeEvent();
        }
    }, WxId(ID_VIEW_STATUS_BAR));
    // The check mark is derived from the bar's real state and not kept in a flag, so it stays
    // right however the bar was shown or hidden. Without a bar the item is unchecked.
    Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) {
        event.Check(GetToolBar() != nullptr && GetToolBar()->IsShown());
    }, WxId(ID_VIEW_TOOLBAR));
    Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) {
        event.Check(GetStatusBar() != nullptr && GetStatusBar()->IsShown());
    }, WxId(ID_VIEW_STATUS_BAR));
    Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        UpdateIndicators();
        // Skipping lets the toolkit's own idle work go on after this handler.
        event.Skip();
    });
}

// The menu bar deletes the menus it holds. While the Internet menu is taken out of the bar, nobody
// else owns it, so it is deleted here; deleting it while shown would free it twice.
CMainFrame::~CMainFrame()
{
    if (!m_bInternetShown)
        delete m_pInternetMenu;
}

// The Internet menu is appended empty, which matches m_bInternetShown starting as true.
// UpdateInternetMenu then fills it or takes it out again.
void CMainFrame::CreateMenu()
{
    auto* file = new wxMenu;
    AddItem(file, ID_ANALYZE, 62504, 62511, wxACCEL_CTRL, 'O');
    AddItem(file, ID_ANALYZE_FOLDER, 63300, 63302);
    file->AppendSeparator();
    AddItem(file, ID_CONVERT, 62505, 62512, wxACCEL_CTRL, 'W');
    AddItem(file, ID_CONVERT_FOLDER, 63301, 63303);
    file->AppendSeparator();
    AddItem(file, ID_UNDO_REPAIR, 63061, 63066);
    file->AppendSeparator();
    AddItem(file, ID_APP_EXIT, 62506, 62518);

    auto* view = new wxMenu;
    AddItem(view, ID_VIEW_TOOLBAR, 62507, 62536, 0, 0, wxITEM_CHECK);
    AddItem(view, ID_VIEW_STATUS_BAR, 62508, 62537, 0, 0, wxITEM_CHECK);

    m_pInternetMenu = new wxMenu;

    auto* help = new wxMenu;
    AddItem(help, ID_HELP_CONTENTS, 62509, 62513);
    AddItem(help, ID_APP_ABOUT, 62510, 62519);

    auto* bar = new wxMenuBar;
    bar->Append(file, WxText(62500));
    bar->Append(view, WxText(62501));
    bar->Append(m_pInternetMenu, WxText(62502));
    bar->Append(help, WxText(62503));
    SetMenuBar(bar);
    // Has to follow SetMenuBar, because UpdateInternetMenu changes the bar it gets from
    // GetMenuBar.
    UpdateInternetMenu();
}

// Can be called again whenever the data folder changes: the items are rebuilt from scratch, but
// the menu bar is touched only when the menu goes from empty to filled or back.
void CMainFrame::UpdateInternetMenu()
{
    // Destroy removes the item and deletes it, so the next one moves up to position 0 and the loop
    // ends when the menu is empty.
    while (m_pInternetMenu->GetMenuItemCount() > 0)
        m_pInternetMenu->Destroy(m_pInternetMenu->FindItemByPosition(0));
    const std::string& data = wxGetApp().GetDataFolder();
    // Labels and prompts are found by offset: the third link, i = 2, uses label 62522 and prompt
    // 62529. The two ranges lie seven apart, so an eighth link would take the first prompt, 62527,
    // as its label.
    for (int i = 0; i <= ID_INTERNET_LAST - ID_INTERNET_NEWSLETTER; ++i)
        if (InternetLinkAddress(data, InternetLinkName(ID_INTERNET_NEWSLETTER + i)))
            AddItem(m_pInternetMenu, ID_INTERNET_NEWSLETTER + i, 62520 + i, 62527 + i);
    bool show = m_pInternetMenu->GetMenuItemCount() > 0;
    if (show == m_bInternetShown)
        return;
    wxMenuBar* bar = GetMenuBar();
    // It stands between View and Help.
    if (show)
        bar->Insert(2, m_pInternetMenu, WxText(62502));
    else
        bar->Remove(2);
    // Records who owns the menu from now on: the bar if true, this frame if false. The destructor
    // relies on it.
    m_bInternetShown = show;
}

// The stretch spacers above and below the contents share the spare height equally, which keeps the
// sentence, buttons and summary centred when the window is resized.
void CMainFrame::CreateWelcome()
{
    auto* panel = new wxPanel(this, wxID_ANY);
    m_pWelcome = panel;
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddStretchSpacer(1);
    m_pSentence = new wxStaticText(panel, wxID_ANY, WxText(63307), wxDefaultPosition, wxDefaultSize,
                                   wxALIGN_CENTRE_HORIZONTAL);
    m_pSentence->SetFont(m_pSentence->GetFont().Scaled(1.15f));
    m_pSentence->Wrap(FromDIP(480));
    column->Add(m_pSentence, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, FromDIP(20));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // Makes one large button that stands for a menu command. The click handler outlives this
    // function, so it captures the command by value and not by reference as the outer lambda does.
    auto makeButton = [&](int text, const char* const* picture, int command) {
        auto* button = new wxButton(panel, wxID_ANY, WxText(text));
        button->SetBitmap(wxBitmap(picture), wxTOP);
        button->SetFont(button->GetFont().Scaled(1.1f));
        wxSize best = button->GetBestSize();
        // Both buttons get a common least size unless a text needs more. At normal scale, a best
        // width of 150 gives max(174, 210) = 210, while 200 gives max(224, 210) = 224.
        button->SetMinSize(wxSize(std::max(best.x + FromDIP(24), FromDIP(210)), std::max(best.y, FromDIP(96))));
        button->Bind(wxEVT_BUTTON, [this, command](wxCommandEvent&) {
            // The click is sent on as a menu event, so the handler bound in the constructor runs
            // and the button needs no logic of its own.
            wxCommandEvent event(wxEVT_MENU, WxId(command));
            ProcessWindowEvent(event);
        });
        buttons->Add(button, 0, wxALL, FromDIP(10));
        return button;
    };
    m_pAnalyzeButton = makeButton(63308, analyze_xpm, ID_ANALYZE);
    m_pConvertButton = makeButton(63309, convert_xpm, ID_CONVERT);
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, FromDIP(14));

    m_pSummary = new wxStaticText(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_CENTRE_HORIZONTAL);
    column->Add(m_pSummary, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, FromDIP(12));
    column->AddStretchSpacer(1);
    panel->SetSizer(column);
    // A drop on the panel is a drop on the window.
    panel->SetDropTarget(new CDropTarget(this));
}

// The text is kept apart from the control because Wrap puts line breaks into the label.
// SetLabelText is used so that an ampersand in a path appears as such and is not taken as a
// mnemonic mark. The layout is redone since the label's size has changed.
void CMainFrame::ShowRunSummary(const std::string& text)
{
    m_strSummary = Wx(text);
    m_pSummary->SetLabelText(m_strSummary);
    m_pSummary->Wrap(FromDIP(520));
    m_pWelcome->Layout();
}

wxString CMainFrame::GetRunSummary() const
{
    return m_strSummary;
}

// Returns false when either bar could not be made. Code that uses the bars later asks the frame
// for them and tests for null instead of depending on this result.
bool CMainFrame::CreateBars()
{
    wxToolBar* tools = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT);
    if (tools == nullptr)
        return false;
    tools->SetToolBitmapSize(wxSize(32, 32));
    // The tools carry the ids of the menu items, so they need no handlers of their own.
    tools->AddTool(WxId(ID_ANALYZE), Tooltip(62511), wxBitmap(analyze_xpm), Tooltip(62511), wxITEM_NORMAL);
    tools->SetToolLongHelp(WxId(ID_ANALYZE), Prompt(62511));
    tools->AddTool(WxId(ID_CONVERT), Tooltip(62512), wxBitmap(convert_xpm), Tooltip(62512), wxITEM_NORMAL);
    tools->SetToolLongHelp(WxId(ID_CONVERT), Prompt(62512));
    tools->AddTool(WxId(ID_HELP_CONTENTS), Tooltip(62513), wxBitmap(help_contents_xpm), Tooltip(62513), wxITEM_NORMAL);
    tools->SetToolLongHelp(WxId(ID_HELP_CONTENTS), Prompt(62513));
    tools->Realize();

    wxStatusBar* status = CreateStatusBar(PANE_COUNT);
    if (status == nullptr)
        return false;
    // A width of -1 lets the message pane take the space the others leave. Each indicator pane is
    // as wide as its text plus two letters M, so the text fits and the panes keep their places
    // when a key is switched off.
    int widths[PANE_COUNT] = {-1, 0, 0, 0};
    for (int pane = PANE_CAPS; pane < PANE_COUNT; ++pane)
        widths[pane] = status->GetTextExtent(WxText(62515 + pane - PANE_CAPS) + "MM").x;
    status->SetStatusWidths(PANE_COUNT, widths);
    // Menu and tool prompts are written to this pane, which keeps them from overwriting the
    // indicators.
    SetStatusBarPane(PANE_MESSAGE);
    SetStatusText(WxText(62514), PANE_MESSAGE);
    return true;
}

void CMainFrame::SetAccelerators()
{
    // The menu's items bring Ctrl+O and Ctrl+W; these are the keys without a menu item.
    std::vector<wxAcceleratorEntry> keys = {
        {wxACCEL_CTRL, 'N', WxId(ID_FILE_NEW)},         {wxACCEL_CTRL, 'S', WxId(ID_FILE_SAVE)},
        {wxACCEL_CTRL, 'C', WxId(ID_EDIT_COPY)},        {wxACCEL_CTRL, WXK_INSERT, WxId(ID_EDIT_COPY)},
        {wxACCEL_CTRL, 'V', WxId(ID_EDIT_PASTE)},       {wxACCEL_SHIFT, WXK_INSERT, WxId(ID_EDIT_PASTE)},
        {wxACCEL_CTRL, 'X', WxId(ID_EDIT_CUT)},         {wxACCEL_SHIFT, WXK_DELETE, WxId(ID_EDIT_CUT)},
        {wxACCEL_CTRL, 'Z', WxId(ID_EDIT_UNDO)},        {wxACCEL_ALT, WXK_BACK, WxId(ID_EDIT_UNDO)},
        {wxACCEL_NORMAL, WXK_F6, WxId(ID_NEXT_PANE)},   {wxACCEL_SHIFT, WXK_F6, WxId(ID_PREV_PANE)},
        {wxACCEL_NORMAL, WXK_F1, WxId(ID_HELP)},
    };
    // The table takes its own copy of the entries, so the local vector may go away.
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(keys.size()), keys.data()));
}

// Gives an empty text when there is no status bar or the pane lies past the last one. Only the
// upper end is tested, so the pane must be 0 or more.
wxString CMainFrame::GetIndicatorText(int pane) const
{
    wxStatusBar* status = GetStatusBar();
    return status != nullptr && pane < status->GetFieldsCount() ? status->GetStatusText(pane) : wxString();
}

// Runs at idle time, so it has to be cheap: a pane is written only when its text differs, which
// avoids needless redrawing. For a lock key, wxGetKeyState tells whether the lock is on, not
// whether the key is held down.
void CMainFrame::UpdateIndicators()
{
    wxStatusBar* status = GetStatusBar();
    if (status == nullptr)
        return;
    // The order must match the panes and the texts: i = 1 is Num Lock, text 62516 and PANE_NUM.
    const wxKeyCode keys[] = {WXK_CAPITAL, WXK_NUMLOCK, WXK_SCROLL};
    for (int i = 0; i < 3; ++i) {
        wxString text = wxGetKeyState(keys[i]) ? WxText(62515 + i) : wxString();
        if (status->GetStatusText(PANE_CAPS + i) != text)
            status->SetStatusText(text, PANE_CAPS + i);
    }
}

// The chooser opens in the last source folder, or in the working folder if that is unset or no
// longer a directory. Cancelling returns before anything is stored, so both remembered folders
// stay as they were.
std::vector<std::string> CMainFrame::SelectFiles()
{
    auto& app = wxGetApp();
    std::string start = app.GetSourceFolder();
    if (start.empty() || trackmend::pathKind(start) != trackmend::PathKind::Directory)
        start = app.GetWorkingFolder();
    std::string folder;
    auto paths = app.Prompts().ChooseFiles(this, WxText(62572), OpenMp3Wildcard(), start, folder);
    if (!paths || paths->empty())
        return {};
    // Folders are remembered with a closing slash: "/music/a" becomes "/music/a/". An empty folder
    // is left empty here, since adding a slash would turn it into the root.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    app.SetSourceFolder(folder);
    app.SetWorkingFolder(folder);
    return *paths;
}

void CMainFrame::OnAnalyze()
{
    std::vector<std::string> paths = SelectFiles();
    if (!paths.empty())
        wxGetApp().RunAnalyzeDialog(this, paths);
}

// Starts where SelectFiles would. The chosen folder is stored before it is searched, so it is
// remembered even when it holds no MP3 files and the result is empty.
std::vector<std::string> CMainFrame::SelectFolder()
{
    auto& app = wxGetApp();
    std::string start = app.GetSourceFolder();
    if (start.empty() || trackmend::pathKind(start) != trackmend::PathKind::Directory)
        start = app.GetWorkingFolder();
    auto folder = app.Prompts().ChooseFolder(this, WxText(63304), start);
    if (!folder)
        return {};
    std::string remembered = *folder;
    if (remembered.empty() || remembered.back() != '/')
        remembered += '/';
    app.SetSourceFolder(remembered);
    app.SetWorkingFolder(remembered);
    // The search and the message use the path as it was chosen; the closing slash is only for the
    // remembered copy.
    std::vector<std::string> files = ExpandDroppedPaths({*folder});
    if (files.empty())
        app.Prompts().ShowMessage(this, Wx(trackmend::formatText(63305, *folder)), MessageIcon::Information);
    return files;
}

// Any folder that was chosen comes back with a closing slash, so the result is then never empty
// and callers can take an empty string to mean Cancel.
std::string CMainFrame::SelectDestination()
{
    auto& app = wxGetApp();
    std::string start = app.GetDestinationFolder();
    if (start.empty() || trackmend::pathKind(start) != trackmend::PathKind::Directory)
        start = app.GetWorkingFolder();
    auto destination = app.Prompts().ChooseFolder(this, WxText(61221), start);
    if (!destination)
        return std::string();
    std::string folder = *destination;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    app.SetDestinationFolder(folder);
    app.SetWorkingFolder(folder);
    return folder;
}

// Two choosers in a row, and cancelling either one ends the command. If the second is cancelled,
// the source folder from the first stays remembered.
void CMainFrame::OnConvert()
{
    std::vector<std::string> paths = SelectFiles();
    if (paths.empty())
        return;
    std::string folder = SelectDestination();
    if (!folder.empty())
        wxGetApp().RunConvertDialog(this, paths, folder);
}

void CMainFrame::OnAnalyzeFolder()
{
    std::vector<std::string> paths = SelectFolder();
    if (!paths.empty())
        wxGetApp().RunAnalyzeDialog(this, paths);
}

void CMainFrame::OnConvertFolder()
{
    std::vector<std::string> paths = SelectFolder();
    if (paths.empty())
        return;
    std::string folder = SelectDestination();
    if (!folder.empty())
        wxGetApp().RunConvertDialog(this, paths, folder);
}

// Lets the user choose a manifest, starting in the backup folder, and undoes the repairs it lists.
// A manifest that cannot be read is reported with its reason and no file is touched.
void CMainFrame::OnUndoRepair()
{
    auto& app = wxGetApp();
    std::string start = app.Settings().GetBackupFolder();
    if (start.empty() || trackmend::pathKind(start) != trackmend::PathKind::Directory)
        start = app.GetWorkingFolder();
    wxString wildcard = WxText(63063);
    // The toolkit's wildcards are pairs of description and pattern separated by bars; a bar at the
    // end would open a further pair with nothing in it.
    if (wildcard.EndsWith("|"))
        wildcard.RemoveLast();
    std::string folder;
    auto paths = app.Prompts().ChooseFiles(this, WxText(63065), wildcard, start, folder);
    if (!paths || paths->empty())
        return;
    // Only the first chosen file is used, even if the chooser returns more.
    const std::string& manifest = paths->front();
    std::string error;
    auto entries = trackmend::readManifest(manifest, error);
    if (!entries) {
        app.Prompts().ShowMessage(this, Wx(trackmend::formatText(62007, manifest, error)), MessageIcon::Stop);
        return;
    }
    // Per file its path and what became of it, as the command line prints them.
    std::string text = trackmend::loadString(63064) + "\n";
    bool allBack = true;
    for (const trackmend::UndoResult& r : trackmend::undoRepairs(*entries)) {
        using Status = trackmend::UndoResult::Status;
        std::string line;
        // There is no default case, so a compiler that checks enum switches can point here when a
        // status is added.
        switch (r.status) {
        case Status::Restored: line = trackmend::loadString(63040); break;
        case Status::AlreadyOriginal: line = trackmend::loadString(63041); break;
        case Status::ChangedSince: line = trackmend::loadString(63042); break;
        case Status::BackupChanged: line = trackmend::loadString(63043); break;
        case Status::Failed: line = trackmend::formatText(63044, trackmend::systemErrorText(r.error)); break;
        }
        // One file that is not back in its original state makes the whole message a warning.
        // Restored followed by ChangedSince gives false, and later successes cannot set it back to
        // true.
        allBack = allBack && (r.status == Status::Restored || r.status == Status::AlreadyOriginal);
        // Drops the resource text's own leading blanks, so that the indent of four added below is
        // the same for each file. A text of blanks alone becomes empty, because erasing up to npos
        // removes everything.
        line.erase(0, line.find_first_not_of(' '));
        text += "\n" + r.path + "\n    " + line;
    }
    app.Prompts().ShowMessage(this, Wx(text), allBack ? MessageIcon::Information : MessageIcon::Warning);
}

void CMainFrame::OnAbout()
{
    CAboutDlg about(this);
    about.ShowModal();
}

// Opens a fixed topic, unlike ID_HELP, which goes through OnHelp and so depends on the help
// context of the moment.
void CMainFrame::OnHelpContents()
{
    wxGetApp().ShowHelpContext(1010);
}

// The address is looked up again at each click, so a link that has gone since the menu was built
// ends in a message naming it.
void CMainFrame::OnInternet(int commandId)
{
    auto& app = wxGetApp();
    std::string name = InternetLinkName(commandId);
    auto address = InternetLinkAddress(app.GetDataFolder(), name);
    if (!address) {
        app.Prompts().ShowMessage(this, Wx(trackmend::formatText(62534, name)), MessageIcon::Warning);
        return;
    }
    // "help:N": page N of the help book, in the program's language.
    if (address->rfind("help:", 0) == 0) {
        // Skips the five characters of "help:", so "help:12" opens topic 12. If no number follows,
        // atoi gives 0.
        app.ShowHelpContext(std::atoi(address->c_str() + 5));
        return;
    }
    if (!app.Prompts().OpenAddress(*address))
        app.Prompts().ShowMessage(this, Wx(trackmend::formatText(62535, *address)), MessageIcon::Warning);
}

bool CMainFrame::AnalyzeDropped(const std::vector<std::string>& paths)
{
    return AnalyzePaths(paths);
}

// Returns true once the analysis dialog has been run, which means after it was closed, and false
// if nothing was started. Missing paths do not stop the others: they are named in one message,
// then the rest is analysed.
bool CMainFrame::AnalyzePaths(const std::vector<std::string>& paths)
{
    auto& app = wxGetApp();
    // A run lets events through while its dialog is open, so a drop can arrive in the middle of
    // it; a second dialog must not open on top.
    if (app.GetOpenDialogs() > 0)
        return false;
    std::string missing, found;
    for (const auto& path : paths) {
        bool exists = trackmend::pathKind(path) != trackmend::PathKind::Missing;
        std::string& list = exists ? found : missing;
        // The reference picks the list this path belongs to; the separator goes in front of each
        // entry but the first, giving "a, b".
        list += (list.empty() ? "" : ", ") + path;
    }
    if (!missing.empty())
        app.Prompts().ShowMessage(this, Wx(trackmend::formatText(63319, missing)), MessageIcon::Warning);
    std::vector<std::string> files = ExpandDroppedPaths(paths);
    if (files.empty()) {
        // If every path was missing, the message above has already said so and a second one is not
        // needed.
        if (!found.empty())
            app.Prompts().ShowMessage(this, Wx(trackmend::formatText(63305, found)), MessageIcon::Information);
        return false;
    }
    // The last argument starts the run as soon as the dialog is shown, whereas the menu commands
    // leave it out.
    app.RunAnalyzeDialog(this, files, true);
    return true;
}

namespace {

// The length test comes first because size() - 4 would wrap round for shorter names. "A.MP3"
// passes, and so does the bare name ".mp3".
bool IsMp3Name(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".mp3";
}

void ExpandFolder(const std::string& folder, std::vector<std::string>& out)
{
    auto names = trackmend::listDirectory(folder);
    if (!names)
        return;
    // Plain string order, which compares bytes: "B.mp3" comes before "a.mp3".
    std::sort(names->begin(), names->end());
    std::vector<std::string> folders;
    for (const auto& name : *names) {
        std::string path = trackmend::joinPath(folder, name);
        trackmend::PathKind kind = trackmend::pathKind(path);
        if (kind == trackmend::PathKind::RegularFile && IsMp3Name(name))
            out.push_back(path);
        else if (kind == trackmend::PathKind::Directory && !trackmend::isSymbolicLink(path))
            folders.push_back(path);
    }
    for (const auto& sub : folders)
        ExpandFolder(sub, out);
}

}  // namespace

// A file given directly is taken whatever its name; the ending counts only inside folders. Paths
// of another kind, missing ones included, are skipped silently. Duplicates stay: a file given both
// by itself and through its folder is listed twice.
std::vector<std::string> ExpandDroppedPaths(const std::vector<std::string>& paths)
{
    std::vector<std::string> files;
    for (const auto& path : paths) {
        switch (trackmend::pathKind(path)) {
        case trackmend::PathKind::RegularFile:
            files.push_back(path);
            break;
        case trackmend::PathKind::Directory:
            ExpandFolder(path, files);
            break;
        default:
            break;
        }
    }
    return files;
}
