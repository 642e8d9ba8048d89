#include "platform/StringTable.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <utility>

namespace trackmend {
namespace strings_data {
extern const std::string_view kEnglish;
extern const std::string_view kGerman;
}  // namespace strings_data

namespace {

// Table lines: NUMBER TAB TEXT, where TEXT may hold \n, \t and \\ escapes. Lines that
// begin with '#' and empty lines are ignored; of a number given twice the last line counts.
// Making a table only finds where each line's text lies: a text is unescaped when first
// asked for, as a run asks for few of them.
class Table {
public:
    explicit Table(std::string_view data)
    {
        std::vector<std::pair<int, std::string_view>> lines;
        std::size_t pos = 0;
        while (pos < data.size()) {
            std::size_t end = data.find('\n', pos);
            if (end == std::string_view::npos)
                end = data.size();
            std::string_view line = data.substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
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
            lines.emplace_back(id, line.substr(tab + 1));
        }
        // Sorted by number, equal numbers in the order of their lines; the last of them stays.
        std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::size_t count = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (count > 0 && lines[count - 1].first == lines[i].first)
                lines[count - 1] = lines[i];
            else
                lines[count++] = lines[i];
        }
        lines.resize(count);
        ids_.reserve(count);
        raw_.reserve(count);
        for (const auto& [id, raw] : lines) {
            ids_.push_back(id);
            raw_.push_back(raw);
        }
        texts_ = std::make_unique<std::atomic<const std::string*>[]>(count);
    }

    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    ~Table()
    {
        for (std::size_t i = 0; i < ids_.size(); ++i)
            delete texts_[i].load();
    }

    const std::string* find(int id) const
    {
        const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
        if (it == ids_.end() || *it != id)
            return nullptr;
        std::atomic<const std::string*>& slot = texts_[static_cast<std::size_t>(it - ids_.begin())];
        const std::string* text = slot.load(std::memory_order_acquire);
        if (text != nullptr)
            return text;
        // Several threads may unescape the same text at once; the first one stored is kept.
        auto made = std::make_unique<const std::string>(unescape(raw_[static_cast<std::size_t>(it - ids_.begin())]));
        if (slot.compare_exchange_strong(text, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
            return made.release();
        return text;
    }

    const std::vector<int>& ids() const { return ids_; }

private:
    static std::string unescape(std::string_view raw)
    {
        std::string text;
        text.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size();) {
            const std::size_t escape = raw.find('\\', i);
            if (escape == std::string_view::npos || escape + 1 >= raw.size()) {
                text.append(raw.substr(i));
                break;
            }
            text.append(raw.substr(i, escape - i));
            const char next = raw[escape + 1];
            text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
            i = escape + 2;
        }
        return text;
    }

    std::vector<int> ids_;                                    // ascending
    std::vector<std::string_view> raw_;                       // the text of ids_[i] as written
    std::unique_ptr<std::atomic<const std::string*>[]> texts_;   // unescaped, once asked for
};

// Each language's table is made when first asked for: a run needs only one.
const Table& table(Language language)
{
    if (language == Language::German) {
        static const Table german(strings_data::kGerman);
        return german;
    }
    static const Table english(strings_data::kEnglish);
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
    static const std::string empty;
    const std::string* text = table(language).find(id);
    return text == nullptr ? empty : *text;
}

bool hasString(int id, Language language)
{
    const std::vector<int>& ids = table(language).ids();
    return std::binary_search(ids.begin(), ids.end(), id);
}

std::vector<int> stringIds(Language language)
{
    return table(language).ids();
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
