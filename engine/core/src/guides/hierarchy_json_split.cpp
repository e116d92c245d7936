/*
 * Finds where each top-level guide record lies in a hierarchy's JSON text by walking the bytes
 * once with a nesting counter. Strings are stepped over whole, so brackets and commas inside them
 * never count. The record start is set at the array's opening or after a comma, and the next comma
 * or closing bracket at that depth ends the range.
 */
#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/foundation/white_space.h>

namespace quorvane {

namespace {

// Returns text.size() when only white space is left, so callers test the bound before reading.
std::size_t skipWhite(const std::string& text, std::size_t i) {
    while (i < text.size() && isJsonWhiteSpace(text[i])) ++i;
    return i;
}

}  // namespace

// One pass over the bytes without parsing: the byte range of each top-level
// guide record, so records can be parsed on their own in parallel. The
// caller verifies the result by parsing the rest of the document.
bool GuideHierarchy::splitGuideRecords(const std::string& text,
                                       std::vector<std::pair<std::size_t, std::size_t>>& records,
                                       std::ptrdiff_t& arrayOpen, std::ptrdiff_t& arrayEnd) {
    // Reset first because callers may reuse these; a false return can still leave them partly
    // filled.
    records.clear();
    arrayOpen = -1;
    arrayEnd = -1;
    int depth = 0;
    bool insideGuides = false;
    bool found = false;
    bool seenGuides = false;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t recordStart = kNone;
    const std::size_t size = text.size();

    std::size_t i = 0;
    while (i < size) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t open = i;
            // A backslash skips two bytes, so an escaped quote does not end the string.
            std::size_t j = i + 1;
            while (j < size && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            if (j >= size) return false;
            const std::size_t close = j;
            i = close + 1;
            // At depth 1 a string "guides" may also be a value; only a following colon makes it
            // the key.
            if (depth == 1 && !insideGuides && close - open - 1 == 6 && text.compare(open + 1, 6, "guides") == 0) {
                std::size_t k = skipWhite(text, close + 1);
                if (k >= size || text[k] != ':') continue;
                found = true;
                // Counts the '[' in advance, since the scan resumes just behind it.
                depth = 2;
                insideGuides = true;
                if (seenGuides) return false;
                seenGuides = true;
                k = skipWhite(text, k + 1);
                if (k >= size || text[k] != '[') return false;
                arrayOpen = static_cast<std::ptrdiff_t>(k);
                const std::size_t first = skipWhite(text, k + 1);
                if (first < size && text[first] != ']') recordStart = first;
                i = k + 1;
            }
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // The end is exclusive: for "[]" at 10, arrayOpen is 10 and arrayEnd 12.
            if (insideGuides && depth == 2) {
                if (recordStart != kNone) records.emplace_back(recordStart, i);
                recordStart = kNone;
                arrayEnd = static_cast<std::ptrdiff_t>(i + 1);
                depth = 1;
                insideGuides = false;
            } else {
                --depth;
                if (depth < 0) return false;
            }
        } else if (c == ',' && insideGuides && depth == 2) {
            if (recordStart == kNone) return false;
            records.emplace_back(recordStart, i);
            recordStart = skipWhite(text, i + 1);
        }
        ++i;
    }
    return found && depth == 0 && arrayEnd >= 0;
}

}  // namespace quorvane
