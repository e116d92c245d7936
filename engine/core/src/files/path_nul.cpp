#include "quorvane/foundation/path_nul.h"

namespace quorvane {

std::string quotedPath(std::string_view path) {
    std::string shown;
    shown.reserve(path.size() + 2);
    shown += '\'';
    for (const char c : path) {
        if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    shown += '\'';
    return shown;
}

bool holdsNul(std::string_view path) noexcept { return path.find('\0') != std::string_view::npos; }

std::string nulInPathMessage(std::string_view path) { return quotedPath(path) + " holds a NUL character"; }

}  // namespace quorvane
