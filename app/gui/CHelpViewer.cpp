/*
 * Finds the HTML page for a context number and hands it to the desktop's browser. ShowContext asks
 * for the folder, lets HelpPagePath choose a page and passes its URL to LaunchBrowser; a failure
 * at either step ends in one message through m_tell.
 */
#include "app/gui/CHelpViewer.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "app/gui/Text.h"
#include "platform/StringTable.h"

std::string HelpPagePath(const std::string& helpFolder, int context)
{
    const char* language = trackmend::currentLanguage() == trackmend::Language::German ? "de" : "en";
    // In German, context 130 is looked for as de/130.html and then en/130.html. In any other
    // language both tries name the English page.
    for (const char* lang : {language, "en"}) {
        std::string path = helpFolder + "/" + lang + "/" + std::to_string(context) + ".html";
        if (wxFileName::FileExists(Wx(path)))
            return path;
    }
    return std::string();
}

bool LaunchBrowser(const std::string& address)
{
    // Holds back log messages until it goes out of scope, so it has to be a named local that lives
    // through the launch.
    wxLogNull quiet;
    return wxLaunchDefaultBrowser(Wx(address));
}

namespace {

// The pages are plain HTML: the user's browser shows them, beside the program and
// whatever dialog is open, so that a run goes on while the help is read.
class CBrowserHelpViewer : public CHelpViewer {
public:
    CBrowserHelpViewer(std::function<std::string()> folder, std::function<void(const std::string&)> tell)
        : m_folder(std::move(folder)), m_tell(std::move(tell))
    {
    }

    void ShowContext(int context) override
    {
        std::string folder = m_folder();
        std::string page = HelpPagePath(folder, context);
        if (page.empty()) {
            // Neither language had the page, so the message names the path without a language
            // folder.
            std::string missing = folder + "/" + std::to_string(context) + ".html";
            m_tell(trackmend::formatText(62571, missing));
            return;
        }
        // A file name may hold spaces or other characters that a URL must escape. The failure
        // message below uses the plain path instead.
        wxString address = wxFileName::FileNameToURL(wxFileName(Wx(page)));
        if (!LaunchBrowser(Utf8(address)))
            m_tell(trackmend::formatText(63311, page));
    }

private:
    std::function<std::string()> m_folder;
    std::function<void(const std::string&)> m_tell;
};

}  // namespace

std::unique_ptr<CHelpViewer> MakeBrowserHelpViewer(std::function<std::string()> helpFolder,
                                                   std::function<void(const std::string&)> tell)
{
    return std::make_unique<CBrowserHelpViewer>(std::move(helpFolder), std::move(tell));
}
