#pragma once

// Text replacements the fragment graph edits are made of.

#include <string>

namespace quorvane::maya {

// Replaces every occurrence, searching on after each inserted text; true
// when at least one was replaced.
bool replaceAll(std::string& text, const std::string& from, const std::string& to);
// Replaces the first occurrence; true when there was one.
bool replaceFirst(std::string& text, const std::string& from, const std::string& to);

}  // namespace quorvane::maya
