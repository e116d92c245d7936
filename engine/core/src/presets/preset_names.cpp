/*
 * Checks preset names and derives display and node spellings from them. A title written in the
 * preset itself wins over the derived one, unless trimming leaves it empty.
 */
#include <quorvane/presets/preset_library.h>

namespace quorvane {
namespace {

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string presetNameError(const std::string& name) {
    if (trimText(name).empty()) return "a preset needs a name";
    const std::size_t bad = name.find_first_of("\\/:*?\"<>|");
    if (bad != std::string::npos) return std::string("a preset's name cannot hold ") + name[bad];
    return std::string();
}

std::string presetTitle(const std::string& name) {
    std::string title = name;
    // Underscores turn to spaces before trimming, so "_wet__hair_" becomes "Wet  hair": the ends
    // go, the inner double space stays, and just the first letter is raised.
    for (char& c : title)
        if (c == '_') c = ' ';
    const std::size_t first = title.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    title = title.substr(first, title.find_last_not_of(' ') - first + 1);
    title[0] = upperAscii(title[0]);
    return title;
}

std::string presetTitleOf(const std::string& aboutTitle, const std::string& name) {
    std::string title = trimText(aboutTitle);
    return title.empty() ? presetTitle(name) : title;
}

std::string presetNodeName(const std::string& name) {
    std::string out;
    bool upperNext = false;
    for (const char c : name) {
        if (c == ' ' || c == '-' || c == '_') {
            // Leading separators raise nothing: "_long-wavy hair" gives "longWavyHair", while "--"
            // leaves nothing and falls back to "look".
            upperNext = !out.empty();
            continue;
        }
        out += upperNext ? upperAscii(c) : c;
        upperNext = false;
    }
    return out.empty() ? std::string("look") : out;
}

}  // namespace quorvane
