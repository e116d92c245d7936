/*
 * Checks and repairs map names: ASCII letters, digits and underscores, not starting with a digit.
 */
#include <quorvane/scalp/map_names.h>

namespace quorvane {

bool isValidMapName(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        // Plain ASCII ranges keep the result independent of the locale and reject every byte of a
        // multi-byte UTF-8 character.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_') return false;
    }
    return true;
}

std::string mapNameError(std::string_view name) {
    if (isValidMapName(name)) return std::string();
    return "map names are letters, digits and _ (not starting with a digit)";
}

std::string sanitizeMapName(std::string_view name) {
    std::string out;
    // One byte extra leaves room for the underscore put before a leading digit.
    out.reserve(name.size() + 1);
    for (char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        out.push_back(letter || digit || c == '_' ? c : '_');
    }
    // An empty name has no character to repair, so it gets a fixed valid one; "7" becomes "_7"
    // below.
    if (out.empty()) return "map";
    if (out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
    return out;
}

}  // namespace quorvane
