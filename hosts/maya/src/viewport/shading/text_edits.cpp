/*
 * Edits a string in place by literal search and reports whether anything changed, so a caller can
 * tell a missing anchor from a finished edit.
 */
#include "text_edits.h"

namespace quorvane::maya {

bool replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty search text matches at every position, so the loop would never end.
    if (from.empty()) return false;
    bool replaced = false;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        replaced = true;
    }
    return replaced;
}

bool replaceFirst(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = from.empty() ? std::string::npos : text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

}  // namespace quorvane::maya
