// The windows in the language of the environment (the suite runs in English and in
// German): the templates' texts, one mnemonic per key, nothing cut off, and wx's own
// texts from its German catalogue.
#include <gtest/gtest.h>

#include <map>

#include <libintl.h>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/translation.h>

#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "app/gui/CAboutDlg.h"
#include "app/gui/CMainFrame.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/CPrompts.h"
#include "app/gui/Text.h"

using namespace trackmend;
using namespace trackmend::gui_test;

namespace {

// Texts are kept as UTF-8, and the two lists hold the offending labels themselves so that a failed
// expectation can print them. Inspect only adds to it, so each window needs a fresh one.
struct Inspection {
    std::string caption;
    std::map<int, std::string> labels;      // by control number
    std::vector<std::string> mnemonicClashes;
    std::vector<std::string> cutOff;
};

// Walks the window tree depth first. The same mnemonics map travels through the whole recursion,
// so a key used in two different panels of one window still counts as a clash; the caller
// therefore hands in an empty map per window.
void Inspect(wxWindow* parent, Inspection& out, std::map<wxChar, std::string>& mnemonics)
{
    for (wxWindow* child : parent->GetChildren()) {
        std::string label;
        bool hasLabel = dynamic_cast<wxButton*>(child) || dynamic_cast<wxCheckBox*>(child) ||
                        dynamic_cast<wxRadioButton*>(child) || dynamic_cast<wxStaticText*>(child);
        if (hasLabel) {
            label = Utf8(child->GetLabel());
            // wxWidgets gives controls created without an id a negative one, so only positive
            // numbers can be looked up by the tests. If a number occurs twice, the label met later
            // stays.
            if (child->GetId() > 0)
                out.labels[child->GetId()] = label;
            // Texts that ellipsize (the current file, the destination) are made to be shorter.
            bool ellipsizes = child->HasFlag(wxST_ELLIPSIZE_MIDDLE);
            // The best size is what the control needs for its text, so a smaller actual width
            // means the end of the label is not visible. Height is not compared.
            if (!label.empty() && !ellipsizes && child->GetSize().x < child->GetBestSize().x)
                out.cutOff.push_back(label);
            wxString text = child->GetLabel();
            // The ampersand stands before the key: "S&tart" has it at index 1, so the key is 't'.
            // An ampersand at the very end has no key after it and is passed over.
            int at = text.Find('&');
            if (at != wxNOT_FOUND && at + 1 < static_cast<int>(text.size())) {
                // Mnemonics ignore case, so "&Start" and "&save" would have to share one entry.
                wxChar key = wxTolower(text[at + 1]);
                if (mnemonics.count(key))
                    out.mnemonicClashes.push_back(mnemonics[key] + " / " + label);
                // The later label replaces the earlier one, so a third control with the same key
                // is reported against the second.
                mnemonics[key] = label;
                if (text.Mid(at + 1).Find('&') != wxNOT_FOUND)
                    out.mnemonicClashes.push_back(label + " (two)");
            }
        }
        // Containers without a label of their own are descended into as well, since the labelled
        // controls may sit inside them.
        Inspect(child, out, mnemonics);
    }
}

// Opens one of the two dialogs on a made-up file name and returns what its controls say. The
// scripted prompts and runs are installed first, so that they are in place before the dialog
// exists.
Inspection InspectDialog(bool conversion)
{
    UseScriptedPrompts();
    UseScriptedRuns();
    Inspection result;
    // Registered before the dialog is opened below. It fills the local result by reference, so it
    // must have run by the time the Run call returns.
    WhenDialogShown([&] {
        result.caption = Utf8(g_window->GetTitle());
        std::map<wxChar, std::string> mnemonics;
        Inspect(g_window, result, mnemonics);
        // Pressed last, because the title and labels are read from the live controls.
        g_window->PressButton(IDC_CLOSE);
    });
    if (conversion)
        wxGetApp().RunConvertDialog(wxGetApp().GetMainFrame(), {"/music/a.mp3"}, "/out/");
    else
        wxGetApp().RunAnalyzeDialog(wxGetApp().GetMainFrame(), {"/music/a.mp3"});
    return result;
}

}  // namespace

TEST(Language, AnalysisDialogTexts)
{
    // Not const, because labels is read with operator[]. A control that is missing yields an empty
    // string there and so fails as a wrong text.
    Inspection dialog = InspectDialog(false);
    const bool de = German();
    EXPECT_EQ(dialog.caption, de ? "MP3 Dateien analysieren" : "Analyze MP3 Files");
    // The keys must differ within one language only: English uses s, t, a, m and c, German t, p,
    // r, d and s. The repair button has no ampersand and takes no key.
    EXPECT_EQ(dialog.labels[IDC_START], de ? "S&tart" : "&Start Analyzing");
    EXPECT_EQ(dialog.labels[IDC_STOP], de ? "Sto&p" : "S&top Analyzing");
    EXPECT_EQ(dialog.labels[IDC_SAVE_RESULTS], de ? "&Resultate speichern..." : "S&ave Results...");
    EXPECT_EQ(dialog.labels[IDC_MOVE_CORRUPT], de ? "&Defekte Dateien verschieben..." : "&Move Corrupt Files...");
    EXPECT_EQ(dialog.labels[IDC_REPAIR_CORRUPT], de ? "Defekte Dateien reparieren..." : "Repair Corrupt Files...");
    EXPECT_EQ(dialog.labels[IDC_CLOSE], de ? "&Schliessen" : "&Close");
    EXPECT_TRUE(dialog.mnemonicClashes.empty()) << ::testing::PrintToString(dialog.mnemonicClashes);
    EXPECT_TRUE(dialog.cutOff.empty()) << ::testing::PrintToString(dialog.cutOff);
}

TEST(Language, ConversionDialogTexts)
{
    Inspection dialog = InspectDialog(true);
    const bool de = German();
    EXPECT_EQ(dialog.caption, de ? "Konvertieren MP3 > WAV" : "Convert MP3 -> WAV");
    EXPECT_EQ(dialog.labels[IDC_FORMAT_PCM], de ? "WAV nicht komprimiert (1:1)" : "WAV uncompressed (1:1)");
    EXPECT_EQ(dialog.labels[IDC_FORMAT_ADPCM], de ? "WAV komprimiert (1:4)" : "WAV compressed (1:4)");
    EXPECT_EQ(dialog.labels[IDC_TRY_CORRUPT], de ? "Defekte Dateien konvertieren" : "Try to convert corrupt files");
    EXPECT_EQ(dialog.labels[IDC_NORMALIZE], de ? "Normalisieren (Lautstärke anpassen)" : "Normalize");
    EXPECT_EQ(dialog.labels[IDC_START], de ? "S&tart" : "&Start Converting");
    EXPECT_EQ(dialog.labels[IDC_STOP], de ? "Sto&p" : "S&top Converting");
    // The folder given to RunConvertDialog, shown unchanged in both languages.
    EXPECT_EQ(dialog.labels[IDC_DESTINATION], "/out/");
    EXPECT_TRUE(dialog.mnemonicClashes.empty()) << ::testing::PrintToString(dialog.mnemonicClashes);
    EXPECT_TRUE(dialog.cutOff.empty()) << ::testing::PrintToString(dialog.cutOff);
}

// The lookup returns the message itself when there is no translation, which is what the English
// run expects. The ampersand is part of the message, so "&Yes" must be asked for with it.
TEST(Language, ToolkitTextsComeFromItsOwnCatalogue)
{
    // Stock labels of wx's own dialogs and buttons.
    EXPECT_EQ(Utf8(wxGetTranslation("Cancel")), German() ? "Abbrechen" : "Cancel");
    EXPECT_EQ(Utf8(wxGetTranslation("&Yes")), German() ? "&Ja" : "&Yes");
}

TEST(Language, AboutBox)
{
    CAboutDlg about(wxGetApp().GetMainFrame());
    EXPECT_EQ(Utf8(about.GetTitle()), German() ? "Über Peltrix Trackmend" : "About Peltrix Trackmend");
    Inspection inspection;
    std::map<wxChar, std::string> mnemonics;
    about.Show();
    // Lets pending layout and paint events run, so that the widths compared by Inspect are those
    // of the window as shown.
    Settle();
    Inspect(&about, inspection, mnemonics);
    EXPECT_TRUE(inspection.cutOff.empty()) << ::testing::PrintToString(inspection.cutOff);
    Screenshot(&about, "about-box");
    about.Hide();
}

// The desktop's own dialogs (the file and folder choosers) take their texts from the
// toolkit's catalogue, in German also where the German locale is not installed.
TEST(Language, DesktopChoosersSpeakTheLanguage)
{
    // Asks GTK's own message domain directly. gettext returns the message unchanged when it finds
    // no translation, and the underscore is GTK's mark for a mnemonic.
    EXPECT_EQ(std::string(dgettext("gtk30", "_Cancel")), German() ? "_Abbrechen" : "_Cancel");

    // A folder with MP3 names in several cases and a text file: the picture shows which
    // the chooser lists.
    test::TempDir folder;
    for (const char* name : {"Track 4.MP3", "a.mp3", "b.Mp3", "notes.txt"})
        test::writeFile(folder.file(name), std::vector<unsigned char>{'x'});
    wxFileDialog chooser(wxGetApp().GetMainFrame(), WxText(62572), Wx(folder.path()), wxString(), OpenMp3Wildcard(),
                         wxFD_OPEN | wxFD_MULTIPLE);
    // Queued before ShowModal, which blocks: the modal loop runs the handler, and its EndModal is
    // what lets the test go on. The chooser is captured by reference, which holds because it
    // outlives the loop.
    chooser.CallAfter([&chooser] {
        Settle(20);
        ScreenshotScreen("open-dialog");
        chooser.EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(chooser.ShowModal(), wxID_CANCEL);
}
