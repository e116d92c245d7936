/*
 * Scans JSON text once, without recursion, counting open brackets outside strings and stopping at
 * the first one past the limit.
 */
#include "json_nesting.h"

namespace quorvane::detail {

bool jsonNestsWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket at depth 0 is ignored; the unsigned count would wrap
            // otherwise.
            --depth;
        }
    }
    return true;
}

}  // namespace quorvane::detail
