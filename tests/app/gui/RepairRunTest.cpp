// Repair Corrupt Files in the analysis dialog: a damaged file mended in place through the
// button, its original in the chosen backup folder with the manifest, and File > Undo
// Repair putting the original back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "GuiTestSupport.h"
#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "app/gui/CColorListBox.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "mpeg/SilentFrame.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::gui_test;
using trackmend::test::TempDir;

TEST(RepairRun, ButtonMendsInPlaceWithBackupThenUndoPutsTheOriginalBack)
{
    const test::Mp3Fixtures* fixtures = test::Mp3Fixtures::get();
    if (!fixtures)
        GTEST_FAIL() << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
    ScriptedPrompts& prompts = UseScriptedPrompts();
    UseRecordingHelp();
    UseProgramRuns();

    // 500 bytes of junk after the twentieth frame.
    TempDir dir;
    const std::vector<unsigned char> clean = test::readFile(fixtures->file("cbr44.mp3"));
    std::size_t at = 0;
    for (int n = 0; n < 20; ++n)
        at += mpeg::frameLengthOf(static_cast<std::uint32_t>(clean[at]) << 24 | clean[at + 1] << 16 |
                                  clean[at + 2] << 8 | clean[at + 3]);
    std::vector<unsigned char> damaged(clean.begin(), clean.begin() + static_cast<long>(at));
    for (int i = 0; i < 500; ++i)
        damaged.push_back(static_cast<unsigned char>(i * 13 + 7));
    damaged.insert(damaged.end(), clean.begin() + static_cast<long>(at), clean.end());
    const std::string song = dir.file("song.mp3"), backup = dir.file("backup");
    test::writeFile(song, damaged);
    ::mkdir(backup.c_str(), 0755);

    prompts.files.push_back(std::vector<std::string>{song});
    prompts.filesFolder = dir.path();
    prompts.yesNo.push_back(false);   // no conversion of the corrupt files
    prompts.folders.push_back(backup);
    std::vector<std::string> lines;
    WhenDialogShown([&] {
        g_window->SetChecked(IDC_DEEP_CHECK, true);   // the quick check passes junk between frames
        g_window->PressButton(IDC_START);
        g_window->PressButton(IDC_REPAIR_CORRUPT);
        CColorListBox* list = g_window->ResultList();
        for (int i = 0; i < list->GetLineCount(); ++i)
            lines.push_back(list->GetLineText(i));
        Screenshot(g_window, "analyze-dialog-repair");
        g_window->PressButton(IDC_CLOSE);
    });
    wxGetApp().GetMainFrame()->OnAnalyze();

    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines) << ::testing::PrintToString(prompts.messages);
    EXPECT_EQ(lines[2], song);
    EXPECT_EQ(lines[3], loadString(63000));
    EXPECT_EQ(test::readFile(song), clean);
    EXPECT_EQ(test::readFile(backup + "/song.mp3"), damaged);
    ASSERT_FALSE(prompts.messages.empty());
    EXPECT_NE(prompts.messages.back().find(loadString(63056)), std::string::npos);
    EXPECT_EQ(wxGetApp().Settings().GetBackupFolder(), backup);   // remembered for the next time

    // File > Undo Repair, starting in the remembered folder.
    std::string manifest;
    for (const std::string& name : listDirectory(backup).value_or(std::vector<std::string>{}))
        if (name.rfind("repair-", 0) == 0)
            manifest = backup + "/" + name;
    ASSERT_FALSE(manifest.empty());
    prompts.files.push_back(std::vector<std::string>{manifest});
    wxGetApp().GetMainFrame()->OnUndoRepair();
    EXPECT_EQ(prompts.startFolders.back(), backup);
    EXPECT_EQ(test::readFile(song), damaged);
    EXPECT_NE(prompts.messages.back().find(loadString(63064)), std::string::npos);
    g_window = nullptr;
}
