/*
 * Checks the main window that the running application already holds, from its menus and bars to
 * the welcome panel with its two large buttons. The tests fetch the same frame from wxGetApp()
 * instead of building one, so a change made by one is seen by the next and has to be undone.
 * Commands are sent as wx events straight to the frame or button, which handles them before the
 * call returns, so the effect can be checked on the next line. Expected texts are picked by
 * German(), and the program's command numbers pass through WxId before they are compared with
 * wx's.
 */
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "GuiTestSupport.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/Ids.h"
#include "app/gui/Text.h"

using namespace trackmend::gui_test;

TEST(MainWindow, ShowsCaptionMenusToolbarAndStatusBar)
{
    CMainFrame* frame = wxGetApp().GetMainFrame();
    // Stops the test here, since everything below goes through this pointer.
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(Utf8(frame->GetTitle()), "Peltrix Trackmend");

    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    // German() picks the row: false is 0 for English, true is 1 for German.
    const char* titles[2][4] = {{"&File", "&View", "&Internet", "&Help"}, {"&Datei", "&Ansicht", "&Internet", "&Hilfe"}};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(Utf8(bar->GetMenuLabel(i)), titles[German()][i]);

    // File: Analyze, Analyze Folder, separator, Convert, Convert Folder, separator, Undo
    // Repair, separator, Exit.
    wxMenu* file = bar->GetMenu(0);
    // Separators count as items: six commands and three separators make nine. The assertion also
    // keeps the positions used below in range.
    ASSERT_EQ(file->GetMenuItemCount(), 9u);
    const int fileIds[] = {ID_ANALYZE, ID_ANALYZE_FOLDER, wxID_SEPARATOR, ID_CONVERT, ID_CONVERT_FOLDER,
                           wxID_SEPARATOR, ID_UNDO_REPAIR, wxID_SEPARATOR, ID_APP_EXIT};
    for (size_t i = 0; i < 9; ++i) {
        wxMenuItem* item = file->FindItemByPosition(i);
        // Separators are recognised by their kind, not by an id passed through WxId.
        if (fileIds[i] == wxID_SEPARATOR)
            EXPECT_TRUE(item->IsSeparator());
        else
            EXPECT_EQ(item->GetId(), WxId(fileIds[i]));
    }
    // The item's label carries its shortcut after a tab, so only the part before the tab is
    // compared.
    EXPECT_EQ(Utf8(file->FindItemByPosition(0)->GetItemLabel().BeforeFirst('\t')),
              German() ? "&Analysieren..." : "&Analyze...");
    // GetAccel returns a new object that the caller owns, or null for an item without a shortcut;
    // hence the unique_ptr and the assertion before it is used.
    std::unique_ptr<wxAcceleratorEntry> analyzeKey(file->FindItemByPosition(0)->GetAccel());
    ASSERT_TRUE(analyzeKey);
    EXPECT_EQ(analyzeKey->GetFlags(), wxACCEL_CTRL);
    EXPECT_EQ(analyzeKey->GetKeyCode(), 'O');
    EXPECT_EQ(Utf8(file->FindItemByPosition(1)->GetItemLabel()), German() ? "&Ordner analysieren..." : "Analyze &Folder...");
    EXPECT_EQ(Utf8(file->FindItemByPosition(4)->GetItemLabel()),
              German() ? "O&rdner konvertieren..." : "Convert F&older...");
    std::unique_ptr<wxAcceleratorEntry> convertKey(file->FindItemByPosition(3)->GetAccel());
    ASSERT_TRUE(convertKey);
    EXPECT_EQ(convertKey->GetKeyCode(), 'W');

    // The address list as installed names the help book's contents page only.
    wxMenu* internet = bar->GetMenu(2);
    ASSERT_EQ(internet->GetMenuItemCount(), 1u);
    EXPECT_EQ(internet->FindItemByPosition(0)->GetId(), WxId(ID_INTERNET_HOME_PAGE));
    wxMenu* help = bar->GetMenu(3);
    ASSERT_EQ(help->GetMenuItemCount(), 2u);
    EXPECT_EQ(help->FindItemByPosition(0)->GetId(), WxId(ID_HELP_CONTENTS));
    EXPECT_EQ(help->FindItemByPosition(1)->GetId(), WxId(ID_APP_ABOUT));
    EXPECT_EQ(Utf8(help->FindItemByPosition(1)->GetItemLabel()),
              German() ? "Ü&ber Peltrix Trackmend" : "&About...");

    wxToolBar* tools = frame->GetToolBar();
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(tools->GetToolsCount(), 3u);
    // The tooltips speak the program's language.
    const struct {
        int id;
        const char* english;
        const char* german;
    } toolTips[] = {{ID_ANALYZE, "Analyze", "Analysieren"},
                    {ID_CONVERT, "Convert", "Konvertieren"},
                    {ID_HELP_CONTENTS, "Help Contents", "Hilfethemen"}};
    // The table is in toolbar order, so the index serves both as position and as row. The count of
    // three asserted above keeps GetToolByPos within range.
    for (size_t i = 0; i < 3; ++i) {
        const wxToolBarToolBase* tool = tools->GetToolByPos(static_cast<int>(i));
        EXPECT_EQ(tool->GetId(), WxId(toolTips[i].id));
        EXPECT_EQ(tool->GetNormalBitmap().GetSize(), wxSize(32, 32));
        EXPECT_EQ(Utf8(tool->GetShortHelp()), German() ? toolTips[i].german : toolTips[i].english);
    }

    wxStatusBar* status = frame->GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetFieldsCount(), 4);
    // The German text is a single space, not an empty string.
    EXPECT_EQ(Utf8(status->GetStatusText(0)), German() ? " " : "Ready");

    // Ctrl+N makes a new, empty document; the caption stays.
    wxCommandEvent newDocument(wxEVT_MENU, WxId(ID_FILE_NEW));
    frame->ProcessWindowEvent(newDocument);
    EXPECT_EQ(Utf8(frame->GetTitle()), "Peltrix Trackmend");

    // The empty area: what the program does, and the two commands as large buttons.
    wxWindow* welcome = frame->GetWelcomePanel();
    ASSERT_NE(welcome, nullptr);
    EXPECT_TRUE(welcome->IsShown());
    // The panel has to fill more than half of the frame's client height, not merely exist.
    EXPECT_GT(welcome->GetSize().y, frame->GetClientSize().y / 2);
    // GetLabelText leaves out mnemonic ampersands, unlike the GetItemLabel used for the menus, so
    // the expected texts have none.
    EXPECT_EQ(Utf8(frame->GetAnalyzeButton()->GetLabelText()),
              German() ? "MP3-Dateien analysieren..." : "Analyze MP3 Files...");
    EXPECT_EQ(Utf8(frame->GetConvertButton()->GetLabelText()),
              German() ? "Konvertieren MP3 > WAV..." : "Convert MP3 -> WAV...");
    for (wxButton* button : {frame->GetAnalyzeButton(), frame->GetConvertButton()}) {
        EXPECT_GE(button->GetSize().y, 64);
        // A width below the best size would cut off the label, which is longest in one language or
        // the other.
        EXPECT_GE(button->GetSize().x, button->GetBestSize().x);
    }
    // Without this flag the loop would pass silently when no child holds the sentence.
    bool sentence = false;
    for (wxWindow* child : welcome->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child); text != nullptr) {
            // The sentence as wrapped to the panel's width.
            wxString label = text->GetLabelText();
            // Wrapping puts line breaks into the label itself: "one\ntwo" has to become "one two"
            // before it can equal the unwrapped text.
            label.Replace("\n", " ");
            if (label != WxText(63307))
                continue;
            sentence = true;
            EXPECT_TRUE(text->IsShown());
        }
    EXPECT_TRUE(sentence);

    frame->Raise();
    Screenshot(frame, "main-window");
}

// No files are queued for the choosers, so each command ends after asking. What is checked is the
// list of titles the scripted prompts recorded.
TEST(MainWindow, TheLargeButtonsRunTheCommands)
{
    ScriptedPrompts& prompts = UseScriptedPrompts();
    UseScriptedRuns();
    CMainFrame* frame = wxGetApp().GetMainFrame();
    // Cancel in the choosers: each button asked for the files of its command.
    for (wxButton* button : {frame->GetAnalyzeButton(), frame->GetConvertButton()}) {
        // Built by hand with the button's id and object, as a real click would carry them, and
        // given to the button's own handler first.
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
    // Both choosers have the same title, so the length of the list matters: two entries mean that
    // each click led to a prompt.
    EXPECT_EQ(prompts.titles, (std::vector<std::string>{Utf8(WxText(62572)), Utf8(WxText(62572))}));
}

// Expects both bars to be visible at the start. The first toggle hides a bar and the second brings
// it back, which leaves the shared frame as it was.
TEST(MainWindow, ViewItemsHideAndShowTheBars)
{
    CMainFrame* frame = wxGetApp().GetMainFrame();
    for (int id : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}) {
        // The two getters return different pointer types; casting one branch to wxWindow* gives
        // the conditional a common type.
        wxWindow* bar = id == ID_VIEW_TOOLBAR ? static_cast<wxWindow*>(frame->GetToolBar()) : frame->GetStatusBar();
        wxCommandEvent toggle(wxEVT_MENU, WxId(id));
        frame->ProcessWindowEvent(toggle);
        EXPECT_FALSE(bar->IsShown()) << id;
        frame->ProcessWindowEvent(toggle);
        EXPECT_TRUE(bar->IsShown()) << id;
    }
}
