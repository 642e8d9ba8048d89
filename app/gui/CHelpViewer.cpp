#include "app/gui/CHelpViewer.h"

#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "app/gui/Text.h"
#include "platform/StringTable.h"

std::string HelpPagePath(const std::string& helpFolder, int context)
{
    const char* language = trackmend::currentLanguage() == trackmend::Language::German ? "de" : "en";
    for (const char* lang : {language, "en"}) {
        std::string path = helpFolder + "/" + lang + "/" + std::to_string(context) + ".html";
        if (wxFileName::FileExists(Wx(path)))
            return path;
    }
    return std::string();
}

namespace {

// The pages are plain HTML: the user's browser shows them, beside the program and
// whatever dialog is open, so that a run goes on while the help is read.
class CBrowserHelpViewer : public CHelpViewer {
public:
    explicit CBrowserHelpViewer(std::function<std::string()> folder) : m_folder(std::move(folder)) {}

    void ShowContext(int context) override
    {
        std::string folder = m_folder();
        std::string page = HelpPagePath(folder, context);
        if (page.empty()) {
            std::string missing = folder + "/" + std::to_string(context) + ".html";
            wxMessageBox(Wx(trackmend::formatText(62571, missing)), WxText(61218), wxOK | wxICON_WARNING);
            return;
        }
        wxString address = wxFileName::FileNameToURL(wxFileName(Wx(page)));
        if (!wxLaunchDefaultBrowser(address))
            wxMessageBox(Wx(trackmend::formatText(62535, Utf8(address))), WxText(61218), wxOK | wxICON_WARNING);
    }

private:
    std::function<std::string()> m_folder;
};

}  // namespace

std::unique_ptr<CHelpViewer> MakeBrowserHelpViewer(std::function<std::string()> helpFolder)
{
    return std::make_unique<CBrowserHelpViewer>(helpFolder);
}
