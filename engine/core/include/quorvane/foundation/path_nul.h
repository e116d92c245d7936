#pragma once

// A NUL inside a path text. The system reads a name only up to a NUL, and
// a message read as a C string ends there, while the engine's own joins and
// ".." folds go on past it: "tex/w.png\0/../other.png" would be shown as
// tex/w.png and open tex/other.png. Every reader and writer of a stored
// path refuses such a text through here, and every message that names a
// path quotes it through here, whole.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The path between single quotes, each NUL in it shown as "\0".
std::string quotedPath(std::string_view path);

bool holdsNul(std::string_view path) noexcept;

// The text with each NUL in it shown as "\0": the message of an error class
// whose text may name what a caller sent (a node, a mesh, a preset), which
// read as a C string would end there.
inline std::string withNulShown(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    return shown;
}

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF), as Python's decoder and JSON writers take it.
bool wellFormedUtf8(std::string_view text) noexcept;

// A name as a listing shows it: each NUL as "\0", as withNulShown does, and
// each byte that is not part of well-formed UTF-8 as "\x" and two lowercase
// hex digits (as Python shows such a byte); the same text for a well-formed
// name without a NUL. A folder may hold a name copied from another system
// that no UTF-8 reader takes, and a listing that wrote it as it is would be
// refused whole by its JSON or Python reader.
std::string shownName(std::string_view name);

// Each of the names (folders a search path gives, say) as shownName shows it.
inline std::vector<std::string> shownNames(std::vector<std::string> names) {
    for (std::string& name : names) name = shownName(name);
    return names;
}

// "'<path>' holds a NUL character", the path quoted as quotedPath does.
std::string nulInPathMessage(std::string_view path);

// Refuses a path text that holds a NUL with `Error` (the reader's own class
// of failure) built from nulInPathMessage.
template <class Error>
void refuseNulInPath(std::string_view path) {
    if (holdsNul(path)) throw Error(nulInPathMessage(path));
}

}  // namespace quorvane
