/*
 * Feeds names of 120 to 123 bytes plus an escape character to the progress line and checks that
 * the shortened text stays valid UTF-8, starts with dots and holds no escape.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/ProgressLine.h"
#include "platform/DisplayText.h"

using namespace trackmend;

TEST(ProgressLine, LongNamesAreCutOnCharacterBoundaries)
{
    for (std::size_t lead = 0; lead < 4; ++lead) {
        std::string name = std::string(lead, 'x');
        for (int i = 0; i < 40; ++i)
            name += "\xE2\x82\xAC";   // three bytes each
        std::ostringstream err;
        trackmend::cli::ProgressLine line(err, true);
        line.update(name + "\x1b", 50, 1, 2, true);
        const std::string shown = err.str();
        // The name follows the percentage and two spaces.
        const std::string text = shown.substr(shown.find("%  ") + 3);
        EXPECT_TRUE(isValidUtf8(text)) << lead;
        EXPECT_TRUE(text.starts_with("...")) << lead;
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << lead;
    }
}
