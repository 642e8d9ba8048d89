// Names and tag texts as they may be shown on a terminal, in a text report or a list:
// valid UTF-8 without control characters. Every byte that is not part of a valid UTF-8
// character, and every control character (U+0000-U+001F, U+007F-U+009F), becomes U+FFFD,
// so that a name can neither move the cursor nor pass for another line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trackmend {

std::string displayText(std::string_view text);
// Whether the bytes are valid UTF-8 (overlong forms, surrogates and values past U+10FFFF
// are not).
bool isValidUtf8(std::string_view text);
// The longest prefix of `text` (valid UTF-8) of at most `maxBytes` bytes that ends on a
// character boundary.
std::size_t characterBoundary(std::string_view text, std::size_t maxBytes);

}  // namespace trackmend
