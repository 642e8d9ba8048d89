// User-visible texts by number, in English and German (resources/strings/*.tsv).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trackmend {

enum class Language { English, German };

// "de..." in the first non-empty of LC_ALL, LC_MESSAGES, LANG means German;
// anything else, or nothing, English.
Language languageFromEnvironment();
// "en" / "de"; nullopt for anything else.
std::optional<Language> parseLanguage(std::string_view code);

// The language used by loadString(); starts as languageFromEnvironment().
Language currentLanguage();
void setCurrentLanguage(Language language);

// The text with that number in the current language (or the one given); an empty text
// for a number that is not in the table.
const std::string& loadString(int id);
const std::string& loadString(int id, Language language);
bool hasString(int id, Language language);
std::vector<int> stringIds(Language language);

// Replaces each "%s" of `format` with the next argument, in order; "%%" is a percent sign.
std::string formatString(std::string_view format, const std::vector<std::string>& args);

template <typename... Args>
std::string formatText(int id, const Args&... args)
{
    return formatString(loadString(id), {std::string(args)...});
}

}  // namespace trackmend
