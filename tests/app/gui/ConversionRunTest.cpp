// A real conversion with "1:4" through the real dialog: the options as the user sets them
// with the real controls, the lines and colours of the real list, the WAVE file written.
#include <gtest/gtest.h>

#include <wx/radiobut.h>

#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "app/gui/CColorListBox.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "check/MpegFrames.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::gui_test;
using trackmend::test::TempDir;

// Everything inside the action runs while OnConvert is still on the stack, so its references to
// these locals stay valid. The checks on results come after the dialog has ended.
TEST(ConversionRun, CompressedConversionThroughTheRealDialog)
{
    ScriptedPrompts& prompts = UseScriptedPrompts();
    UseRecordingHelp();
    UseProgramRuns();
    TempDir music, out;
    const std::string sound = music.file("sound.mp3"), text = music.file("notes.mp3");
    test::writeFile(sound, test::frames(test::FrameSpec{}, 80));
    // Plain text under an .mp3 name: the run must report it in red and go on, not stop at it.
    test::writeFile(text, std::vector<unsigned char>{'n', 'o', 't', 'e', 's', '\n'});
    prompts.files.push_back(std::vector<std::string>{sound, text});
    prompts.filesFolder = music.path();
    prompts.folders.push_back(out.path());

    std::vector<std::string> lines;
    std::vector<unsigned long> colours;
    bool optionsLockedDuringRun = false;
    // Must be set before OnConvert, which returns only once the dialog has ended.
    WhenDialogShown([&] {
        auto* adpcm = dynamic_cast<wxRadioButton*>(g_window->FindWindow(IDC_FORMAT_ADPCM));
        ASSERT_NE(adpcm, nullptr);
        adpcm->SetValue(true);
        // Queued before Start is pressed, so it runs when the conversion first lets events
        // through. Called directly, it would see the options still enabled.
        g_window->CallAfter([&] { optionsLockedDuringRun = !g_window->FindWindow(IDC_FORMAT_ADPCM)->IsEnabled(); });
        g_window->PressButton(IDC_START);
        for (int i = 0; i < g_window->ResultList()->GetLineCount(); ++i) {
            lines.push_back(g_window->ResultList()->GetLineText(i));
            colours.push_back(g_window->ResultList()->GetLineColour(i));
        }
        Screenshot(g_window, "convert-dialog-run");
        g_window->PressButton(IDC_CLOSE);
    });
    wxGetApp().GetMainFrame()->OnConvert();

    const std::string wave = out.path() + "/sound.wav";
    EXPECT_EQ(lines, (std::vector<std::string>{wave, loadString(61220), text,
                                               formatText(61213, std::string())}));
    // Two lines per file: the converted file's pair has colour 0, the rejected one's pair 255,
    // which is red.
    EXPECT_EQ(colours, (std::vector<unsigned long>{0, 0, 255, 255}));
    EXPECT_TRUE(optionsLockedDuringRun);
    EXPECT_EQ(prompts.messages, std::vector<std::string>{loadString(61224)});

    std::vector<unsigned char> bytes = test::readFile(wave);
    // Stops the test before the fixed offsets below could read past the end of a short file.
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "WAVE");
    // WAVE fields are little-endian: bytes 17 and 0 give 17 | 0 << 8 = 17, and bytes 0 and 8 below
    // give 8 << 8 = 2048.
    EXPECT_EQ(bytes[20] | bytes[21] << 8, 17);           // IMA ADPCM
    EXPECT_EQ(bytes[32] | bytes[33] << 8, 2048);         // block size
}
