/*
 * Serves texts by number from tables embedded in the program, parsed on first use and kept until
 * the process ends. A lookup without a language goes through the atomic current-language slot,
 * which starts from the environment and can be overwritten later. Placeholders are filled in a
 * separate step, after the text has been found.
 */
#include "platform/StringTable.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <map>

namespace trackmend {
namespace strings_data {
extern const std::string_view kEnglish;
extern const std::string_view kGerman;
}  // namespace strings_data

namespace {

// Table lines: NUMBER TAB TEXT, where TEXT may hold \n, \t and \\ escapes. Lines that
// begin with '#' and empty lines are ignored.
std::map<int, std::string> parseTable(std::string_view data)
{
    std::map<int, std::string> table;
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string_view::npos)
            end = data.size();
        std::string_view line = data.substr(pos, end - pos);
        // For a last line without a newline this lands past the end of the data, which ends the
        // loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Tested after the carriage return is cut, so an empty line with a Windows ending is
        // skipped too.
        if (line.empty() || line.front() == '#')
            continue;
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            continue;
        const std::string_view number = line.substr(0, tab);
        int id = 0;
        // Plain digits as the tables hold them; anything else is read as atoi reads it.
        if (auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), id);
            error != std::errc() || end != number.data() + number.size())
            id = std::atoi(std::string(number).c_str());
        std::string text;
        std::string_view raw = line.substr(tab + 1);
        text.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size();) {
            const std::size_t escape = raw.find('\\', i);
            // With no backslash left, or only one as the very last character, the rest is copied
            // as it stands.
            if (escape == std::string_view::npos || escape + 1 >= raw.size()) {
                text.append(raw.substr(i));
                break;
            }
            text.append(raw.substr(i, escape - i));
            const char next = raw[escape + 1];
            // A character other than n or t stands for itself, which is how a doubled backslash
            // becomes a single one.
            text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
            i = escape + 2;
        }
        // When a number occurs twice, the later line wins.
        table[id] = std::move(text);
    }
    return table;
}

// Each language's table is made when first asked for: a run needs only one.
const std::map<int, std::string>& table(Language language)
{
    if (language == Language::German) {
        static const std::map<int, std::string> german = parseTable(strings_data::kGerman);
        return german;
    }
    static const std::map<int, std::string> english = parseTable(strings_data::kEnglish);
    return english;
}

std::atomic<int>& languageSlot()
{
    // Made on the first call, so the environment is read once; later changes to its variables have
    // no effect on the current language.
    static std::atomic<int> slot{static_cast<int>(languageFromEnvironment())};
    return slot;
}

}  // namespace

Language languageFromEnvironment()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable is passed over, but the first non-empty one decides: LC_ALL empty with
        // LANG=de_DE gives German, while LC_ALL=C with LANG=de_DE gives English.
        if (value != nullptr && *value != '\0')
            return std::string_view(value).starts_with("de") ? Language::German : Language::English;
    }
    return Language::English;
}

std::optional<Language> parseLanguage(std::string_view code)
{
    if (code == "en")
        return Language::English;
    if (code == "de")
        return Language::German;
    return std::nullopt;
}

Language currentLanguage()
{
    return static_cast<Language>(languageSlot().load());
}

void setCurrentLanguage(Language language)
{
    languageSlot().store(static_cast<int>(language));
}

const std::string& loadString(int id)
{
    return loadString(id, currentLanguage());
}

const std::string& loadString(int id, Language language)
{
    // The result is a reference, so a missing number needs a string that outlives the call. Table
    // entries qualify as well, since the tables are never changed once made.
    static const std::string empty;
    const auto& t = table(language);
    auto it = t.find(id);
    return it == t.end() ? empty : it->second;
}

bool hasString(int id, Language language)
{
    return table(language).count(id) != 0;
}

std::vector<int> stringIds(Language language)
{
    std::vector<int> ids;
    // The map is ordered, so the numbers come out ascending.
    for (const auto& [id, text] : table(language))
        ids.push_back(id);
    return ids;
}

// One pass over the format: arguments are appended without being scanned, so a "%s" inside an
// argument stays as text. Arguments beyond the last placeholder are ignored.
std::string formatString(std::string_view format, const std::vector<std::string>& args)
{
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's') {
                // A placeholder without an argument becomes nothing: "%s of %s" with only "3"
                // gives "3 of ".
                if (next < args.size())
                    out += args[next];
                ++next;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        // Also reached by a percent sign that ends the format or precedes another character, so
        // "100%" and "%d" pass unchanged.
        out += format[i];
    }
    return out;
}

}  // namespace trackmend
