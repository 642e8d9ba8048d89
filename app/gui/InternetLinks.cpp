/*
 * Maps a menu command to a short name and looks that name up in a text file to get its address.
 * The file is read anew at each lookup, so an edit takes effect without a restart.
 */
#include "app/gui/InternetLinks.h"

#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "app/gui/Ids.h"
#include "app/gui/Text.h"

std::string InternetLinkName(int commandId)
{
    switch (commandId) {
    case ID_INTERNET_NEWSLETTER:
        return "newsletter";
    case ID_INTERNET_HOME_PAGE:
        return "home";
    case ID_INTERNET_PRODUCTS:
        return "products";
    case ID_INTERNET_SUPPORT:
        return "support";
    case ID_INTERNET_UPDATE:
        return "update";
    case ID_INTERNET_RECOMMEND:
        return "recommend";
    case ID_INTERNET_OFFERS:
        return "offers";
    default:
        return std::string();
    }
}

std::optional<std::string> InternetLinkAddress(const std::string& dataFolder, const std::string& name)
{
    // A missing or unreadable file is the caller's message, not a log window.
    wxLogNull quiet;
    wxFFile file(Wx(dataFolder + "/internet-links.txt"), "r");
    wxString content;
    if (!file.IsOpened() || !file.ReadAll(&content, wxConvUTF8))
        return std::nullopt;
    // With only whitespace as delimiters the tokenizer skips empty tokens, so CR LF line ends
    // yield no extra lines.
    wxStringTokenizer lines(content, "\r\n");
    while (lines.HasMoreTokens()) {
        wxString line = lines.GetNextToken().Trim(false);
        if (line.empty() || line.StartsWith("#"))
            continue;
        wxString key = line.BeforeFirst('\t').Trim();
        wxString address = line.AfterFirst('\t').Trim().Trim(false);
        // The first line with this name and an address wins. A line without a tab has an empty
        // address and is passed over, so a later line can still match.
        if (Utf8(key) == name && !address.empty())
            return Utf8(address);
    }
    return std::nullopt;
}
