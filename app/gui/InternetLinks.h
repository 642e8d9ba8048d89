// The addresses behind the Internet menu, read from internet-links.txt in the program's
// data folder: one "NAME<TAB>ADDRESS" per line, '#' starts a comment.
#pragma once

#include <optional>
#include <string>

// The name of a menu command's address ("newsletter", "home", ...); empty for another id.
std::string InternetLinkName(int commandId);
std::optional<std::string> InternetLinkAddress(const std::string& dataFolder, const std::string& name);
