#pragma once

// Guide IDs as the command line writes them, and the mirror axis texts.

#include <maya/MStringArray.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::maya {

// A decimal ID; 0 (no guide) for a non-number, a text with a minus sign
// (strtoull would wrap it) or one past the largest 64-bit value (which
// strtoull would saturate to a real ID).
uint64_t parseGuideId(const std::string& text);
std::vector<uint64_t> idsFromStrings(const std::vector<std::string>& texts);
MStringArray idTexts(const std::vector<uint64_t>& ids);

// 0, 1 or 2 for x/0, y/1, z/2 in any letter case; -1 for anything else.
int parseAxis(const std::string& text);

}  // namespace quorvane::maya
