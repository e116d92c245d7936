#pragma once

// White-space tests shared by the text readers.

#include <string_view>

namespace quorvane {

// Space, tab, line feed and carriage return: white space as JSON defines it.
inline bool isJsonWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An empty text or one of JSON white space only: the readers take it as no data.
inline bool isBlankText(std::string_view text) {
    for (const char c : text)
        if (!isJsonWhiteSpace(c)) return false;
    return true;
}

// The C locale's isspace without consulting a locale: JSON's four plus
// vertical tab and form feed.
inline bool isAsciiSpace(char c) { return isJsonWhiteSpace(c) || c == '\v' || c == '\f'; }

}  // namespace quorvane
