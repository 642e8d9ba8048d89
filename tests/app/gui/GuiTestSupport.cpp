/*
 * Puts test doubles for prompts, help and job dialogs into the application and takes pictures of
 * what is on the screen. A test stores an action with WhenDialogShown and then opens a dialog; the
 * dialog factory takes the action, points g_window at the new window and queues the action there,
 * so that it runs inside the dialog's own event loop. Prompts take their answers from queues and
 * record what was asked, so no question waits for a user. The stored action and the two global
 * pointers are shared by all dialogs, so the action must be set before its dialog opens, and a
 * nested dialog replaces the pointers.
 */
#include "GuiTestSupport.h"

#include <cstdlib>
#include <fstream>

#include <wx/filename.h>
#include <wx/gdicmn.h>
#include <wx/utils.h>

#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/Text.h"
#include "platform/StringTable.h"

// The GDK calls of a screenshot (the library is GTK's, under wx).
extern "C" {
// Only pointers to these types are passed, so incomplete types are enough. The signatures must
// match GDK's own: C linkage carries no parameter types, and the linker would not notice a
// difference.
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GdkWindow GdkWindow;
typedef struct _GdkDisplay GdkDisplay;
GdkWindow* gdk_get_default_root_window(void);
GdkDisplay* gdk_display_get_default(void);
void gdk_display_sync(GdkDisplay* display);
GdkPixbuf* gdk_pixbuf_get_from_window(GdkWindow* window, int x, int y, int width, int height);
int gdk_pixbuf_get_width(const GdkPixbuf* pixbuf);
int gdk_pixbuf_get_height(const GdkPixbuf* pixbuf);
int gdk_pixbuf_get_rowstride(const GdkPixbuf* pixbuf);
int gdk_pixbuf_get_n_channels(const GdkPixbuf* pixbuf);
unsigned char* gdk_pixbuf_get_pixels(const GdkPixbuf* pixbuf);
void g_object_unref(void* object);
}

namespace trackmend::gui_test {

// Neither pointer owns its object. A dialog opened from another overwrites both, so a test that
// still needs the outer window must copy g_window first.
CJobWnd* g_window = nullptr;
ScriptedRun* g_run = nullptr;

namespace {
// Serves one dialog: the factory that takes it empties it, so a later dialog does not run it
// again.
std::function<void()> g_whenShown;

// Takes the oldest answer off the queue. With nothing left it gives the fallback, which callers
// choose as "cancelled" or "no", so a question the test did not foresee cannot block it.
template <typename T>
T Next(std::deque<T>& queue, T fallback)
{
    if (queue.empty())
        return fallback;
    // Copied before the pop, which destroys the element that front() refers to.
    T value = queue.front();
    queue.pop_front();
    return value;
}
}  // namespace

std::optional<std::vector<std::string>> ScriptedPrompts::ChooseFiles(wxWindow*, const wxString& title,
                                                                     const wxString& wildcard,
                                                                     const std::string& folder, std::string& chosen)
{
    wildcards.push_back(Utf8(wildcard));
    startFolders.push_back(folder);
    titles.push_back(Utf8(title));
    // Set even when the answer is a cancelled dialog or the queue is empty; the return value alone
    // tells whether files were chosen.
    chosen = filesFolder;
    return Next(files, std::optional<std::vector<std::string>>());
}

std::optional<std::string> ScriptedPrompts::ChooseFolder(wxWindow*, const wxString& title, const std::string& folder)
{
    startFolders.push_back(folder);
    titles.push_back(Utf8(title));
    return Next(folders, std::optional<std::string>());
}

// Records the start folder and the preset name; the filter is not recorded here, unlike in
// ChooseFiles.
std::optional<std::string> ScriptedPrompts::ChooseSavePath(wxWindow*, const wxString& defaultName, const wxString&,
                                                           const std::string& folder)
{
    startFolders.push_back(folder);
    defaultNames.push_back(Utf8(defaultName));
    return Next(savePaths, std::optional<std::string>());
}

bool ScriptedPrompts::AskYesNo(wxWindow*, const wxString& text, MessageIcon)
{
    questions.push_back(Utf8(text));
    return Next(yesNo, false);
}

// Returns at once, so a run that ends with a message goes straight on.
void ScriptedPrompts::ShowMessage(wxWindow*, const wxString& text, MessageIcon)
{
    messages.push_back(Utf8(text));
}

// Records the address and reports success; no browser is started.
bool ScriptedPrompts::OpenAddress(const std::string& address)
{
    addresses.push_back(address);
    return true;
}

ScriptedRun::ScriptedRun(CDialogWindow& window, std::vector<std::string> paths_, std::string destination_,
                         int helpContext_)
    : CJobDialog(&window), paths(std::move(paths_)), destination(std::move(destination_)), helpContext(helpContext_)
{
}

// Context 1050 marks a conversion, any other value an analysis. Only a conversion gets its options
// and destination preset.
bool ScriptedRun::OnInitDialog()
{
    m_pWindow->SetInputFiles(paths);
    m_bBusy = m_bStopRequested = m_bCloseRequested = false;
    if (helpContext == 1050) {
        m_pWindow->SetChecked(IDC_FORMAT_PCM, true);
        m_pWindow->SetChecked(IDC_TRY_CORRUPT, true);
        m_pWindow->SetChecked(IDC_NORMALIZE, true);
        m_pWindow->SetDestinationText(destination);
    }
    m_pWindow->SetHelpContext(helpContext);
    return true;
}

// The click is counted even when the path question is cancelled; in that case no file is written.
void ScriptedRun::OnSaveResults()
{
    ++saveClicks;
    if (auto path = m_pWindow->AskSavePath(loadString(61215), loadString(61214)))
        std::ofstream(*path) << "x\n";
}

RunFacts ScriptedRun::Facts() const
{
    RunFacts facts;
    facts.ran = runs > 0;
    facts.conversion = helpContext == 1050;
    facts.files = filesDone;
    facts.attention = badFiles;
    facts.stopped = stopped;
    facts.destination = destination;
    return facts;
}

// Plays a whole run before it returns. Stop and Close only set flags, which are read at the start
// of each file, so the file at hand keeps its two lines. With four files and a Stop during the
// second, the list gets 2 + 2 + 1 lines, the last being the abort line.
void ScriptedRun::OnStart()
{
    ++runs;
    filesDone = badFiles = 0;
    stopped = false;
    // A Stop left from an earlier run would otherwise end this one before its first file.
    m_bStopRequested = false;
    m_bBusy = true;
    m_pWindow->EnableControl(IDC_START, false);
    m_pWindow->ClearResultLines();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        m_pWindow->SetCurrentFile(paths[i]);
        // Read only here: a Stop during the last file finds no further round, so it adds no abort
        // line and leaves `stopped` false.
        if (m_bStopRequested || m_bCloseRequested) {
            m_pWindow->AddResultLine(loadString(61210), kLineRed);
            stopped = true;
            break;
        }
        m_pWindow->Refresh();
        PumpMessages();
        m_pWindow->SetStatusCaption(loadString(61232));
        for (int step = 0; step < 3; ++step) {
            // Called before the step's progress is shown: at step 1 the bar still stands at 0, and
            // afterwards at 50.
            if (onStep)
                onStep(static_cast<int>(i), step);
            SetProgress(step * 50);
        }
        bool bad = paths[i].find("bad") != std::string::npos;
        ++filesDone;
        badFiles += bad ? 1 : 0;
        unsigned long colour = bad ? kLineRed : kLineDefault;
        m_pWindow->AddResultLine(paths[i], colour);
        m_pWindow->AddResultLine(bad ? formatText(61213, std::string()) : formatText(61211, std::string("x")),
                                 colour);
        // Handles clicks queued during this file's steps, so that their flags are set when the
        // next round looks at them.
        PumpMessages();
    }
    m_pWindow->SetCurrentFile(std::string());
    m_pWindow->EnableControl(IDC_START, true);
    SetProgress(0);
    m_pWindow->SetStatusCaption(loadString(62552));
    // Cleared before the dialog ends and the closing message comes, so both happen with the run
    // already over.
    m_bBusy = false;
    // Comes before the message and `atEnd`, so these see a window that has already ended. The run
    // goes on using its members and the window, so both must outlive EndDialog.
    if (m_bCloseRequested)
        m_pWindow->EndDialog();
    m_pWindow->ShowMessage(loadString(61225), MessageIcon::Information);
    if (atEnd)
        atEnd();
}

void WhenDialogShown(std::function<void()> action)
{
    g_whenShown = std::move(action);
}

ScriptedPrompts& UseScriptedPrompts()
{
    auto prompts = std::make_unique<ScriptedPrompts>();
    // Taken before the pointer is moved away. The object itself stays where it is, so the
    // reference holds for as long as the application keeps these prompts.
    ScriptedPrompts& ref = *prompts;
    wxGetApp().SetPrompts(std::move(prompts));
    return ref;
}

RecordingHelp& UseRecordingHelp()
{
    auto help = std::make_unique<RecordingHelp>();
    RecordingHelp& ref = *help;
    wxGetApp().SetHelpViewer(std::move(help));
    return ref;
}

// Both dialogs share one maker and differ in context and destination: 1040 with an empty
// destination for the analysis, 1050 with the chosen folder for the conversion.
void UseScriptedRuns()
{
    auto make = [](CDialogWindow& window, const std::vector<std::string>& paths, const std::string& destination,
                   int context) -> std::unique_ptr<CJobDialog> {
        auto run = std::make_unique<ScriptedRun>(window, paths, destination, context);
        g_window = dynamic_cast<CJobWnd*>(&window);
        g_run = run.get();
        if (g_whenShown) {
            auto action = std::move(g_whenShown);
            // A moved-from std::function has no specified content, so it is emptied explicitly;
            // otherwise the next dialog might run the action again.
            g_whenShown = nullptr;
            // The window is not on the screen yet while its run logic is being made. Queued, the
            // action waits for the dialog's event loop. It is captured by value because the local
            // is gone by then.
            g_window->CallAfter([action] {
                Settle();
                action();
            });
        }
        return run;
    };
    wxGetApp().SetAnalyzeDialog([make](CDialogWindow& window, const std::vector<std::string>& paths) {
        return make(window, paths, std::string(), 1040);
    });
    wxGetApp().SetConvertDialog(
        [make](CDialogWindow& window, const std::vector<std::string>& paths, const std::string& destination) {
            return make(window, paths, destination, 1050);
        });
}

namespace {
// Does for the program's own run logic what the scripted maker does, but leaves g_run null, so
// tests using it must keep to g_window.
void RunWhenShown(CDialogWindow& window)
{
    g_window = dynamic_cast<CJobWnd*>(&window);
    g_run = nullptr;
    if (g_whenShown) {
        auto action = std::move(g_whenShown);
        g_whenShown = nullptr;
        g_window->CallAfter([action] {
            Settle();
            action();
        });
    }
}
}  // namespace

void UseProgramRuns()
{
    wxGetApp().SetAnalyzeDialog([](CDialogWindow& window, const std::vector<std::string>& paths) {
        // Before the run logic is made, so that g_window already points to this window if that
        // logic needs events.
        RunWhenShown(window);
        return MakeAnalyzeDialog(window, paths);
    });
    wxGetApp().SetConvertDialog(
        [](CDialogWindow& window, const std::vector<std::string>& paths, const std::string& destination) {
            RunWhenShown(window);
            return MakeConvertDialog(window, paths, destination);
        });
}

// Alternates event handling with short sleeps, since drawing also needs answers from the display.
// The default 8 rounds sleep for at least 8 * 15 = 120 ms.
void Settle(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        // With true, a call made while a yield is already going on returns quietly instead of
        // raising an assertion.
        wxTheApp->Yield(true);
        wxMilliSleep(15);
    }
}

namespace {
// Declared early because Grab and ScreenshotScreen use it ahead of its definition.
wxImage GrabScreenRect(const wxRect& rect);
}

// Repaints first, then reads the window's rectangle from the screen. Whatever covers the window is
// in the picture too.
wxImage Grab(wxWindow* window)
{
    window->Refresh();
    window->Update();
    Settle();
    return GrabScreenRect(window->GetScreenRect());
}

// Does nothing unless the folder variable is set and not empty. The file name gets the language,
// so "open" becomes "open-en.png" or "open-de.png".
void ScreenshotScreen(const std::string& name)
{
    const char* folder = std::getenv("TRACKMEND_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0')
        return;
    Settle();
    int width = 0, height = 0;
    wxDisplaySize(&width, &height);
    // Creates missing parent folders too, and accepts a folder that already exists.
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    GrabScreenRect(wxRect(0, 0, width, height))
        .SaveFile(Wx(std::string(folder) + "/" + name + (German() ? "-de" : "-en") + ".png"), wxBITMAP_TYPE_PNG);
}

namespace {
// Copies a rectangle of the root window, in screen coordinates, into an image. If GDK gives no
// pixels, the result is an invalid wxImage.
wxImage GrabScreenRect(const wxRect& rect)
{
    // Waits until the display server has handled the requests sent so far; without it the copy
    // could show the state before the last drawing.
    gdk_display_sync(gdk_display_get_default());
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x, rect.y, rect.width,
                                                   rect.height);
    if (pixbuf == nullptr)
        return wxImage();
    int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    const unsigned char* pixels = gdk_pixbuf_get_pixels(pixbuf);
    wxImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows may be padded, so the row start comes from the stride and not from width *
            // channels. A fourth channel, if there is one, is stepped over and dropped.
            const unsigned char* p = pixels + y * stride + x * channels;
            image.SetRGB(x, y, p[0], p[1], p[2]);
        }
    // The caller owns the pixbuf GDK returned; `pixels` points into it and must not be used after
    // this.
    g_object_unref(pixbuf);
    return image;
}
}  // namespace

// The variable is checked before Grab, so a normal test run does not spend time on settling.
void Screenshot(wxWindow* window, const std::string& name)
{
    const char* folder = std::getenv("TRACKMEND_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0')
        return;
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    wxImage image = Grab(window);
    image.SaveFile(Wx(std::string(folder) + "/" + name + (German() ? "-de" : "-en") + ".png"), wxBITMAP_TYPE_PNG);
}

bool German()
{
    return currentLanguage() == Language::German;
}

}  // namespace trackmend::gui_test
