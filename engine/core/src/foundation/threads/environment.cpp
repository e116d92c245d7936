/*
 * Looks up environment variables and replaces references to them in a text, accepting ${NAME},
 * $NAME and %NAME% on every platform. Expansion is one pass from left to right: a branch finds the
 * name and the index past its reference, then the shared tail asks environmentVariable for the
 * value. A variable set to an empty value makes its reference vanish.
 */
#include <quorvane/foundation/paths.h>

#include <cstdlib>

namespace quorvane {
namespace {

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::optional<std::string> environmentVariable(std::string_view name) {
    // A name with a NUL would be looked up cut short as another variable.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    // getenv needs a terminating NUL, which a string_view does not promise.
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (!value) return std::nullopt;
    // Copied, since a later change to the environment may invalidate getenv's pointer.
    return std::string(value);
}

std::optional<std::string> profileFolder() {
#ifdef _WIN32
    return environmentVariable("USERPROFILE");
#else
    return environmentVariable("HOME");
#endif
}

std::string expandEnvironment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        std::string_view name;
        std::size_t next = 0;
        if (c == '$' && i + 1 < n && text[i + 1] == '{') {
            const std::size_t close = text.find('}', i + 2);
            if (close == std::string_view::npos) {
                out += c;
                ++i;
                continue;
            }
            name = text.substr(i + 2, close - (i + 2));
            // For "${AB}" at i = 0, close is 4, the name is the 2 characters from index 2, and
            // next is 5.
            next = close + 1;
        } else if (c == '$') {
            std::size_t end = i + 1;
            while (end < n && isNameChar(text[end])) ++end;
            name = text.substr(i + 1, end - (i + 1));
            next = end;
        } else if (c == '%') {
            const std::size_t close = text.find('%', i + 1);
            // In "%%A%" the first '%' is copied alone, so the second can still open %A%.
            if (close == std::string_view::npos || close == i + 1) {
                out += c;
                ++i;
                continue;
            }
            name = text.substr(i + 1, close - (i + 1));
            next = close + 1;
        } else {
            out += c;
            ++i;
            continue;
        }

        // Without a value only the sigil is copied and the scan resumes right
        // after it, so the reference stays as written.
        const std::optional<std::string> value = name.empty() ? std::nullopt : environmentVariable(name);
        if (!value) {
            out += c;
            ++i;
            continue;
        }
        // The value is not scanned again, so a variable that refers to itself cannot loop.
        out += *value;
        i = next;
    }
    return out;
}

}  // namespace quorvane
