#pragma once

// Conversion between stored path texts and the platform's path type.

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::detail {

// Stored names come from Windows hosts too, so a backslash separates
// elements on every platform.
inline std::filesystem::path toPlatformPath(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::u8path(text.begin(), text.end());
#else
    std::string converted(text);
    for (char& c : converted)
        if (c == '\\') c = '/';
    return std::filesystem::path(std::move(converted));
#endif
}

// UTF-8 with forward slashes.
inline std::string toSlashText(const std::filesystem::path& path) {
#ifdef _WIN32
    return path.generic_u8string();
#else
    return path.generic_string();
#endif
}

// UTF-8 in the platform's own separators.
inline std::string toNativeText(const std::filesystem::path& path) {
#ifdef _WIN32
    return path.u8string();
#else
    return path.string();
#endif
}

}  // namespace quorvane::detail
