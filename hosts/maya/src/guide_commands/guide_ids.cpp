/*
 * Turns guide IDs and mirror axis texts from the command line into numbers, and ID lists back into
 * the texts that commands return. The ID parser never throws: a text it refuses becomes 0, which
 * callers look up like any other ID.
 */
#include "guide_ids.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace quorvane::maya {

uint64_t parseGuideId(const std::string& text) {
    if (text.find('-') != std::string::npos) return 0;
    // strtoull sets errno on overflow but never clears it, so a stale ERANGE would refuse a good
    // ID.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return 0;
    return static_cast<uint64_t>(value);
}

std::vector<uint64_t> idsFromStrings(const std::vector<std::string>& texts) {
    std::vector<uint64_t> ids;
    ids.reserve(texts.size());
    for (const std::string& text : texts) ids.push_back(parseGuideId(text));
    return ids;
}

MStringArray idTexts(const std::vector<uint64_t>& ids) {
    MStringArray texts;
    for (uint64_t id : ids) texts.append(std::to_string(id).c_str());
    return texts;
}

int parseAxis(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "x" || lower == "0") return 0;
    if (lower == "y" || lower == "1") return 1;
    if (lower == "z" || lower == "2") return 2;
    return -1;
}

}  // namespace quorvane::maya
