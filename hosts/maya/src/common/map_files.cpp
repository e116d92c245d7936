#include "common/map_files.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

namespace quorvane::maya {
namespace {

std::atomic<uint64_t>& writeCounter() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

bool isFileSafe(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

std::string forwardSlashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

std::string fileSafeNodeName(const std::string& name) {
    const std::size_t start = std::min(name.find_first_not_of('|'), name.size());
    std::string out;
    out.reserve(name.size() - start);
    for (std::size_t i = start; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        out += isFileSafe(c) ? static_cast<char>(c) : '_';
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out.empty() ? std::string("groom") : out;
}

std::string pathKey(const std::string& path) {
    if (path.empty()) return std::string();
    // A backslash separates folders in the paths artists type on Windows;
    // here it would be part of a name, so it becomes '/' before the path is
    // resolved, and both spellings of one file resolve alike.
    const std::filesystem::path slashed(forwardSlashes(path));
    std::error_code error;
    std::filesystem::path key = std::filesystem::weakly_canonical(slashed, error);
    if (error) key = slashed.lexically_normal();
    std::string text = forwardSlashes(key.generic_string());
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool samePath(const std::string& first, const std::string& second) {
    if (first.empty()) return false;
    return pathKey(first) == pathKey(second);
}

bool isCardBakeFile(const std::string& file, const std::string& prefix) {
    if (prefix.empty()) return false;
    std::string bake = pathKey(prefix);
    if (!bake.empty()) bake.pop_back();
    const std::string key = pathKey(file);
    if (key.size() <= bake.size() || key.compare(0, bake.size(), bake) != 0) return false;
    return key.find('/', bake.size()) == std::string::npos;
}

uint64_t mapFileWriteCount() { return writeCounter().load(); }

void countMapFileWrite() { writeCounter().fetch_add(1); }

}  // namespace quorvane::maya
