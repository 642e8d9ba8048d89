// The main window's commands: file choice, the remembered folders in the settings file,
// the Internet menu and files dropped on the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <fstream>

#include <wx/log.h>
#include <wx/menu.h>

#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "app/gui/CHelpViewer.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/CPrompts.h"
#include "app/gui/CSettings.h"
#include "app/gui/Text.h"
#include "app/gui/Ids.h"
#include "app/gui/InternetLinks.h"
#include "platform/StringTable.h"
#include "platform/Executor.h"

using namespace trackmend;
using namespace trackmend::gui_test;
using trackmend::test::TempDir;

namespace {

// The application object is shared by the whole test program, so every test puts its own prompts,
// run logic, settings and working folder into it and takes the settings out again at the end.
class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        prompts = &UseScriptedPrompts();
        UseScriptedRuns();
        // The settings file does not exist yet, so a test starts with no remembered folders.
        wxGetApp().SetSettings(std::make_unique<CSettings>(config.file("trackmend/settings.ini")));
        wxGetApp().SetWorkingFolder(work.path());
    }
    void TearDown() override
    {
        // The application outlives the fixture and must not keep settings whose file lies in the
        // fixture's temporary folder.
        wxGetApp().SetSettings(std::make_unique<CSettings>());
        // Some tests take a null g_run as proof that no dialog opened, so a pointer left by an
        // earlier test would spoil them.
        g_window = nullptr;
        g_run = nullptr;
    }

    // Reads the file from disk, so a check on it shows that a folder was really written and not
    // just held in memory.
    std::string SettingsFile() { return trackmend::test::readText(config.file("trackmend/settings.ini")); }

    TempDir config, work, music, out;
    ScriptedPrompts* prompts = nullptr;
};

}  // namespace

TEST(Settings, FileFollowsXdgConfigHome)
{
    // The pointer getenv returns may not survive a later setenv, so the value is copied before the
    // variable is changed.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string keep = saved != nullptr ? saved : "";
    setenv("XDG_CONFIG_HOME", "/some/where", 1);
    EXPECT_EQ(CSettings::DefaultPath(), "/some/where/trackmend/settings.ini");
    // Without XDG_CONFIG_HOME the path falls back to .config under HOME.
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
    // The action must be in place before OnAnalyze is called, because that call returns only after
    // the action has closed the dialog. The paths are copied inside it, while the run is open.
    WhenDialogShown([&] {
        shown = g_run->paths;
        g_window->PressButton(IDC_CLOSE);
    });
    wxGetApp().GetMainFrame()->OnAnalyze();
    EXPECT_EQ(prompts->startFolders, std::vector<std::string>{work.path()});
    EXPECT_EQ(prompts->titles[0], loadString(62572));
    EXPECT_EQ(shown, (std::vector<std::string>{music.file("one.mp3"), music.file("two.mp3")}));
    // The prompt reports the folder without a slash at its end; the application stores it with
    // one.
    EXPECT_EQ(wxGetApp().GetSourceFolder(), music.path() + "/");
    // The searched text runs from the section header into the key, so the key has to be the first
    // entry of the section.
    EXPECT_NE(SettingsFile().find("[Settings]\nSourceArchivPath=" + music.path() + "/"), std::string::npos)
        << SettingsFile();

    // The next choice starts in the remembered folder; Cancel opens no dialog.
    g_run = nullptr;
    // The only scripted file answer has been used up, and an empty queue counts as Cancel.
    wxGetApp().GetMainFrame()->OnAnalyze();
    EXPECT_EQ(prompts->startFolders.back(), music.path() + "/");
    EXPECT_EQ(g_run, nullptr);
}

TEST_F(Commands, ConvertAsksForTheDestinationAndRemembersIt)
{
    // Destination chooser cancelled: no dialog, but the source folder is stored.
    prompts->files.push_back(std::vector<std::string>{music.file("one.mp3")});
    prompts->filesFolder = music.path();
    // An empty answer is a cancelled chooser. The source folder is remembered as soon as the files
    // are chosen, so it survives this.
    prompts->folders.push_back(std::nullopt);
    wxGetApp().GetMainFrame()->OnConvert();
    EXPECT_EQ(g_run, nullptr);
    EXPECT_EQ(wxGetApp().GetSourceFolder(), music.path() + "/");
    EXPECT_EQ(wxGetApp().GetDestinationFolder(), "");
    EXPECT_EQ(prompts->titles.back(), loadString(61221));

    prompts->files.push_back(std::vector<std::string>{music.file("one.mp3")});
    // Convert asks for the files first and the folder second, each from its own queue.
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
    // Storing the destination must leave the source folder's entry in the file.
    EXPECT_NE(settings.find("SourceArchivPath=" + music.path() + "/"), std::string::npos) << settings;

    // A remembered folder that is gone: the chooser starts where the files were chosen.
    wxGetApp().SetDestinationFolder(out.path() + "/gone/");
    prompts->files.push_back(std::vector<std::string>{music.file("one.mp3")});
    prompts->folders.push_back(std::nullopt);
    // The working folder is kept apart from the music folder, so the start folder expected below
    // can only come from the file choice.
    wxGetApp().SetWorkingFolder(work.path());
    wxGetApp().GetMainFrame()->OnConvert();
    EXPECT_EQ(prompts->startFolders.back(), music.path() + "/");
}

TEST_F(Commands, InternetMenuShowsOnlyTheItemsTheLinksFileGivesAnAddressFor)
{
    CMainFrame* frame = wxGetApp().GetMainFrame();
    // Kept because the test points the application at other data folders and has to put the real
    // one back.
    const std::string data = wxGetApp().GetDataFolder();
    // The Internet menu stands at index 2 only when the bar has four menus. With three, index 2 is
    // Help, so the list stays empty instead of giving Help's items.
    auto internetItems = [&] {
        std::vector<int> ids;
        wxMenuBar* bar = frame->GetMenuBar();
        if (bar->GetMenuCount() == 4)
            for (wxMenuItem* item : bar->GetMenu(2)->GetMenuItems())
                ids.push_back(item->GetId());
        return ids;
    };
    // A list with two addresses, an item without one and a comment.
    std::ofstream(work.file("internet-links.txt"))
        << "# comment\nsupport\thttps://support.example.org/\nnewsletter\t\noffers\thttps://offers.example.org/\n";
    // The temporary stream above is closed at the end of its statement, so the file is complete
    // before the application reads it. The newsletter line has nothing after its tab and gets no
    // menu item.
    wxGetApp().SetDataFolder(work.path());
    EXPECT_EQ(internetItems(), (std::vector<int>{WxId(ID_INTERNET_SUPPORT), WxId(ID_INTERNET_OFFERS)}));
    for (int id : {ID_INTERNET_SUPPORT, ID_INTERNET_OFFERS}) {
        wxCommandEvent click(wxEVT_MENU, WxId(id));
        // The handler runs inside this call, so its effect can be checked right afterwards without
        // a message loop.
        frame->ProcessWindowEvent(click);
    }
    EXPECT_EQ(prompts->addresses,
              (std::vector<std::string>{"https://support.example.org/", "https://offers.example.org/"}));
    EXPECT_TRUE(prompts->messages.empty());

    // No list at all: no Internet menu.
    wxGetApp().SetDataFolder(out.path());
    EXPECT_EQ(frame->GetMenuBar()->GetMenuCount(), 3u);
    EXPECT_EQ(Utf8(frame->GetMenuBar()->GetMenuLabel(2)), German() ? "&Hilfe" : "&Help");

    // The list as installed: the help book's contents page, opened as Help > Contents does.
    RecordingHelp& help = UseRecordingHelp();
    // This also restores the folder for the tests that follow, which use the same application
    // object.
    wxGetApp().SetDataFolder(data);
    ASSERT_EQ(internetItems(), std::vector<int>{WxId(ID_INTERNET_HOME_PAGE)});
    wxCommandEvent home(wxEVT_MENU, WxId(ID_INTERNET_HOME_PAGE));
    frame->ProcessWindowEvent(home);
    EXPECT_EQ(help.contexts, std::vector<int>{1010});
    // Still the two addresses from before: the home page went to the help viewer and not to the
    // browser.
    EXPECT_EQ(prompts->addresses.size(), 2u);
}

TEST_F(Commands, OpenDialogFiltersMp3FilesInAnyCaseAndOffersAllFiles)
{
    // No file answer is scripted, so the choice is cancelled, but the prompt has recorded its
    // filter by then.
    wxGetApp().GetMainFrame()->OnAnalyze();
    ASSERT_EQ(prompts->wildcards.size(), 1u);
    // A filter alternates description and pattern, so two entries make four parts. The '\0'
    // switches off wxSplit's escape character.
    wxArrayString parts = wxSplit(Wx(prompts->wildcards[0]), '|', '\0');
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(Utf8(parts[0]), "MPEG1 Layer 3 (*.mp3)");
    EXPECT_EQ(Utf8(parts[2]), German() ? "Alle Dateien (*)" : "All files (*)");
    EXPECT_EQ(Utf8(parts[3]), "*");
    // The chooser compares names with each pattern as it stands, case and all.
    wxArrayString patterns = wxSplit(parts[1], ';', '\0');
    for (const char* name : {"Track 4.MP3", "a.mp3", "b.Mp3", "c.mP3"}) {
        bool shown = false;
        for (const wxString& pattern : patterns)
            shown = shown || wxMatchWild(pattern, name, false);
        EXPECT_TRUE(shown) << name;
    }
    // The pattern must keep its dot and its last character: neither another extension nor a bare
    // "mp3" may match.
    for (const wxString& pattern : patterns)
        EXPECT_FALSE(wxMatchWild(pattern, "song.mp4", false) || wxMatchWild(pattern, "mp3", false)) << pattern;
}

// Each letter of an extension doubles the number of patterns: mp3 has two letters and a digit and
// gives 4, TXT gives 8. Lower case comes first and the last letter changes fastest, whatever case
// was given. Descriptions and a pattern without letters stay as they are.
TEST(Wildcards, ExtensionPatternsInEveryCase)
{
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"MP3 (*.mp3)|*.mp3", "MP3 (*.mp3)|*.mp3;*.mP3;*.Mp3;*.MP3"},
        {"Text|*.TXT", "Text|*.txt;*.txT;*.tXt;*.tXT;*.Txt;*.TxT;*.TXt;*.TXT"},
        {"All|*", "All|*"},
        {"Two|*.a;*.b|All|*", "Two|*.a;*.A;*.b;*.B|All|*"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(AnyCaseWildcard(c.given)), c.expected) << c.given;
}

TEST_F(Commands, DroppedFilesAndFoldersAreAnalysed)
{
    for (const char* name : {"b.mp3", "A.MP3", "notes.txt", "sub/c.mp3", "sub/deeper/d.Mp3"}) {
        std::filesystem::create_directories(std::filesystem::path(music.file(name)).parent_path());
        std::ofstream(music.file(name)) << "x";
    }
    // A link to a folder inside the dropped one. If it were followed, c.mp3 and d.Mp3 would be
    // listed twice.
    std::filesystem::create_directory_symlink(music.path() + "/sub", music.file("link"));
    // Not an MP3 name: a file dropped by itself is taken whatever its extension, while the search
    // of a folder takes only MP3 files and so leaves out notes.txt.
    std::ofstream(out.file("single.wav")) << "x";

    // The run starts without a click on Start.
    std::vector<std::string> analysed;
    int runs = 0;
    WhenDialogShown([&] {
        // Lets events through until the run has begun by itself, and gives up after 50 rounds so
        // that a run that never starts fails the test instead of hanging it.
        for (int i = 0; i < 50 && g_run->runs == 0; ++i)
            Settle(1);
        analysed = g_run->paths;
        runs = g_run->runs;
        g_window->PressButton(IDC_CLOSE);
    });
    EXPECT_TRUE(wxGetApp().GetMainFrame()->AnalyzeDropped({out.file("single.wav"), music.path(), "/no/such"}));
    // The order is that of the drop. Within the folder A.MP3 comes before b.mp3, although it was
    // created later, and the files of sub-folders follow.
    EXPECT_EQ(analysed, (std::vector<std::string>{out.file("single.wav"), music.file("A.MP3"), music.file("b.mp3"),
                                                  music.file("sub/c.mp3"), music.file("sub/deeper/d.Mp3")}));
    // All dropped paths share a single run.
    EXPECT_EQ(runs, 1);
    // The path that is not there is said; so is a folder without MP3 files, and no dialog opens.
    EXPECT_EQ(prompts->messages.front(), formatText(63319, std::string("/no/such")));
    // Cleared so that a null pointer below can only mean that no new dialog opened.
    g_run = nullptr;
    prompts->messages.clear();
    EXPECT_FALSE(wxGetApp().GetMainFrame()->AnalyzeDropped({out.path()}));
    EXPECT_EQ(g_run, nullptr);
    EXPECT_EQ(prompts->messages, std::vector<std::string>{formatText(63305, out.path())});
}

TEST_F(Commands, FolderCommandsTakeAFolderWithItsSubFolders)
{
    for (const char* name : {"b.mp3", "A.MP3", "notes.txt", "sub/c.mp3"}) {
        std::filesystem::create_directories(std::filesystem::path(music.file(name)).parent_path());
        std::ofstream(music.file(name)) << "x";
    }
    const std::vector<std::string> expected = {music.file("A.MP3"), music.file("b.mp3"), music.file("sub/c.mp3")};
    CMainFrame* frame = wxGetApp().GetMainFrame();

    std::vector<std::string> analysed;
    WhenDialogShown([&] {
        analysed = g_run->paths;
        g_window->PressButton(IDC_CLOSE);
    });
    prompts->folders.push_back(music.path());
    wxCommandEvent analyzeFolder(wxEVT_MENU, WxId(ID_ANALYZE_FOLDER));
    frame->ProcessWindowEvent(analyzeFolder);
    EXPECT_EQ(analysed, expected);
    EXPECT_EQ(wxGetApp().GetSourceFolder(), music.path() + "/");

    std::vector<std::string> converted;
    std::string destination;
    WhenDialogShown([&] {
        converted = g_run->paths;
        destination = g_run->destination;
        g_window->PressButton(IDC_CLOSE);
    });
    // Both choosers take from the same queue, so the order matters: the source folder first, then
    // the destination.
    prompts->folders.push_back(music.path());
    prompts->folders.push_back(out.path());
    wxCommandEvent convertFolder(wxEVT_MENU, WxId(ID_CONVERT_FOLDER));
    frame->ProcessWindowEvent(convertFolder);
    EXPECT_EQ(converted, expected);
    EXPECT_EQ(destination, out.path() + "/");
    EXPECT_EQ(wxGetApp().GetDestinationFolder(), out.path() + "/");
    // Two source choosers, one for each command, and then the destination chooser, which only
    // converting opens.
    EXPECT_EQ(prompts->titles, (std::vector<std::string>{Utf8(WxText(63304)), Utf8(WxText(63304)),
                                                         Utf8(WxText(61221))}));

    // A folder without MP3 files: said, and no dialog.
    g_run = nullptr;
    prompts->folders.push_back(out.path());
    frame->ProcessWindowEvent(analyzeFolder);
    EXPECT_EQ(g_run, nullptr);
    EXPECT_EQ(prompts->messages, std::vector<std::string>{formatText(63305, out.path())});
}

TEST_F(Commands, AfterARunTheMainWindowSumsItUp)
{
    CMainFrame* frame = wxGetApp().GetMainFrame();
    // Two of three files need attention, the report is saved.
    const std::string report = out.file("results.txt");
    // The save prompt takes its answer when the button is pressed, so the path has to be queued
    // before that.
    prompts->savePaths.push_back(report);
    WhenDialogShown([&] {
        for (int i = 0; i < 50 && g_run->runs == 0; ++i)
            Settle(1);
        g_window->PressButton(IDC_SAVE_RESULTS);
        g_window->PressButton(IDC_CLOSE);
    });
    // The scripted run gives a bad verdict to names that hold "bad", which makes 2 of these 3
    // files.
    for (const char* name : {"good.mp3", "bad-1.mp3", "bad-2.mp3"})
        std::ofstream(music.file(name)) << "x";
    ASSERT_TRUE(frame->AnalyzePaths({music.file("good.mp3"), music.file("bad-1.mp3"), music.file("bad-2.mp3")}));
    // The first sentence carries the number of files and of bad ones, the second the path of the
    // saved report.
    EXPECT_EQ(Utf8(frame->GetRunSummary()),
              formatText(63312, std::string("3"), std::string("2")) + " " + formatText(63314, report));
    // The picture is taken from the screen, where another window could cover this one.
    frame->Raise();
    Screenshot(frame, "main-window-summary");

    // The next run replaces it; a dialog closed without a run leaves it.
    WhenDialogShown([&] { g_window->PressButton(IDC_CLOSE); });
    // The convert dialog waits for a click on Start, unlike the analysis above, so closing it at
    // once means that no run took place.
    wxGetApp().RunConvertDialog(frame, {music.file("good.mp3")}, out.path());
    EXPECT_EQ(Utf8(frame->GetRunSummary()),
              formatText(63312, std::string("3"), std::string("2")) + " " + formatText(63314, report));
    WhenDialogShown([&] {
        g_window->PressButton(IDC_START);
        g_window->PressButton(IDC_CLOSE);
    });
    wxGetApp().RunConvertDialog(frame, {music.file("good.mp3")}, out.path());
    // One file, none bad. Nothing was saved this time, so a fixed sentence takes the place of the
    // one with the report's path.
    EXPECT_EQ(Utf8(frame->GetRunSummary()),
              formatText(63313, out.path(), std::string("1"), std::string("0")) + " " + loadString(63315));
}

TEST_F(Commands, HelpWithoutABrowserIsOneClearMessage)
{
    // No browser anywhere: an empty search path and no BROWSER.
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // Whether this pointer is null decides at the end if BROWSER is set again or stays unset; its
    // text comes from the copy.
    const char* browser = std::getenv("BROWSER");
    const std::string keepBrowser = browser != nullptr ? browser : "";
    setenv("PATH", work.path().c_str(), 1);
    unsetenv("BROWSER");
    // Counts whatever wxWidgets itself logs, such as a complaint about a program that could not be
    // started.
    struct CountingLog : wxLog {
        int messages = 0;
        void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++messages; }
    };
    auto* log = new CountingLog;
    wxLog* previous = wxLog::SetActiveTarget(log);

    // The viewer's second function holds the fixture's this pointer, so the viewer must be
    // replaced before the test ends.
    wxGetApp().SetHelpViewer(MakeBrowserHelpViewer([] { return wxGetApp().GetDataFolder() + "/help"; },
                                                   [this](const std::string& text) { prompts->messages.push_back(text); }));
    wxCommandEvent f1(wxEVT_MENU, WxId(ID_HELP));
    wxGetApp().GetMainFrame()->ProcessWindowEvent(f1);

    // The log target and the environment are put back before the checks, so that a failing check
    // cannot leave them changed for other tests.
    wxLog::SetActiveTarget(previous);
    setenv("PATH", path.c_str(), 1);
    if (browser != nullptr)
        setenv("BROWSER", keepBrowser.c_str(), 1);
    const std::string page = HelpPagePath(wxGetApp().GetDataFolder() + "/help", 1030);
    EXPECT_EQ(prompts->messages, std::vector<std::string>{formatText(63311, page)});
    // The program's own message is the only one; a log entry as well would tell the user the same
    // failure twice.
    EXPECT_EQ(log->messages, 0);
    // Only possible once the previous target is active again, since wxWidgets would otherwise go
    // on writing to a deleted object.
    delete log;
    // Takes the place of the viewer that refers to this fixture.
    UseRecordingHelp();
}

TEST(HelpBook, APageForEveryContextInTheProgramsLanguage)
{
    const std::string book = wxGetApp().GetDataFolder() + "/help";
    const std::string language = German() ? "/de/" : "/en/";
    // Context 1010 in English, for example, is the page /en/1010.html inside the book.
    for (int context : {1010, 1030, 1040, 1050}) {
        std::string page = HelpPagePath(book, context);
        EXPECT_EQ(page, book + language + std::to_string(context) + ".html");
        EXPECT_NE(test::readText(page).find("<h1>"), std::string::npos) << page;
    }
    // A context without a page gives an empty path instead of the name of a file that does not
    // exist.
    EXPECT_EQ(HelpPagePath(book, 1020), "");
}

// The whole value has to be a positive number: "3" gives 3 workers, but "4x" is not read as 4.
// Zero, a negative number, other text, an empty value or no entry at all give one worker for each
// usable processor.
TEST(Settings, WorkersAreANumberOrAllProcessors)
{
    trackmend::test::TempDir config;
    const unsigned all = trackmend::usableProcessors();
    const struct {
        const char* value;
        unsigned expected;
    } cases[] = {{nullptr, all}, {"", all}, {"0", all}, {"3", 3}, {"1", 1}, {"abc", all}, {"-2", all}, {"4x", all}};
    for (const auto& c : cases) {
        // Each case writes a file of its own, with "none" in the name when the entry is left out.
        std::string file = config.file("settings-" + std::string(c.value ? c.value : "none") + ".ini");
        std::ofstream out(file);
        out << "[Settings]\n";
        if (c.value != nullptr)
            out << "Workers=" << c.value << "\n";
        // The stream is still in scope when the settings are read, so it must be closed here for
        // the text to reach the file.
        out.close();
        EXPECT_EQ(CSettings(file).GetWorkers(), c.expected) << (c.value ? c.value : "missing");
    }
}
