// The two dialog windows driven through their real buttons, with a scripted run logic
// behind them: the lines and colours in the real list, Stop, Close and the close box
// during a run, options, and the hand-over.
#include <gtest/gtest.h>

#include <chrono>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "app/gui/Ids.h"
#include "app/gui/CColorListBox.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/ProblemsDialog.h"
#include "app/gui/Text.h"
#include "run/Report.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::gui_test;

namespace {

// Gives each test fresh prompts, a fresh help recorder and scripted runs. A test works from an
// action inside the modal dialog and copies what it wants to check into locals, because the list
// and the run belong to a dialog that is over when the opening call returns.
class JobWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application owns both objects; the fixture only keeps pointers for filling in
        // answers and reading the records.
        prompts = &UseScriptedPrompts();
        help = &UseRecordingHelp();
        UseScriptedRuns();
    }
    // The dialog they pointed to is over, so no later test can reach it through them.
    void TearDown() override { g_window = nullptr; g_run = nullptr; }

    // Runs the analysis dialog over `paths`; `action` runs once it is shown.
    void Analyze(std::vector<std::string> paths, std::function<void()> action)
    {
        // Stored first, since the next call makes the dialog, which takes the action, and returns
        // only after the dialog has ended.
        WhenDialogShown(std::move(action));
        wxGetApp().RunAnalyzeDialog(wxGetApp().GetMainFrame(), paths);
    }

    // Reads the window opened last, so call it inside the action, after Start and before the next
    // dialog opens.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (int i = 0; i < g_window->ResultList()->GetLineCount(); ++i)
            lines.push_back(g_window->ResultList()->GetLineText(i));
        return lines;
    }
    // Index for index with Lines(): a file's path line and verdict line each have an entry.
    std::vector<unsigned long> Colours() const
    {
        std::vector<unsigned long> colours;
        for (int i = 0; i < g_window->ResultList()->GetLineCount(); ++i)
            colours.push_back(g_window->ResultList()->GetLineColour(i));
        return colours;
    }

    ScriptedPrompts* prompts = nullptr;
    RecordingHelp* help = nullptr;
};

// The second name holds "bad", which makes the scripted run give that file a red pair; the other
// three pass.
const std::vector<std::string> kFiles = {"/music/a.mp3", "/music/bad.mp3", "/music/c.mp3", "/music/d.mp3"};

}  // namespace

TEST_F(JobWindow, StartFillsTheRealListWithLinesAndColours)
{
    std::vector<std::string> lines;
    std::vector<unsigned long> colours;
    bool closed = false;
    Analyze(kFiles, [&] {
        auto* input = dynamic_cast<CColorListBox*>(g_window->FindWindow(IDC_INPUT_LIST));
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->GetLineCount(), 4);
        EXPECT_EQ(input->GetItemCount(), 4u);
        EXPECT_EQ(input->GetLineText(1), "/music/bad.mp3");
        // Returns only when the run is over, so the lists can be read straight after it.
        g_window->PressButton(IDC_START);
        lines = Lines();
        colours = Colours();
        EXPECT_TRUE(g_window->FindWindow(IDC_START)->IsEnabled());
        auto* progress = dynamic_cast<wxGauge*>(g_window->FindWindow(IDC_PROGRESS));
        EXPECT_EQ(progress->GetValue(), 0);
        g_window->SetProgressBar(110);  // the file check may go past 100: a full bar
        EXPECT_EQ(progress->GetValue(), 100);
        g_window->SetProgressBar(0);
        EXPECT_EQ(Utf8(dynamic_cast<wxStaticBox*>(g_window->FindWindow(IDC_STATUS_GROUP))->GetLabelText()), "Status");
        Screenshot(g_window, "analyze-dialog");
        g_window->PressButton(IDC_CLOSE);
        // A failed ASSERT leaves only the lambda, not the test, so this flag proves that the
        // action got to its end.
        closed = true;
    });
    EXPECT_TRUE(closed);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[2], "/music/bad.mp3");
    EXPECT_EQ(lines[3], formatText(61213, std::string()));
    // Four files give eight lines; the second file's pair is at indexes 2 and 3, with red as 255.
    EXPECT_EQ(colours, (std::vector<unsigned long>{0, 0, 255, 255, 0, 0, 0, 0}));
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0], loadString(61225));
}

TEST_F(JobWindow, StopClickedDuringARunEndsItAfterTheFileAtHand)
{
    std::vector<std::string> lines;
    std::vector<unsigned long> colours;
    bool startDisabledDuringRun = false;
    int runs = 0;
    Analyze(kFiles, [&] {
        // Set after the dialog is shown, since g_run does not exist earlier, and before Start,
        // since the run is over when that press returns.
        g_run->onStep = [&](int file, int step) {
            // In the middle of the second file: its remaining steps and both its lines must still
            // come before the abort line.
            if (file == 1 && step == 1) {
                startDisabledDuringRun = !g_window->FindWindow(IDC_START)->IsEnabled();
                // Clicks waiting in the queue, handled by the run's own message pump: a
                // second Start begins nothing.
                g_window->CallAfter([] { g_window->PressButton(IDC_STOP); });
                // Sent straight to the window and not through the button, so the button being
                // disabled cannot be what holds the second run back.
                g_window->CallAfter([] {
                    wxCommandEvent click(wxEVT_BUTTON, IDC_START);
                    g_window->ProcessWindowEvent(click);
                });
            }
        };
        g_window->PressButton(IDC_START);
        lines = Lines();
        colours = Colours();
        // Copied while the dialog is open; afterwards g_run must not be used.
        runs = g_run->runs;
        g_window->PressButton(IDC_CLOSE);
    });
    EXPECT_TRUE(startDisabledDuringRun);
    EXPECT_EQ(runs, 1);
    // Two whole pairs, for a.mp3 and bad.mp3, and the abort line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], formatText(61213, std::string()));
    EXPECT_EQ(lines[4], loadString(61210));
    EXPECT_EQ(colours[4], 255u);
}

// Close, the close box and Esc during a run: the file at hand is finished, then the
// dialog ends; the run's closing message still comes.
TEST_F(JobWindow, CloseDuringARunWaitsForTheFileAtHand)
{
    // Three ways to close, each queued at the same point of a run and expected to have the same
    // outcome.
    const struct {
        const char* name;
        std::function<void()> close;
    } cases[] = {
        {"Close button", [] { g_window->PressButton(IDC_CLOSE); }},
        {"close box", [] { g_window->Close(); }},
        {"Esc", [] {
             wxKeyEvent key(wxEVT_CHAR_HOOK);
             key.m_keyCode = WXK_ESCAPE;
             key.SetEventObject(g_window);
             g_window->ProcessWindowEvent(key);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same prompts serve all three rounds; without this the second round would find two
        // closing messages.
        prompts->messages.clear();
        std::vector<std::string> lines;
        bool shownAfterEnd = true;
        Analyze(kFiles, [&] {
            g_run->onStep = [&](int file, int step) {
                // Queued at the first step of the first file and noticed before the second, so the
                // list holds one pair and the abort line.
                if (file == 0 && step == 0)
                    g_window->CallAfter(c.close);
            };
            // The scripted run calls this after it has ended the dialog and given its message,
            // which is why the window must be hidden by then.
            g_run->atEnd = [&] { shownAfterEnd = g_window->IsShown(); };
            g_window->PressButton(IDC_START);
            // The dialog has ended itself, so no Close is pressed here; its window and list still
            // exist until the opening call returns.
            lines = Lines();
        });
        EXPECT_EQ(lines, (std::vector<std::string>{kFiles[0], formatText(61211, std::string("x")), loadString(61210)}));
        EXPECT_FALSE(shownAfterEnd);
        EXPECT_EQ(prompts->messages, std::vector<std::string>{loadString(61225)});
        // The main window's topic is back once the dialog is gone.
        EXPECT_EQ(wxGetApp().GetHelpContext(), 1030);
    }
}

TEST_F(JobWindow, CloseWhileIdleEndsAtOnceAndF1OpensTheDialogsTopic)
{
    help->contexts.clear();
    Analyze(kFiles, [&] {
        EXPECT_EQ(wxGetApp().GetHelpContext(), 1040);
        // The key event is handed to the window directly, so the test does not depend on keyboard
        // focus.
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_F1;
        g_window->ProcessWindowEvent(key);
        g_window->PressButton(IDC_CLOSE);
    });
    EXPECT_EQ(help->contexts, std::vector<int>{1040});
    EXPECT_EQ(wxGetApp().GetHelpContext(), 1030);
    // With no dialog open, Help shows the current topic, 1030, while Contents shows 1010. The
    // recorder keeps the order, so the final list is 1040 from the dialog, then 1030 and 1010.
    wxCommandEvent f1(wxEVT_MENU, WxId(ID_HELP));
    wxGetApp().GetMainFrame()->ProcessWindowEvent(f1);
    wxCommandEvent contents(wxEVT_MENU, WxId(ID_HELP_CONTENTS));
    wxGetApp().GetMainFrame()->ProcessWindowEvent(contents);
    EXPECT_EQ(help->contexts, (std::vector<int>{1040, 1030, 1010}));
}

TEST_F(JobWindow, ConversionWindowShowsOptionsAndReadsThem)
{
    // OnConvert asks for files and then for a folder; each question takes one answer from its own
    // queue.
    prompts->files.push_back(kFiles);
    prompts->filesFolder = "/music";
    trackmend::test::TempDir destination;
    prompts->folders.push_back(destination.path());
    // All start as false, so an action that never ran fails the checks below.
    bool pcm = false, adpcmAfterClick = false, tryCorrupt = false, normalize = false, disabled = false;
    std::string shownDestination;
    WhenDialogShown([&] {
        pcm = g_window->IsChecked(IDC_FORMAT_PCM) && !g_window->IsChecked(IDC_FORMAT_ADPCM);
        tryCorrupt = g_window->IsChecked(IDC_TRY_CORRUPT);
        normalize = g_window->IsChecked(IDC_NORMALIZE);
        shownDestination = Utf8(dynamic_cast<wxStaticText*>(g_window->FindWindow(IDC_DESTINATION))->GetLabelText());
        // The user picks "1:4" with the real option button.
        auto* adpcm = dynamic_cast<wxRadioButton*>(g_window->FindWindow(IDC_FORMAT_ADPCM));
        // SetValue changes the button without sending an event, so the click is sent by hand, as a
        // real one would arrive.
        adpcm->SetValue(true);
        wxCommandEvent click(wxEVT_RADIOBUTTON, IDC_FORMAT_ADPCM);
        adpcm->ProcessWindowEvent(click);
        // Checks both buttons: choosing one must also clear the other.
        adpcmAfterClick = g_window->IsChecked(IDC_FORMAT_ADPCM) && !g_window->IsChecked(IDC_FORMAT_PCM);
        // Switched off and on again, so the run that follows starts with the option enabled.
        g_window->EnableControl(IDC_NORMALIZE, false);
        disabled = !g_window->FindWindow(IDC_NORMALIZE)->IsEnabled();
        g_window->EnableControl(IDC_NORMALIZE, true);
        EXPECT_EQ(wxGetApp().GetHelpContext(), 1050);
        g_window->PressButton(IDC_START);
        Screenshot(g_window, "convert-dialog");
        g_window->PressButton(IDC_CLOSE);
    });
    wxGetApp().GetMainFrame()->OnConvert();
    EXPECT_TRUE(pcm);
    EXPECT_TRUE(tryCorrupt);
    EXPECT_TRUE(normalize);
    EXPECT_TRUE(adpcmAfterClick);
    EXPECT_TRUE(disabled);
    // The window shows the chosen folder with a slash at its end, which the chooser's answer did
    // not have.
    EXPECT_EQ(shownDestination, destination.path() + "/");
    EXPECT_EQ(wxGetApp().GetHelpContext(), 1030);
}

// Beside "Normalize" the choice of the levelling, in the language of the program; the entry
// picked is what the run reads, and the next dialog opens with it.
TEST_F(JobWindow, LevellingChoiceIsReadAndRemembered)
{
    // A settings file of its own makes the first dialog start from the defaults, whatever other
    // tests have stored.
    trackmend::test::TempDir config;
    wxGetApp().SetSettings(std::make_unique<CSettings>(config.file("settings.ini")));
    std::vector<std::string> entries;
    // -2 is neither an entry nor wxNOT_FOUND, which is -1, so a value that was never read shows up
    // in the checks.
    int first = -2, read = -2, reopened = -2;
    // Each call opens a new Convert dialog and queues one answer for each of its two questions,
    // because the dialog before has used up its own.
    auto open = [&](std::function<void()> action) {
        prompts->files.push_back(kFiles);
        prompts->filesFolder = "/music";
        trackmend::test::TempDir destination;
        prompts->folders.push_back(destination.path());
        WhenDialogShown([&] {
            action();
            g_window->PressButton(IDC_CLOSE);
        });
        wxGetApp().GetMainFrame()->OnConvert();
    };
    open([&] {
        auto* choice = dynamic_cast<wxChoice*>(g_window->FindWindow(IDC_NORMALIZE_MODE));
        ASSERT_NE(choice, nullptr);
        for (unsigned i = 0; i < choice->GetCount(); ++i)
            entries.push_back(Utf8(choice->GetString(i)));
        first = g_window->GetSelection(IDC_NORMALIZE_MODE);
        // Selecting from code sends no event, so the event with the same index follows; it stands
        // for the user's pick.
        choice->SetSelection(3);
        wxCommandEvent picked(wxEVT_CHOICE, IDC_NORMALIZE_MODE);
        picked.SetInt(3);
        choice->ProcessWindowEvent(picked);
        read = g_window->GetSelection(IDC_NORMALIZE_MODE);
        EXPECT_TRUE(g_window->IsChecked(IDC_NORMALIZE));
        Screenshot(g_window, "convert-dialog-levelling");
    });
    // A new window, so the index it shows can only have come from what was remembered.
    open([&] { reopened = g_window->GetSelection(IDC_NORMALIZE_MODE); });
    EXPECT_EQ(entries, (std::vector<std::string>{loadString(63201), loadString(63202), loadString(63203),
                                                 loadString(63204)}));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(read, 3);
    EXPECT_EQ(reopened, 3);
    // Read through a second settings object on the same file, which proves that the choice reached
    // the disk and not just memory.
    EXPECT_EQ(CSettings(config.file("settings.ini")).GetNormalizeChoice(), 3);
}

// The hand-over: the analysis window is out of sight while the conversion runs, comes
// back afterwards, and F1 there gives its own topic again.
TEST_F(JobWindow, HandOverHidesTheAnalysisWhileTheConversionRuns)
{
    bool hiddenDuringConversion = false, shownAfter = false;
    int contextInConversion = 0, contextAfter = 0;
    std::vector<std::string> handedOver;
    std::string destination;
    Analyze(kFiles, [&] {
        // Kept because the conversion dialog will put its own window into g_window.
        CJobWnd* analysis = g_window;
        // The analysis has already used up its action, so a new one can be stored for the
        // conversion; it must be there before RunConversion opens that window.
        WhenDialogShown([&, analysis] {
            hiddenDuringConversion = !analysis->IsShown();
            contextInConversion = wxGetApp().GetHelpContext();
            // g_run now belongs to the conversion, so these are the files and folder it was given.
            handedOver = g_run->paths;
            destination = g_run->destination;
            g_window->PressButton(IDC_CLOSE);
        });
        // The same order as in a real hand-over: hide, run the conversion to its end, show again.
        analysis->ShowWindow(false);
        analysis->RunConversion({"/music/bad.mp3"}, "/out");
        analysis->ShowWindow(true);
        // Still modal means that the analysis was only hidden: its own dialog loop went on and it
        // can take clicks again.
        shownAfter = analysis->IsShown() && analysis->IsModal();
        contextAfter = wxGetApp().GetHelpContext();
        analysis->PressButton(IDC_CLOSE);
    });
    EXPECT_TRUE(hiddenDuringConversion);
    EXPECT_TRUE(shownAfter);
    EXPECT_EQ(contextInConversion, 1050);
    EXPECT_EQ(contextAfter, 1040);
    EXPECT_EQ(handedOver, std::vector<std::string>{"/music/bad.mp3"});
    EXPECT_EQ(destination, "/out");
}

// Save Results presets the report title with the filter's extension and adds it to a
// name typed without one; the folder chooser starts where the last choice was made.
TEST_F(JobWindow, SaveAndFolderQuestionsOfTheWindow)
{
    std::optional<std::string> saved, typed, cancelled, folder;
    // One answer for each case: an extension in capitals is kept, a name without one gets ".txt",
    // and nullopt is a cancelled dialog.
    prompts->savePaths = {std::string("/tmp/r/report.TXT"), std::string("/tmp/r/report"), std::nullopt};
    prompts->folders = {std::string("/tmp/moved")};
    Analyze(kFiles, [&] {
        saved = g_window->AskSavePath(loadString(61215), loadString(61214));
        typed = g_window->AskSavePath(loadString(61215), loadString(61214));
        cancelled = g_window->AskSavePath(loadString(61215), loadString(61214));
        folder = g_window->AskFolder(loadString(61216));
        g_window->PressButton(IDC_CLOSE);
    });
    EXPECT_EQ(saved, "/tmp/r/report.TXT");
    EXPECT_EQ(typed, "/tmp/r/report.txt");
    EXPECT_EQ(cancelled, std::nullopt);
    EXPECT_EQ(folder, "/tmp/moved");
    ASSERT_EQ(prompts->defaultNames.size(), 3u);
    EXPECT_EQ(prompts->defaultNames[0], loadString(61215) + ".txt");
    // The folder question came last. It started in the folder of the last saved path; the
    // cancelled save in between did not change that.
    EXPECT_EQ(prompts->startFolders.back(), "/tmp/r");
    EXPECT_EQ(prompts->titles.back(), loadString(61216));
    // A folder choice moves the working folder as well.
    EXPECT_EQ(wxGetApp().GetWorkingFolder(), "/tmp/moved");
}

// Close during the run whose end offers the hand-over: the conversion still runs, and the
// ended analysis window does not come back afterwards.
TEST_F(JobWindow, EndedWindowStaysHiddenAfterTheHandOver)
{
    // Starts as true, so the test also fails if the end of the run is never reached.
    bool shownAgain = true, conversionRan = false;
    Analyze(kFiles, [&] {
        CJobWnd* analysis = g_window;
        // Close is asked for in the first file, so the run ends the dialog itself before it calls
        // `atEnd`.
        g_run->onStep = [](int file, int step) {
            if (file == 0 && step == 0)
                g_window->CallAfter([] { g_window->PressButton(IDC_CLOSE); });
        };
        // Runs after the window has ended but while it still exists, so the conversion is started
        // from a window that is already closed.
        g_run->atEnd = [&, analysis] {
            WhenDialogShown([&] {
                conversionRan = true;
                g_window->PressButton(IDC_CLOSE);
            });
            analysis->ShowWindow(false);
            analysis->RunConversion({"/music/bad.mp3"}, "/out");
            // On an ended window this must have no effect; otherwise a dead dialog would appear on
            // the screen.
            analysis->ShowWindow(true);
            shownAgain = analysis->IsShown();
        };
        analysis->PressButton(IDC_START);
    });
    EXPECT_TRUE(conversionRan);
    EXPECT_FALSE(shownAgain);
}

// At the program's own pace the window draws and lets events through about every 50 ms,
// however often a run asks; all lines are shown when the run ends, and a Stop clicked in
// the middle of a long run ends it within a fraction of a second.
TEST_F(JobWindow, ARunDrawsAtItsOwnPaceAndStopsPromptly)
{
    // The test program sets this to 0 for all tests; the value is shared by all windows, so it is
    // put back at the end.
    CJobWnd::SetDrawingInterval(std::chrono::milliseconds(50));
    std::vector<std::string> files;
    // None of the names holds "bad", so each file gives two plain lines: 3000 files, 6000 lines.
    for (int i = 0; i < 3000; ++i)
        files.push_back("/music/" + std::to_string(i) + ".mp3");
    using Clock = std::chrono::steady_clock;
    // Busy waiting, since a sleep of a few microseconds usually takes much longer. It lets no
    // events through, as real work between two progress reports would not.
    auto spin = [](std::chrono::microseconds time) {
        for (auto until = Clock::now() + time; Clock::now() < until;) {
        }
    };
    double seconds = 0;
    int drawings = 0, shown = 0, lines = 0;
    Analyze(files, [&] {
        // 3000 files of 3 steps at 30 µs make at least 0.27 s of work, long enough for several
        // drawing intervals.
        g_run->onStep = [&](int, int) { spin(std::chrono::microseconds(30)); };
        auto start = Clock::now();
        g_window->PressButton(IDC_START);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        drawings = g_window->GetRunDrawings();
        // Gives the list a moment to catch up before the rows it shows are counted.
        Settle(2);
        shown = static_cast<int>(g_window->ResultList()->GetItemCount());
        lines = g_window->ResultList()->GetLineCount();
        g_window->PressButton(IDC_CLOSE);
    });
    EXPECT_GE(drawings, 1);
    // The limit follows the measured time: for 0.27 s it is 0.27 / 0.05, cut to 5, plus 2 for the
    // start and the end, so 7.
    EXPECT_LE(drawings, static_cast<int>(seconds / 0.05) + 2) << seconds << " s";
    EXPECT_EQ(lines, 6000);
    EXPECT_EQ(shown, lines);

    // A Stop waiting in the queue from the 100th file on.
    double stopToEnd = 0;
    int linesAfterStop = 0;
    Analyze(files, [&] {
        Clock::time_point stopQueued;
        g_run->onStep = [&](int file, int step) {
            // Ten times slower than before: about 2.6 s of work is left after file 100, so an end
            // within the limit cannot be the run finishing by itself.
            spin(std::chrono::microseconds(300));
            if (file == 100 && step == 0) {
                stopQueued = Clock::now();
                g_window->CallAfter([] { g_window->PressButton(IDC_STOP); });
            }
        };
        g_window->PressButton(IDC_START);
        // Measured up to the return of Start, so it includes the rest of the file at hand and the
        // end of the run.
        stopToEnd = std::chrono::duration<double>(Clock::now() - stopQueued).count();
        linesAfterStop = g_window->ResultList()->GetLineCount();
        g_window->PressButton(IDC_CLOSE);
    });
    EXPECT_LT(linesAfterStop, 6000);
    EXPECT_EQ(linesAfterStop % 2, 1);   // the abort line after whole pairs
    // Five drawing intervals of 50 ms, which leaves room for a slow machine.
    EXPECT_LT(stopToEnd, 0.25);
    // The other tests queue clicks for exact steps and need events let through at every request.
    CJobWnd::SetDrawingInterval(std::chrono::milliseconds(0));
}

// "CD album" is off at first; once the user ticks it, the next Convert dialog has it on.
TEST_F(JobWindow, CdAlbumOptionIsRemembered)
{
    trackmend::test::TempDir destination;
    std::vector<bool> seen;
    // The first round sees the default and ticks the box; the second opens a new dialog and must
    // find it ticked.
    for (int round = 0; round < 2; ++round) {
        prompts->files.push_back(kFiles);
        prompts->filesFolder = "/music";
        prompts->folders.push_back(destination.path());
        WhenDialogShown([&] {
            seen.push_back(g_window->IsChecked(IDC_CD_ALBUM));
            auto* cd = dynamic_cast<wxCheckBox*>(g_window->FindWindow(IDC_CD_ALBUM));
            cd->SetValue(true);
            // SetValue alone sends no event; this one, with 1 for "ticked", tells the window of
            // the change.
            wxCommandEvent click(wxEVT_CHECKBOX, IDC_CD_ALBUM);
            click.SetInt(1);
            cd->ProcessWindowEvent(click);
            g_window->PressButton(IDC_CLOSE);
        });
        wxGetApp().GetMainFrame()->OnConvert();
    }
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    // The settings belong to the application and outlive the test, so the default is restored for
    // the tests after it.
    wxGetApp().Settings().SetCdAlbum(false);
}

TEST_F(JobWindow, ThoroughCheckIsOffUntilChosenAndThenRemembered)
{
    std::vector<bool> seen;
    for (int round = 0; round < 2; ++round) {
        Analyze(kFiles, [&] {
            // Read before the tick below, so each round records what the dialog opened with.
            seen.push_back(g_window->IsChecked(IDC_DEEP_CHECK));
            auto* deep = dynamic_cast<wxCheckBox*>(g_window->FindWindow(IDC_DEEP_CHECK));
            ASSERT_NE(deep, nullptr);
            // The label follows the program's language, so the test passes in either one.
            EXPECT_EQ(Utf8(deep->GetLabel()), German() ? "Gründliche Prüfung (jedes Frame decodieren)"
                                                       : "Thorough check (decode every frame)");
            deep->SetValue(true);
            wxCommandEvent click(wxEVT_CHECKBOX, IDC_DEEP_CHECK);
            click.SetInt(1);
            deep->ProcessWindowEvent(click);
            g_window->PressButton(IDC_CLOSE);
        });
    }
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    // Put back because the application's settings are shared with the tests that follow.
    wxGetApp().Settings().SetThoroughCheck(false);
}

TEST_F(JobWindow, DetailsListTheProblemsOfAFileOrSayThereAreNone)
{
    trackmend::FileReport file;
    file.path = "/music/bad.mp3";
    Problem lost;
    lost.kind = ProblemKind::LostSync;
    lost.timeMs = 10762;
    lost.byte = 171234;
    lost.frame = 412;
    lost.bytes = 4096;
    Problem note;
    note.kind = ProblemKind::TrailingJunk;
    note.timeMs = 200000;
    note.byte = 3200000;
    note.frame = 7656;
    note.bytes = 120;
    file.problems = {lost, note};
    std::vector<std::string> rows;
    std::vector<wxString> sentences;
    // The first round shows both problems, the second a copy of the report without them. Rows and
    // sentences are collected over both rounds, so the counts at the end also show what each round
    // left out.
    for (const bool empty : {false, true}) {
        // Queued first, since ShowProblemsDialog returns only when the dialog is closed; the
        // action then runs in that dialog's loop.
        wxGetApp().CallAfter([&, empty] {
            wxDialog* shown = nullptr;
            // The test gets no pointer to this dialog, so it looks for the modal one among the
            // top-level windows.
            for (wxWindow* top : wxTopLevelWindows)
                if (auto* dialog = dynamic_cast<wxDialog*>(top); dialog != nullptr && dialog->IsModal())
                    shown = dialog;
            ASSERT_NE(shown, nullptr);
            for (wxWindow* child : shown->GetChildren()) {
                if (auto* list = dynamic_cast<wxListCtrl*>(child))
                    for (long i = 0; i < list->GetItemCount(); ++i)
                        rows.push_back(Utf8(list->GetItemText(i, 0) + "|" + list->GetItemText(i, 1) + "|" +
                                            list->GetItemText(i, 2) + "|" + list->GetItemText(i, 3)));
                if (auto* text = dynamic_cast<wxStaticText*>(child))
                    sentences.push_back(text->GetLabel());
            }
            Screenshot(shown, empty ? "details-empty" : "details");
            // Ends the dialog's loop, which lets ShowProblemsDialog return and the next round
            // begin.
            shown->EndModal(wxID_OK);
        });
        trackmend::FileReport shownFile = file;
        if (empty)
            shownFile.problems.clear();
        ShowProblemsDialog(wxGetApp().GetMainFrame(), shownFile);
    }
    // Two rows in all, both from the first round: the empty report added none.
    ASSERT_EQ(rows.size(), 2u);
    // 10762 ms is 0 minutes, 10 seconds and 762 ms, shown as 00:10.762.
    EXPECT_EQ(rows[0], "00:10.762|171234|412|" + problemText(lost));
    // 200000 ms is 3 * 60000 + 20000, so 03:20.000. The first 22 characters cover time, byte and
    // frame (9 + 1 + 7 + 1 + 4) and leave out the problem's wording.
    EXPECT_EQ(rows[1].substr(0, 22), "03:20.000|3200000|7656");
    // Just one sentence over both rounds: it appears only when there is nothing to list.
    ASSERT_EQ(sentences.size(), 1u);
    EXPECT_EQ(Utf8(sentences[0]), loadString(62943));
}
