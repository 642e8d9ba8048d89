// Why a file failed, as the program shows it: the tooltip of the file's result lines and
// the file's Details, in the system's words, through the real dialogs and their real list.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "app/gui/CColorListBox.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/Text.h"
#include "check/MpegFrames.h"
#include "platform/FileOps.h"
#include "platform/PrivateFile.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::gui_test;
using trackmend::test::TempDir;

namespace {

class LineCause : public ::testing::Test {
protected:
    void SetUp() override
    {
        prompts = &UseScriptedPrompts();
        UseRecordingHelp();
        UseProgramRuns();
    }
    void TearDown() override { g_window = nullptr; }

    struct Seen {
        std::vector<std::string> tips;          // per result line
        std::vector<std::string> tooltips;      // what the pointer's tooltip says over each
        std::vector<std::string> details;       // the sentences of the Details of `detailsLine`
    };
    // After the run of the dialog shown: the lines' tips, the tooltip the list gives the
    // pointer over each line, and the Details window of line `detailsLine` (pictures of
    // both under `name`).
    static Seen Look(int detailsLine, const std::string& name)
    {
        Seen seen;
        CColorListBox* list = g_window->ResultList();
        for (int i = 0; i < list->GetLineCount(); ++i) {
            seen.tips.push_back(list->GetLineTip(i));
            // The pointer moved over the line, as the toolkit reports it.
            const wxRect rect = list->GetItemRect(static_cast<size_t>(i));
            wxMouseEvent motion(wxEVT_MOTION);
            motion.SetPosition(rect.GetPosition() + wxPoint(20, rect.height / 2));
            motion.SetEventObject(list);
            list->ProcessWindowEvent(motion);
            seen.tooltips.push_back(Utf8(list->GetToolTipText()));
        }
        if (const char* folder = std::getenv("TRACKMEND_SCREENSHOTS"); folder != nullptr && *folder != '\0') {
            // The tooltip on the screen: the real pointer over the failed line, and time for
            // the toolkit to open it.
            const wxRect rect = list->GetItemRect(static_cast<size_t>(detailsLine));
            list->WarpPointer(rect.x + 40, rect.y + rect.height / 2);
            for (int i = 0; i < 80; ++i)
                Settle(1);
            list->WarpPointer(rect.x + 44, rect.y + rect.height / 2);
            for (int i = 0; i < 80; ++i)
                Settle(1);
            ScreenshotScreen(name + "-tooltip");
        }
        list->SetSelection(detailsLine);
        wxGetApp().CallAfter([&seen, name] {
            wxDialog* shown = nullptr;
            for (wxWindow* top : wxTopLevelWindows)
                if (auto* dialog = dynamic_cast<wxDialog*>(top); dialog != nullptr && dialog->IsModal() && dialog != g_window)
                    shown = dialog;
            ASSERT_NE(shown, nullptr);
            for (wxWindow* child : shown->GetChildren())
                if (auto* text = dynamic_cast<wxStaticText*>(child))
                    seen.details.push_back(Utf8(text->GetLabel()));
            Screenshot(shown, name + "-details");
            shown->EndModal(wxID_OK);
        });
        g_window->PressButton(IDC_DETAILS);
        return seen;
    }

    ScriptedPrompts* prompts = nullptr;
};

}  // namespace

TEST_F(LineCause, AConversionThatCannotBePlacedSaysWhyInTheTooltipAndTheDetails)
{
    TempDir music, out;
    const std::string sound = music.file("sound.mp3"), other = music.file("other.mp3");
    test::writeFile(sound, test::frames(test::FrameSpec{}, 80));
    test::writeFile(other, test::frames(test::FrameSpec{}, 80));
    // A folder holds the output's name: the conversion is done, but cannot be put in place.
    std::filesystem::create_directory(out.file("sound.wav"));
    prompts->files.push_back(std::vector<std::string>{sound, other});
    prompts->filesFolder = music.path();
    prompts->folders.push_back(out.path());

    std::vector<std::string> lines;
    Seen seen;
    WhenDialogShown([&] {
        g_window->PressButton(IDC_START);
        for (int i = 0; i < g_window->ResultList()->GetLineCount(); ++i)
            lines.push_back(g_window->ResultList()->GetLineText(i));
        seen = Look(1, "convert-line-cause");
        g_window->PressButton(IDC_CLOSE);
    });
    wxGetApp().GetMainFrame()->OnConvert();

    const std::string cause =
        formatText(62790, formatText(62702, out.file("sound.wav"), placementErrorText(EISDIR)));
    EXPECT_EQ(lines, (std::vector<std::string>{sound, loadString(61229), out.file("other.wav"), loadString(61220)}));
    // Both lines of the failed file carry it; the converted file's lines nothing.
    EXPECT_EQ(seen.tips, (std::vector<std::string>{cause, cause, "", ""}));
    EXPECT_EQ(seen.tooltips, (std::vector<std::string>{cause, cause, "", ""}));
    EXPECT_NE(cause.find(German() ? "Ist ein Verzeichnis" : "Is a directory"), std::string::npos) << cause;
    ASSERT_FALSE(seen.details.empty());
    EXPECT_EQ(seen.details[0], cause);
}

TEST_F(LineCause, AFileThatCannotBeReadSaysWhyInTheAnalysis)
{
    TempDir music;
    const std::string sound = music.file("sound.mp3"), gone = music.file("gone.mp3");
    test::writeFile(sound, test::frames(test::FrameSpec{}, 60));
    test::writeFile(gone, test::frames(test::FrameSpec{}, 60));
    prompts->files.push_back(std::vector<std::string>{gone, sound});
    prompts->filesFolder = music.path();
    prompts->yesNo.push_back(false);
    // Chosen, then removed before the run reads it.
    std::filesystem::remove(gone);

    Seen seen;
    WhenDialogShown([&] {
        g_window->PressButton(IDC_START);
        seen = Look(1, "analyze-line-cause");
        g_window->PressButton(IDC_CLOSE);
    });
    wxGetApp().GetMainFrame()->OnAnalyze();

    const std::string cause = formatText(62790, systemErrorText(ENOENT));
    EXPECT_EQ(seen.tips, (std::vector<std::string>{cause, cause, "", ""}));
    EXPECT_EQ(seen.tooltips, (std::vector<std::string>{cause, cause, "", ""}));
    ASSERT_FALSE(seen.details.empty());
    EXPECT_EQ(seen.details[0], cause);
}
