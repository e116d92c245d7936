#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>

#include "path_text.h"

#include <system_error>

namespace quorvane {
namespace {

std::string withSlashes(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool sameRootName(const std::filesystem::path& a, const std::filesystem::path& b) {
    return asciiLower(detail::toSlashText(a.root_name())) == asciiLower(detail::toSlashText(b.root_name()));
}

// The path relative to the folder, both taken without root name and root
// separator; empty when the roots differ.
std::filesystem::path relativeTo(const std::filesystem::path& path, const std::filesystem::path& folder) {
    if (!sameRootName(path, folder)) return {};
    return path.relative_path().lexically_relative(folder.relative_path());
}

}  // namespace

std::filesystem::path normalizedPath(std::string_view text) {
    const std::filesystem::path path = detail::toPlatformPath(text);
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (error) return path.lexically_normal();
    return canonical;
}

std::string portablePath(std::string_view text, const std::vector<std::string>& folders, bool beside) {
    if (text.empty()) return {};
    // Made canonical, a text holding a NUL would be read by the system up to
    // the NUL and folded past it: kept as written, for its reader to refuse.
    if (holdsNul(text)) return std::string(text);
    // A text with variables is already portable; expanding it would pin it here.
    if (text.find_first_of("$%") != std::string_view::npos) return std::string(text);
    if (!isAbsolutePath(text)) return withSlashes(text);

    const std::filesystem::path path = normalizedPath(text);
    std::vector<std::filesystem::path> bases;
    bases.reserve(folders.size());
    for (const std::string& folder : folders)
        if (!folder.empty() && !holdsNul(folder)) bases.push_back(normalizedPath(folder));

    for (const std::filesystem::path& base : bases) {
        const std::filesystem::path relative = relativeTo(path, base);
        if (!relative.empty() && *relative.begin() != "..") return detail::toSlashText(relative);
    }
    if (beside && !bases.empty()) {
        const std::filesystem::path relative = relativeTo(path, bases.front());
        if (!relative.empty()) return detail::toSlashText(relative);
    }
    return withSlashes(text);
}

}  // namespace quorvane
