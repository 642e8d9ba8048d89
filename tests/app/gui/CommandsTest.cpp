// The main window's commands: file choice, the remembered folders in the settings file,
// the Internet menu and files dropped on the window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "app/gui/CHelpViewer.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/CSettings.h"
#include "app/gui/Ids.h"
#include "app/gui/InternetLinks.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::gui_test;
using trackmend::test::TempDir;

namespace {

class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        prompts = &UseScriptedPrompts();
        UseScriptedRuns();
        wxGetApp().SetSettings(std::make_unique<CSettings>(config.file("trackmend/settings.ini")));
        wxGetApp().SetWorkingFolder(work.path());
    }
    void TearDown() override
    {
        wxGetApp().SetSettings(std::make_unique<CSettings>());
        g_window = nullptr;
        g_run = nullptr;
    }

    std::string SettingsFile() { return trackmend::test::readText(config.file("trackmend/settings.ini")); }

    TempDir config, work, music, out;
    ScriptedPrompts* prompts = nullptr;
};

}  // namespace

TEST(Settings, FileFollowsXdgConfigHome)
{
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string keep = saved != nullptr ? saved : "";
    setenv("XDG_CONFIG_HOME", "/some/where", 1);
    EXPECT_EQ(CSettings::DefaultPath(), "/some/where/trackmend/settings.ini");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/user", 1);
    EXPECT_EQ(CSettings::DefaultPath(), "/home/user/.config/trackmend/settings.ini");
    setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

TEST_F(Commands, AnalyzeStartsInTheCurrentFolderFirstAndRemembersTheFilesFolder)
{
    EXPECT_EQ(wxGetApp().GetSourceFolder(), "");
    std::vector<std::string> shown;
    prompts->files.push_back(std::vector<std::string>{music.file("one.mp3"), music.file("two.mp3")});
    prompts->filesFolder = music.path();
    WhenDialogShown([&] {
        shown = g_run->paths;
        g_window->PressButton(IDC_CLOSE);
    });
    wxGetApp().GetMainFrame()->OnAnalyze();
    EXPECT_EQ(prompts->startFolders, std::vector<std::string>{work.path()});
    EXPECT_EQ(prompts->titles[0], loadString(62572));
    EXPECT_EQ(shown, (std::vector<std::string>{music.file("one.mp3"), music.file("two.mp3")}));
    EXPECT_EQ(wxGetApp().GetSourceFolder(), music.path() + "/");
    EXPECT_NE(SettingsFile().find("[Settings]\nSourceArchivPath=" + music.path() + "/"), std::string::npos)
        << SettingsFile();

    // The next choice starts in the remembered folder; Cancel opens no dialog.
    g_run = nullptr;
    wxGetApp().GetMainFrame()->OnAnalyze();
    EXPECT_EQ(prompts->startFolders.back(), music.path() + "/");
    EXPECT_EQ(g_run, nullptr);
}

TEST_F(Commands, ConvertAsksForTheDestinationAndRemembersIt)
{
    // Destination chooser cancelled: no dialog, but the source folder is stored.
    prompts->files.push_back(std::vector<std::string>{music.file("one.mp3")});
    prompts->filesFolder = music.path();
    prompts->folders.push_back(std::nullopt);
    wxGetApp().GetMainFrame()->OnConvert();
    EXPECT_EQ(g_run, nullptr);
    EXPECT_EQ(wxGetApp().GetSourceFolder(), music.path() + "/");
    EXPECT_EQ(wxGetApp().GetDestinationFolder(), "");
    EXPECT_EQ(prompts->titles.back(), loadString(61221));

    prompts->files.push_back(std::vector<std::string>{music.file("one.mp3")});
    prompts->folders.push_back(out.path());
    std::string destination;
    WhenDialogShown([&] {
        destination = g_run->destination;
        g_window->PressButton(IDC_CLOSE);
    });
    wxGetApp().GetMainFrame()->OnConvert();
    EXPECT_EQ(destination, out.path() + "/");
    EXPECT_EQ(wxGetApp().GetDestinationFolder(), out.path() + "/");
    std::string settings = SettingsFile();
    EXPECT_NE(settings.find("DestinationArchivPath=" + out.path() + "/"), std::string::npos) << settings;
    EXPECT_NE(settings.find("SourceArchivPath=" + music.path() + "/"), std::string::npos) << settings;

    // A remembered folder that is gone: the chooser starts where the files were chosen.
    wxGetApp().SetDestinationFolder(out.path() + "/gone/");
    prompts->files.push_back(std::vector<std::string>{music.file("one.mp3")});
    prompts->folders.push_back(std::nullopt);
    wxGetApp().SetWorkingFolder(work.path());
    wxGetApp().GetMainFrame()->OnConvert();
    EXPECT_EQ(prompts->startFolders.back(), music.path() + "/");
}

TEST_F(Commands, InternetMenuOpensTheAddressesOfTheLinksFile)
{
    std::vector<std::string> expected;
    for (int id = ID_INTERNET_NEWSLETTER; id <= ID_INTERNET_LAST; ++id) {
        auto address = InternetLinkAddress(wxGetApp().GetDataFolder(), InternetLinkName(id));
        ASSERT_TRUE(address) << id;
        EXPECT_NE(address->find(".example.invalid/"), std::string::npos) << *address;
        expected.push_back(*address);
        wxCommandEvent click(wxEVT_MENU, WxId(id));
        wxGetApp().GetMainFrame()->ProcessWindowEvent(click);
    }
    EXPECT_EQ(prompts->addresses, expected);
    EXPECT_TRUE(prompts->messages.empty());

    // Without the file: a message names the item, no browser starts.
    std::string data = wxGetApp().GetDataFolder();
    wxGetApp().SetDataFolder(work.path());
    wxGetApp().GetMainFrame()->OnInternet(ID_INTERNET_SUPPORT);
    wxGetApp().SetDataFolder(data);
    EXPECT_EQ(prompts->addresses.size(), 7u);
    EXPECT_EQ(prompts->messages, std::vector<std::string>{formatText(62534, std::string("support"))});
}

TEST_F(Commands, DroppedFilesAndFoldersAreAnalysed)
{
    for (const char* name : {"b.mp3", "A.MP3", "notes.txt", "sub/c.mp3", "sub/deeper/d.Mp3"}) {
        std::filesystem::create_directories(std::filesystem::path(music.file(name)).parent_path());
        std::ofstream(music.file(name)) << "x";
    }
    std::filesystem::create_directory_symlink(music.path() + "/sub", music.file("link"));
    std::ofstream(out.file("single.wav")) << "x";

    std::vector<std::string> analysed;
    WhenDialogShown([&] {
        analysed = g_run->paths;
        g_window->PressButton(IDC_CLOSE);
    });
    EXPECT_TRUE(wxGetApp().GetMainFrame()->AnalyzeDropped({out.file("single.wav"), music.path(), "/no/such"}));
    EXPECT_EQ(analysed, (std::vector<std::string>{out.file("single.wav"), music.file("A.MP3"), music.file("b.mp3"),
                                                  music.file("sub/c.mp3"), music.file("sub/deeper/d.Mp3")}));
    // Nothing to analyse: no dialog.
    g_run = nullptr;
    EXPECT_FALSE(wxGetApp().GetMainFrame()->AnalyzeDropped({"/no/such"}));
    EXPECT_EQ(g_run, nullptr);
}

TEST(HelpBook, APageForEveryContextInTheProgramsLanguage)
{
    const std::string book = wxGetApp().GetDataFolder() + "/help";
    const std::string language = German() ? "/de/" : "/en/";
    for (int context : {1010, 1030, 1040, 1050}) {
        std::string page = HelpPagePath(book, context);
        EXPECT_EQ(page, book + language + std::to_string(context) + ".html");
        EXPECT_NE(test::readText(page).find("<h1>"), std::string::npos) << page;
    }
    EXPECT_EQ(HelpPagePath(book, 1020), "");
}
