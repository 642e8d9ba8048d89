// Texts of the string table as wx strings, and back.
#pragma once

#include <string>

#include <wx/string.h>

#include "platform/StringTable.h"

inline wxString WxText(int id)
{
    return wxString::FromUTF8(trackmend::loadString(id));
}

inline wxString Wx(const std::string& text)
{
    return wxString::FromUTF8(text);
}

inline std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// "Description|*.ext|" (the string table's filter form) as a wx wildcard.
inline wxString WxWildcard(int id)
{
    wxString filter = WxText(id);
    while (filter.EndsWith("|"))
        filter.RemoveLast();
    return filter;
}
