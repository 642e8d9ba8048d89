/*
 * Asks the user through wxWidgets' modal dialogs and hands the answers back as UTF-8 strings, with
 * nullopt for a cancelled chooser. The choosers share one rule for the folder they start in, and
 * the message boxes share one caption and one mapping from icon to style. The wildcard functions
 * open nothing: they only build filter text in the form that the file choosers take.
 */
#include "app/gui/CPrompts.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/arrstr.h>
#include <wx/utils.h>

#include "app/gui/CHelpViewer.h"
#include "app/gui/Text.h"

namespace {

// An empty folder, or one that no longer exists, gives way to the current directory, so a stale
// remembered path never reaches a dialog.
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
    // Needed for a value outside the listed cases, which an enum variable can hold; it then counts
    // as information.
    return wxICON_INFORMATION;
}

wxString AnyCaseWildcard(const wxString& wildcard)
{
    // The '\0' turns off wxSplit's escape character, so a backslash in the filter stays an
    // ordinary character. The wxJoin calls pass the same, or the text would not come back as it
    // went in.
    wxArrayString parts = wxSplit(wildcard, '|', '\0');
    // Descriptions sit at even indexes and their patterns at odd ones, hence the start at 1 and
    // the step of 2.
    for (size_t i = 1; i < parts.size(); i += 2) {
        wxArrayString variants;
        for (const wxString& pattern : wxSplit(parts[i], ';', '\0')) {
            // Every spelling of the letters after the last dot; up to 2^4 of them.
            int dot = pattern.Find('.', true);
            wxString head = dot == wxNOT_FOUND ? wxString() : pattern.Left(dot + 1);
            wxString tail = dot == wxNOT_FOUND ? pattern : pattern.Mid(dot + 1);
            std::vector<size_t> letters;
            for (size_t k = 0; k < tail.size(); ++k)
                if (wxIsalpha(tail[k]))
                    letters.push_back(k);
            // Kept as written: a pattern without a dot, one with no letters after it ("*.*"), and
            // one with more than four, since each letter doubles the count and five would already
            // give 32 spellings.
            if (dot == wxNOT_FOUND || letters.empty() || letters.size() > 4) {
                variants.Add(pattern);
                continue;
            }
            // Each bit of the mask stands for one letter, set for upper case, with the first
            // letter on the highest bit. For "mp3" the letters are at 0 and 1, so masks 0 to 3
            // give mp3, mP3, Mp3 and MP3; the digit is not touched.
            for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
                wxString spelling = tail.Lower();
                for (size_t k = 0; k < letters.size(); ++k)
                    if (mask & (1u << (letters.size() - 1 - k)))
                        spelling[letters[k]] = wxToupper(spelling[letters[k]]);
                // Index compares case-sensitively, so only exact repeats are dropped, as when the
                // filter already lists both "*.mp3" and "*.MP3".
                if (variants.Index(head + spelling) == wxNOT_FOUND)
                    variants.Add(head + spelling);
            }
        }
        parts[i] = wxJoin(variants, ';', '\0');
    }
    return wxJoin(parts, '|', '\0');
}

wxString OpenMp3Wildcard()
{
    return AnyCaseWildcard(WxWildcard(61209) + "|" + WxWildcard(63306));
}

std::optional<std::vector<std::string>> CPrompts::ChooseFiles(wxWindow* parent, const wxString& title,
                                                              const wxString& wildcard, const std::string& folder,
                                                              std::string& folderChosen)
{
    wxFileDialog dialog(parent, title, StartFolder(folder), wxString(), wildcard,
                        wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
    // Cancel returns before folderChosen is written, so the caller's value stays as it was.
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
    // With the overwrite prompt the dialog itself asks about an existing file, so a returned path
    // may name a file the user agreed to replace.
    wxFileDialog dialog(parent, wxFileSelectorPromptStr, StartFolder(folder), defaultName, wildcard,
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return Utf8(dialog.GetPath());
}

bool CPrompts::AskYesNo(wxWindow* parent, const wxString& text, MessageIcon icon)
{
    wxMessageDialog dialog(parent, text, Caption(), wxYES_NO | MessageIconStyle(icon));
    // Only an explicit Yes counts; every other way of closing the box reads as No.
    return dialog.ShowModal() == wxID_YES;
}

void CPrompts::ShowMessage(wxWindow* parent, const wxString& text, MessageIcon icon)
{
    wxMessageDialog dialog(parent, text, Caption(), wxOK | MessageIconStyle(icon));
    dialog.ShowModal();
}

bool CPrompts::OpenAddress(const std::string& address)
{
    return LaunchBrowser(address);
}
