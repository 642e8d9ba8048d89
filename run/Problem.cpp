/*
 * Turns a Problem into what a reader sees: a fixed kind name and severity from a table, a sentence
 * in the language in use, and a details line that places the sentence by time, byte and frame.
 * problemDetailLine gets the sentence from problemText and hands it to placedDetailLine, which
 * fills the language's pattern through expandGroup. Texts come from the string table by number, so
 * the placeholders there and the arguments passed here have to be changed together. Nothing is
 * kept between calls.
 */
#include "run/Problem.h"

#include <cstdio>

#include "platform/StringTable.h"

namespace trackmend {

namespace {

struct KindRow {
    const char* name;
    Severity severity;
};

// Indexed by the enum's value, so the rows must stand in the order of ProblemKind. A kind inserted
// there without its row at the same position here would give the kinds after it the wrong name and
// severity.
constexpr KindRow kKinds[] = {
    {"leading-junk", Severity::Note},
    {"lost-sync", Severity::Damage},
    {"truncated", Severity::Damage},
    {"trailing-junk", Severity::Note},
    {"format-change", Severity::Damage},
    {"crc-mismatch", Severity::Damage},
    {"bad-frame", Severity::Damage},
    {"missing-main-data", Severity::Damage},
    {"vbr-header-mismatch", Severity::Note},
    {"lame-tag-crc-mismatch", Severity::Note},
    {"music-crc-mismatch", Severity::Note},
    {"tag-problem", Severity::Note},
    {"more-problems", Severity::Note},
};

// Text numbers by kind, and by detail where the detail chooses the text.
int textIdOf(const Problem& problem)
{
    // The detail is asked first, and None alone goes on to the kind. VbrBytes gives 62916, while a
    // VbrHeaderMismatch without detail gets 62915, the text of the frame count.
    switch (problem.detail) {
    case ProblemDetail::SideInfo: return 62907;
    case ProblemDetail::ScaleFactors: return 62908;
    case ProblemDetail::Huffman: return 62909;
    case ProblemDetail::MainDataOverrun: return 62910;
    case ProblemDetail::Allocation: return 62911;
    case ProblemDetail::ScaleFactorIndex: return 62912;
    case ProblemDetail::SampleCode: return 62913;
    case ProblemDetail::Id3v2PastEnd: return 62919;
    case ProblemDetail::SecondId3v2: return 62920;
    case ProblemDetail::Id3v2InStream: return 62921;
    case ProblemDetail::ApeInStream: return 62922;
    case ProblemDetail::Id3v1InStream: return 62923;
    case ProblemDetail::VbrFrames: return 62915;
    case ProblemDetail::VbrBytes: return 62916;
    case ProblemDetail::None: break;
    }
    // A kind without detail may borrow a detail's text: BadFrame shares 62909 with Huffman,
    // TagProblem shares 62921 with Id3v2InStream.
    switch (problem.kind) {
    case ProblemKind::LeadingJunk: return 62901;
    case ProblemKind::LostSync: return 62902;
    case ProblemKind::Truncated: return 62903;
    case ProblemKind::TrailingJunk: return 62904;
    case ProblemKind::FormatChange: return 62905;
    case ProblemKind::CrcMismatch: return 62906;
    case ProblemKind::BadFrame: return 62909;
    case ProblemKind::MissingMainData: return 62914;
    case ProblemKind::VbrHeaderMismatch: return 62915;
    case ProblemKind::LameTagCrcMismatch: return 62917;
    case ProblemKind::MusicCrcMismatch: return 62918;
    case ProblemKind::TagProblem: return 62921;
    case ProblemKind::MoreProblems: return 62924;
    }
    return 62909;
}

std::string number(std::int64_t value) { return std::to_string(value); }

// Replaces "{name}" by its value; a "[...]" group is left out when a placeholder inside it
// has no value (groups may nest).
struct Part {
    const char* name;
    const std::string* value;   // null: the part is null
};

// Expands from `at` to the matching ']' or the pattern's end. `at` is shared with the inner calls:
// each leaves it just behind its own ']', where the outer level reads on. The text is returned
// even when `missing` is set; leaving it out is up to the caller. With "[at {time}[ (byte
// {byte})]]: {text}" and no byte, the inner group goes and "at 00:01.000: TEXT" remains.
std::string expandGroup(std::string_view pattern, std::size_t& at, const Part* parts, std::size_t count, bool& missing)
{
    // A group of groups only is left out when none of them is kept.
    bool anyPart = false;
    bool anyGroup = false;
    bool anyGroupKept = false;
    std::string out;
    while (at < pattern.size()) {
        const char c = pattern[at];
        // Brackets in a pattern must balance: a ']' at the outermost level ends the expansion
        // there, and what follows it is not put out.
        if (c == ']') {
            ++at;
            // In "[at [{time}][{byte}]]" with both values null, no inner group is kept, so the
            // word "at" goes with them. A placeholder directly in the group turns this rule off;
            // then its own value decides.
            if (anyGroup && !anyPart && !anyGroupKept)
                missing = true;
            return out;
        }
        if (c == '[') {
            ++at;
            bool innerMissing = false;
            std::string inner = expandGroup(pattern, at, parts, count, innerMissing);
            anyGroup = true;
            if (!innerMissing) {
                out += inner;
                anyGroupKept = true;
            }
            continue;
        }
        if (c == '{') {
            const std::size_t close = pattern.find('}', at);
            // A '{' that is never closed falls through and is copied like any other character.
            if (close != std::string_view::npos) {
                const std::string_view name = pattern.substr(at + 1, close - at - 1);
                at = close + 1;
                anyPart = true;
                // Values go straight to the output and are not scanned again, so brackets or
                // braces inside a problem's text stay as they are. A name that matches no part
                // adds nothing and does not mark the group as missing.
                for (std::size_t i = 0; i < count; ++i)
                    if (name == parts[i].name) {
                        if (parts[i].value == nullptr)
                            missing = true;
                        else
                            out += *parts[i].value;
                    }
                continue;
            }
        }
        out += c;
        ++at;
    }
    return out;
}

}  // namespace

const char* problemKindName(ProblemKind kind) { return kKinds[static_cast<int>(kind)].name; }

Severity severityOf(ProblemKind kind) { return kKinds[static_cast<int>(kind)].severity; }

const char* severityName(Severity severity) { return severity == Severity::Damage ? "damage" : "note"; }

std::string problemText(const Problem& problem)
{
    // The detail may choose the number, but the kind alone chooses the arguments below. The texts
    // a kind can get must therefore take the same arguments: 62919 to 62923 are each given the
    // byte count when the kind is TagProblem.
    const int id = textIdOf(problem);
    std::string text;
    switch (problem.kind) {
    case ProblemKind::LeadingJunk:
    case ProblemKind::LostSync:
    case ProblemKind::TrailingJunk:
        // These kinds need `bytes` set, since an unknown length would be printed as -1.
        text = formatText(id, number(problem.bytes));
        break;
    case ProblemKind::Truncated:
        text = formatText(id, number(problem.bytes), number(problem.first));
        break;
    case ProblemKind::MissingMainData:
        text = formatText(id, number(problem.first));
        break;
    case ProblemKind::VbrHeaderMismatch:
        text = formatText(id, number(problem.first), number(problem.second));
        break;
    case ProblemKind::MoreProblems:
        text = formatText(id, number(problem.first));
        break;
    case ProblemKind::TagProblem:
        text = formatText(id, number(problem.bytes));
        break;
    default:
        text = loadString(id);
        break;
    }
    // For a span of several frames the finished sentence becomes the first argument of a wrapping
    // text, with the frame count as the second.
    if (problem.frames > 1)
        text = formatText(62925, text, number(problem.frames));
    return text;
}

std::string formatStreamTime(std::int64_t milliseconds)
{
    // Keeps the remainders below from turning negative.
    if (milliseconds < 0)
        milliseconds = 0;
    // 3723045 ms gives 45 ms, 3 s, 2 min and 1 h, printed as "1:02:03.045"; 62000 ms has no hour
    // and gives "01:02.000".
    const std::int64_t ms = milliseconds % 1000;
    const std::int64_t seconds = milliseconds / 1000 % 60;
    const std::int64_t minutes = milliseconds / 60000 % 60;
    const std::int64_t hours = milliseconds / 3600000;
    // Large enough for any input: the greatest 64-bit value has 13 digits of hours, which makes 23
    // characters and the terminator.
    char buffer[48];
    if (hours > 0)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds), static_cast<long long>(ms));
    else
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld.%03lld", static_cast<long long>(minutes),
                      static_cast<long long>(seconds), static_cast<long long>(ms));
    return buffer;
}

std::string placedDetailLine(std::int64_t timeMs, std::int64_t byte, std::int64_t frame, const std::string& text)
{
    // Part holds pointers, so these strings must live until the pattern is expanded. A negative
    // place becomes a null pointer rather than an empty string, because only null drops the group
    // around it.
    const std::string time = timeMs >= 0 ? formatStreamTime(timeMs) : std::string();
    const std::string byteText = byte >= 0 ? number(byte) : std::string();
    const std::string frameText = frame >= 0 ? number(frame) : std::string();
    const Part parts[] = {
        {"time", timeMs >= 0 ? &time : nullptr},
        {"byte", byte >= 0 ? &byteText : nullptr},
        {"frame", frame >= 0 ? &frameText : nullptr},
        {"text", &text},
    };
    const std::string& pattern = loadString(62900);
    std::size_t at = 0;
    // Needed for the call but not read afterwards: the outermost level is no group, so the line is
    // put out whatever is unknown.
    bool missing = false;
    return std::string(16, ' ') + expandGroup(pattern, at, parts, std::size(parts), missing);
}

std::string problemDetailLine(const Problem& problem)
{
    return placedDetailLine(problem.timeMs, problem.byte, problem.frame, problemText(problem));
}

}  // namespace trackmend
