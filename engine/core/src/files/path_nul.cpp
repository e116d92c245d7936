#include "quorvane/foundation/path_nul.h"

namespace quorvane {

std::string quotedPath(std::string_view path) { return "'" + withNulShown(path) + "'"; }

bool holdsNul(std::string_view path) noexcept { return path.find('\0') != std::string_view::npos; }

namespace {

// The length of the well-formed UTF-8 sequence at text[at], 0 when the byte
// there begins none.
std::size_t sequenceAt(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80) return 1;
    std::size_t more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at <= more) return 0;
    for (std::size_t i = 1; i <= more; ++i) {
        if (byte(at + i) < low || byte(at + i) > high) return 0;
        low = 0x80;
        high = 0xBF;
    }
    return more + 1;
}

}  // namespace

bool wellFormedUtf8(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceAt(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string shownName(std::string_view name) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = sequenceAt(name, at);
        if (name[at] == '\0') {
            shown += "\\0";
        } else if (length == 0) {
            const auto c = static_cast<unsigned char>(name[at]);
            shown += "\\x";
            shown += kDigits[c >> 4];
            shown += kDigits[c & 15];
        } else {
            shown.append(name.substr(at, length));
        }
        at += length == 0 ? 1 : length;
    }
    return shown;
}

std::string nulInPathMessage(std::string_view path) { return quotedPath(path) + " holds a NUL character"; }

}  // namespace quorvane
