/*
 * Reads the debug flags' texts into numbers and switches, and builds the MEL message for a picked
 * group. Both parsers split with splitWords and check words with finiteNumber, so a pixel and a
 * stroke accept the same numbers. They differ on bad input: parsePixel returns nothing, while
 * parseDebugStroke throws and names the word.
 */
#include "debug_words.h"

#include <quorvane/platform/c_number.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace quorvane::maya {

namespace {

bool finiteNumber(const std::string& word, float& value) {
    if (word.empty()) return false;
    char* end = nullptr;
    const double parsed = quorvane::platform::strtodC(word.c_str(), &end);
    // The parse must use up the whole word, so "2px" fails. The value is left untouched on
    // failure.
    if (end != word.c_str() + word.size() || !std::isfinite(parsed)) return false;
    const float narrowed = static_cast<float>(parsed);
    // 1e40 is finite as a double but not as a float, hence the second check.
    if (!std::isfinite(narrowed)) return false;
    value = narrowed;
    return true;
}

PixelPairs pairsOf(const std::vector<std::string>& words, size_t first) {
    PixelPairs pairs;
    // The bound skips an odd last word without checking it.
    for (size_t i = first; i + 1 < words.size(); i += 2) {
        float x = 0.0f, y = 0.0f;
        for (size_t k : {i, i + 1})
            if (!finiteNumber(words[k], k == i ? x : y))
                throw std::invalid_argument("-debugStroke takes numbers, not '" + words[k] + "'");
        pairs.emplace_back(x, y);
    }
    return pairs;
}

}  // namespace

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is cleared before reuse.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::optional<std::pair<float, float>> parsePixel(const std::string& text) {
    const std::vector<std::string> words = splitWords(text);
    float x = 0.0f, y = 0.0f;
    if (words.size() != 2 || !finiteNumber(words[0], x) || !finiteNumber(words[1], y)) return std::nullopt;
    return std::make_pair(x, y);
}

DebugStrokeWords parseDebugStroke(const std::string& text, bool shiftSelects) {
    const std::vector<std::string> words = splitWords(text);
    DebugStrokeWords out;
    // "select 5" is too short for this form and falls through to the pairs, where "select" is
    // rejected as a number. A lone "shift" passes with no pairs.
    if (!words.empty() && ((words.size() >= 3 && words[0] == "select") || (words[0] == "shift" && shiftSelects))) {
        out.selection = true;
        out.pairs = pairsOf(words, 1);
        return out;
    }
    size_t at = 0;
    if (at < words.size() && words[at] == "draw") {
        out.draw = true;
        ++at;
    }
    // One modifier at most, and after "draw": in "ctrl draw 1 2" the word "draw" is read as a
    // pixel and throws.
    if (at < words.size() && (words[at] == "ctrl" || words[at] == "shift")) {
        (words[at] == "ctrl" ? out.ctrl : out.shift) = true;
        ++at;
    }
    out.pairs = pairsOf(words, at);
    return out;
}

std::string soloGroupMessageCommand(const std::string& group) {
    std::string escaped;
    for (char c : group) {
        // A line break would end the MEL string early; it is written as its
        // escape instead.
        if (c == '\n' || c == '\r') {
            escaped += c == '\n' ? "\\n" : "\\r";
            continue;
        }
        // Without this, a quote would end the MEL string and a trailing backslash would swallow
        // its closing quote.
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "inViewMessage -fade -pos topCenter -amg \"Quorvane: solo, group " + escaped + "\"";
}

}  // namespace quorvane::maya
