#include <gtest/gtest.h>

#include <wx/menu.h>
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
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(Utf8(frame->GetTitle()), "Peltrix Trackmend");

    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    const char* titles[2][4] = {{"&File", "&View", "&Internet", "&Help"}, {"&Datei", "&Ansicht", "&Internet", "&Hilfe"}};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(Utf8(bar->GetMenuLabel(i)), titles[German()][i]);

    // File: Analyze, separator, Convert, separator, Exit.
    wxMenu* file = bar->GetMenu(0);
    ASSERT_EQ(file->GetMenuItemCount(), 5u);
    const int fileIds[] = {ID_ANALYZE, wxID_SEPARATOR, ID_CONVERT, wxID_SEPARATOR, ID_APP_EXIT};
    for (size_t i = 0; i < 5; ++i) {
        wxMenuItem* item = file->FindItemByPosition(i);
        if (fileIds[i] == wxID_SEPARATOR)
            EXPECT_TRUE(item->IsSeparator());
        else
            EXPECT_EQ(item->GetId(), WxId(fileIds[i]));
    }
    EXPECT_EQ(Utf8(file->FindItemByPosition(0)->GetItemLabel().BeforeFirst('\t')),
              German() ? "&Analysieren..." : "&Analyze...");
    std::unique_ptr<wxAcceleratorEntry> analyzeKey(file->FindItemByPosition(0)->GetAccel());
    ASSERT_TRUE(analyzeKey);
    EXPECT_EQ(analyzeKey->GetFlags(), wxACCEL_CTRL);
    EXPECT_EQ(analyzeKey->GetKeyCode(), 'O');
    std::unique_ptr<wxAcceleratorEntry> convertKey(file->FindItemByPosition(2)->GetAccel());
    ASSERT_TRUE(convertKey);
    EXPECT_EQ(convertKey->GetKeyCode(), 'W');

    wxMenu* internet = bar->GetMenu(2);
    EXPECT_EQ(internet->GetMenuItemCount(), 7u);
    wxMenu* help = bar->GetMenu(3);
    ASSERT_EQ(help->GetMenuItemCount(), 2u);
    EXPECT_EQ(help->FindItemByPosition(0)->GetId(), WxId(ID_HELP_CONTENTS));
    EXPECT_EQ(help->FindItemByPosition(1)->GetId(), WxId(ID_APP_ABOUT));
    EXPECT_EQ(Utf8(help->FindItemByPosition(1)->GetItemLabel()),
              German() ? "Ü&ber Peltrix Trackmend" : "&About...");

    wxToolBar* tools = frame->GetToolBar();
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(tools->GetToolsCount(), 3u);
    const int toolIds[] = {ID_ANALYZE, ID_CONVERT, ID_HELP_CONTENTS};
    for (size_t i = 0; i < 3; ++i) {
        const wxToolBarToolBase* tool = tools->GetToolByPos(static_cast<int>(i));
        EXPECT_EQ(tool->GetId(), WxId(toolIds[i]));
        EXPECT_EQ(tool->GetNormalBitmap().GetSize(), wxSize(32, 32));
        EXPECT_FALSE(tool->GetShortHelp().empty());
    }

    wxStatusBar* status = frame->GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetFieldsCount(), 4);
    EXPECT_EQ(Utf8(status->GetStatusText(0)), German() ? " " : "Ready");

    // Ctrl+N makes a new, empty document; the caption stays.
    wxCommandEvent newDocument(wxEVT_MENU, WxId(ID_FILE_NEW));
    frame->ProcessWindowEvent(newDocument);
    EXPECT_EQ(Utf8(frame->GetTitle()), "Peltrix Trackmend");

    frame->Raise();
    Screenshot(frame, "main-window");
}

TEST(MainWindow, ViewItemsHideAndShowTheBars)
{
    CMainFrame* frame = wxGetApp().GetMainFrame();
    for (int id : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}) {
        wxWindow* bar = id == ID_VIEW_TOOLBAR ? static_cast<wxWindow*>(frame->GetToolBar()) : frame->GetStatusBar();
        wxCommandEvent toggle(wxEVT_MENU, WxId(id));
        frame->ProcessWindowEvent(toggle);
        EXPECT_FALSE(bar->IsShown()) << id;
        frame->ProcessWindowEvent(toggle);
        EXPECT_TRUE(bar->IsShown()) << id;
    }
}
