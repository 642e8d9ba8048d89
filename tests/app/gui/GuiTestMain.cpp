// Starts the desktop program's application object without its message loop and runs the
// tests inside it; starts itself again under xvfb-run when there is no display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>

#include "TestSupport.h"
#include "app/gui/CJobWnd.h"
#include "app/gui/CPeltrixSonavetApp.h"
#include "app/gui/Language.h"

wxIMPLEMENT_APP_NO_MAIN(CPeltrixSonavetApp);

namespace {

bool HaveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    if (!HaveDisplay()) {
        if (std::getenv("TRACKMEND_UNDER_XVFB") == nullptr && trackmend::test::haveProgram("xvfb-run")) {
            setenv("TRACKMEND_UNDER_XVFB", "1", 1);
            std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                       const_cast<char*>("-s"), const_cast<char*>("-screen 0 1280x1024x24")};
            for (int i = 0; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            execvp("xvfb-run", args.data());
        }
        std::fprintf(stderr, "no display and no xvfb-run: the desktop program's tests are skipped\n");
        return 0;
    }

    ::testing::InitGoogleTest(&argc, argv);
    // Settings of our own, never the user's.
    trackmend::test::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

    PrepareLanguage();
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the application did not start\n");
        return 1;
    }
    wxImage::AddHandler(new wxPNGHandler);
    // A log message must never wait for a click.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxGetApp().SetDataFolder(TRACKMEND_BUILD_DIR);
    // The tests act at exact points of a run (a Stop during the third file): the window
    // lets events through whenever the run asks. The window's own pace is tested apart.
    CJobWnd::SetDrawingInterval(std::chrono::milliseconds(0));
    int status = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
