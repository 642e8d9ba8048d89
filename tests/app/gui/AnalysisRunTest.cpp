// A real analysis of fixture files through the real dialog: the program's run logic, the
// real list's lines and colours, the closing question, the report and the hand-over.
#include <gtest/gtest.h>

#include <wx/listbox.h>
#include <wx/stattext.h>

#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "app/gui/CColorListBox.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/Text.h"
#include "check/MpegFrames.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::gui_test;
using trackmend::test::FrameSpec;
using trackmend::test::TempDir;

namespace {

// Each test gets three files with an .mp3 name: good frames, frames at a low rate, and plain text.
// All three are queued as one answer of the scripted file chooser, so OnAnalyze runs from the
// choice to the closed dialog without a person at the screen.
class AnalysisRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        prompts = &UseScriptedPrompts();
        UseRecordingHelp();
        UseProgramRuns();
        test::writeFile(sound, test::frames(FrameSpec{}, 60));
        FrameSpec lsf;
        lsf.version = 0;
        lsf.bitrateIndex = 8;  // 64 kbit/s
        test::writeFile(lowRate, test::frames(lsf, 60));
        // Six bytes of text under an .mp3 name: no frame can be found, so its verdict line carries
        // no format details.
        test::writeFile(text, std::vector<unsigned char>{'n', 'o', 't', 'e', 's', '\n'});
        prompts->files.push_back(std::vector<std::string>{sound, lowRate, text});
        prompts->filesFolder = folder.path();
    }
    // g_window is shared by the tests, so no pointer from this one may be left for the next.
    void TearDown() override { g_window = nullptr; }

    struct Shown {
        std::vector<std::string> lines;
        std::vector<unsigned long> colours;
    };
    // Copies lines and colours while the dialog is up, because the tests compare them only after
    // OnAnalyze has returned.
    static Shown Read()
    {
        Shown shown;
        CColorListBox* list = g_window->ResultList();
        for (int i = 0; i < list->GetLineCount(); ++i) {
            shown.lines.push_back(list->GetLineText(i));
            shown.colours.push_back(list->GetLineColour(i));
        }
        return shown;
    }

    // Must stay declared before the three paths: members are initialised in this order, and the
    // paths are built from the folder's name.
    TempDir folder;
    std::string sound = folder.file("sound.mp3"), lowRate = folder.file("low-rate.mp3"), text = folder.file("notes.mp3");
    ScriptedPrompts* prompts = nullptr;
};

}  // namespace

TEST_F(AnalysisRun, VerdictsInTheRealListThenTheQuestionAndTheReport)
{
    prompts->yesNo.push_back(false);
    prompts->savePaths.push_back(folder.file("results"));
    Shown shown;
    // The callback is registered before OnAnalyze, which shows the dialog and comes back only once
    // the callback has pressed Close.
    WhenDialogShown([&] {
        g_window->PressButton(IDC_START);
        shown = Read();
        g_window->PressButton(IDC_SAVE_RESULTS);
        Screenshot(g_window, "analyze-dialog-run");
        g_window->PressButton(IDC_CLOSE);
    });
    wxGetApp().GetMainFrame()->OnAnalyze();

    const std::string info44 = "128 kbit/s 44.1 kHz MPEG Layer: III";
    const std::string info22 = "64 kbit/s 22.05 kHz MPEG Layer: III";
    // Two lines for each file, its path and then its verdict; the text file's verdict is formatted
    // with an empty detail.
    const std::vector<std::string> expected = {
        sound, formatText(61211, info44), lowRate, formatText(61212, info22), text, formatText(61213, std::string()),
    };
    EXPECT_EQ(shown.lines, expected);
    // One colour per line: 0 for both lines of the good file, and 255, which is red in 0x00BBGGRR,
    // for both lines of the other two.
    EXPECT_EQ(shown.colours, (std::vector<unsigned long>{0, 0, 255, 255, 255, 255}));
    EXPECT_EQ(prompts->questions, std::vector<std::string>{loadString(61226)});

    // The name was typed without an extension: the report gets the filter's.
    std::string report = test::readText(folder.file("results.txt"));
    // The report is a heading, a blank line, the same lines as in the list and a closing blank
    // line, with CRLF ends throughout.
    std::string want = loadString(61215) + ":\r\n\r\n";
    for (const auto& line : expected)
        want += line + "\r\n";
    want += "\r\n";
    EXPECT_EQ(report, want);
}

TEST_F(AnalysisRun, YesHandsTheFilesOverToTheConversionWindow)
{
    prompts->yesNo.push_back(true);
    TempDir out;
    prompts->folders.push_back(out.path());
    std::vector<std::string> handedOver;
    std::string destination;
    bool analysisHidden = false;
    WhenDialogShown([&] {
        // Kept apart because g_window stands for the conversion window by the time the inner
        // callback runs. It is captured by value there, as this local is gone once the outer
        // callback returns.
        CJobWnd* analysis = g_window;
        WhenDialogShown([&, analysis] {
            analysisHidden = !analysis->IsShown();
            auto* input = dynamic_cast<CColorListBox*>(g_window->FindWindow(IDC_INPUT_LIST));
            // If the control is missing or of another class, the cast gives null, the loop is
            // skipped and the empty list fails the comparison below.
            for (int i = 0; input != nullptr && i < input->GetLineCount(); ++i)
                handedOver.push_back(input->GetLineText(i));
            destination = Utf8(dynamic_cast<wxStaticText*>(g_window->FindWindow(IDC_DESTINATION))->GetLabelText());
            g_window->PressButton(IDC_CLOSE);
        });
        analysis->PressButton(IDC_START);
        EXPECT_TRUE(analysis->IsShown());
        analysis->PressButton(IDC_CLOSE);
    });
    wxGetApp().GetMainFrame()->OnAnalyze();
    EXPECT_TRUE(analysisHidden);
    // Only the two files shown in red are handed over; sound.mp3 stays out.
    EXPECT_EQ(handedOver, (std::vector<std::string>{lowRate, text}));
    EXPECT_EQ(destination, out.path());
}
