#pragma once

// White space as JSON defines it, shared by the readers of stored JSON.

#include <algorithm>
#include <string>

namespace quorvane::detail {

// Space, tab, line feed and carriage return.
inline bool isJsonWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An empty text or one of white space only: the readers take it as no data.
inline bool isBlankText(const std::string& text) { return std::all_of(text.begin(), text.end(), isJsonWhiteSpace); }

}  // namespace quorvane::detail
