/*
 * Checks how raw bytes become text fit to show: well-formed characters pass through unchanged,
 * controls and malformed bytes turn into a replacement character, and the result must itself be
 * valid UTF-8.
 */
#include <gtest/gtest.h>

#include "platform/DisplayText.h"

using namespace trackmend;

TEST(DisplayText, InvalidBytesAndControlsBecomeReplacementCharacters)
{
    // U+FFFD in UTF-8. A malformed sequence gives one per byte, so the overlong E0 80 AF gives
    // three, while a well-formed C1 control such as C2 80 gives one for its two bytes.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string raw;
        std::string shown;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},   // 2, 3 and 4 bytes
        {"a\nb\rc\td", "a" + r + "b" + r + "c" + r + "d"},
        {std::string("nul\0x", 5), "nul" + r + "x"},
        {"\x1b[1m\x7F", r + "[1m" + r},
        {"\xC2\x80\xC2\x9F\xC2\xA0", r + r + "\xC2\xA0"},   // C1 controls, then a no-break space
        {"\xFF\xFE", r + r},
        {"\xC0\xAF", r + r},                                 // overlong '/'
        {"\xE0\x80\xAF", r + r + r},                         // overlong, three bytes
        {"\xED\xA0\x80", r + r + r},                         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},                 // past U+10FFFF
        {"cut\xE2\x82", "cut" + r + r},                      // a character cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayText(c.raw), c.shown) << c.raw;
        EXPECT_TRUE(isValidUtf8(displayText(c.raw))) << c.raw;
    }
    EXPECT_FALSE(isValidUtf8("\xC3"));
    // Offset 3 falls inside the three-byte euro sign, so the boundary is its start at 1.
    EXPECT_EQ(characterBoundary("a\xE2\x82\xAC", 3), 1u);
    EXPECT_EQ(characterBoundary("a\xE2\x82\xAC", 4), 4u);
}
