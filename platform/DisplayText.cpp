/*
 * Walks UTF-8 text character by character to make it displayable, to check it or to find where it
 * can be cut. Display and check share one decoder, so they agree on what a character is: on its 0
 * result the first puts in a mark, the second stops. The cut search decodes nothing and looks only
 * at continuation bits, so it needs valid text.
 */
#include "platform/DisplayText.h"

namespace trackmend {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of the valid UTF-8 character at `at`, or 0 when none starts there.
std::size_t characterLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    char32_t value;
    // C0 and C1 could only start overlong forms; leaving them out spares two-byte characters the
    // overlong test below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    return length;
}

bool isControl(std::string_view text, std::size_t at, std::size_t length)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1)
        return lead < 0x20 || lead == 0x7F;
    // U+0080-U+009F are C2 80 - C2 9F.
    return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

}  // namespace

std::string displayText(std::string_view text)
{
    std::string shown;
    // Only a first guess: one replaced byte becomes three, so the string may still grow.
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Printable ASCII, most of every line, is taken a run at a time.
        std::size_t plain = at;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
               static_cast<unsigned char>(text[plain]) < 0x7F)
            ++plain;
        if (plain > at) {
            shown.append(text, at, plain - at);
            at = plain;
            continue;
        }
        const std::size_t length = characterLength(text, at);
        if (length == 0) {
            shown += kReplacement;
            // Skipping a single byte keeps a good character after a broken start: E2 41 gives one
            // mark, then A.
            ++at;
        } else if (isControl(text, at, length)) {
            shown += kReplacement;
            at += length;
        } else {
            shown.append(text, at, length);
            at += length;
        }
    }
    return shown;
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = characterLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::size_t characterBoundary(std::string_view text, std::size_t maxBytes)
{
    if (maxBytes >= text.size())
        return text.size();
    std::size_t cut = maxBytes;
    // text[cut] exists, as maxBytes is below the size here. With 61 C3 A9 and a limit of 2, A9
    // continues a character, so the cut moves back to 1.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

}  // namespace trackmend
