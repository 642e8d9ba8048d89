#include "app/gui/CPrompts.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "app/gui/Text.h"

namespace {

wxString StartFolder(const std::string& folder)
{
    wxString path = Wx(folder);
    return !path.empty() && wxFileName::DirExists(path) ? path : wxGetCwd();
}

wxString Caption()
{
    return WxText(61218);
}

}  // namespace

long MessageIconStyle(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return wxICON_INFORMATION;
    case MessageIcon::Warning:
        return wxICON_WARNING;
    case MessageIcon::Stop:
        return wxICON_ERROR;
    case MessageIcon::Question:
        return wxICON_QUESTION;
    }
    return wxICON_INFORMATION;
}

std::optional<std::vector<std::string>> CPrompts::ChooseFiles(wxWindow* parent, const wxString& title,
                                                              const wxString& wildcard, const std::string& folder,
                                                              std::string& folderChosen)
{
    wxFileDialog dialog(parent, title, StartFolder(folder), wxString(), wildcard,
                        wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    wxArrayString paths;
    dialog.GetPaths(paths);
    std::vector<std::string> result;
    for (const wxString& path : paths)
        result.push_back(Utf8(path));
    folderChosen = Utf8(dialog.GetDirectory());
    return result;
}

std::optional<std::string> CPrompts::ChooseFolder(wxWindow* parent, const wxString& title, const std::string& folder)
{
    wxDirDialog dialog(parent, title, StartFolder(folder), wxDD_DEFAULT_STYLE);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return Utf8(dialog.GetPath());
}

std::optional<std::string> CPrompts::ChooseSavePath(wxWindow* parent, const wxString& defaultName,
                                                    const wxString& wildcard, const std::string& folder)
{
    wxFileDialog dialog(parent, wxFileSelectorPromptStr, StartFolder(folder), defaultName, wildcard,
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return Utf8(dialog.GetPath());
}

bool CPrompts::AskYesNo(wxWindow* parent, const wxString& text, MessageIcon icon)
{
    wxMessageDialog dialog(parent, text, Caption(), wxYES_NO | MessageIconStyle(icon));
    return dialog.ShowModal() == wxID_YES;
}

void CPrompts::ShowMessage(wxWindow* parent, const wxString& text, MessageIcon icon)
{
    wxMessageDialog dialog(parent, text, Caption(), wxOK | MessageIconStyle(icon));
    dialog.ShowModal();
}

bool CPrompts::OpenAddress(const std::string& address)
{
    return wxLaunchDefaultBrowser(Wx(address));
}
