#include "groom_rebase.h"

#include "mcp_tool_checks.h"
#include "mcp_tools.h"
#include "node_params.h"
#include "param_text_use.h"

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/foundation/paths.h>
#include <quorvane/groom/groom_file.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quorvane::cli {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// What a param's text names, as the graph stores it: a mapped value's
// "texture" is an image, its "expression" code; a plain text param is a file
// or an expression alike, so only one that reads as a file is one.
enum class TextRole { File, MaybeFile };

template <typename Visit>
void forEachFileRoleText(json& value, const Visit& visit) {
    if (value.is_string()) {
        visit(value.get_ref<std::string&>(), TextRole::MaybeFile);
        return;
    }
    if (value.is_array()) {
        for (json& item : value) forEachFileRoleText(item, visit);
        return;
    }
    if (!value.is_object()) return;
    // A map holds one source: only a texture source names a file.
    const auto texture = value.find("texture");
    if (texture != value.end()) {
        if (texture->is_string()) visit(texture->get_ref<std::string&>(), TextRole::File);
        return;
    }
    for (const char* source : {"expression", "colorSet", "attribute", "guide"})
        if (value.contains(source)) return;
    for (json& item : value) forEachFileRoleText(item, visit);
}

bool entryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::status(path, error));
}

// No expression steps up a folder: a text that does is a path, and left as it
// was it could reach outside the server's folder from the new one.
bool stepsUp(const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
        if (text.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

FolderRebase::FolderRebase(const std::string& from, const std::string& to, const std::vector<std::string>& searchPaths)
    : oldBase_(fs::u8path(from).lexically_normal()), newBase_(fs::u8path(to).lexically_normal()) {
    moves_ = !from.empty() && !to.empty() && oldBase_ != newBase_;
    resolver_ = searchPathResolver(groomFileFolders(from, searchPaths));
    if (moves_) movedResolver_ = searchPathResolver(groomFileFolders(to, searchPathsMoved(searchPaths, from, to)));
}

fs::path FolderRebase::reached(const std::string& text) const {
    if (!moves_ || text.empty() || text.find('\0') != std::string::npos || holdsEnvironmentVariable(text) ||
        isAbsolutePath(text))
        return fs::path();
    return (oldBase_ / fs::u8path(text)).lexically_normal();
}

bool FolderRebase::rebase(std::string& text) const {
    if (reached(text).empty()) return false;
    // The file the text names now, and the one the saved groom would find by
    // it: its own folder is looked in first, so a file of that name there
    // would stand in for one a search path answered.
    const fs::path named = fs::u8path(resolver_(text)).lexically_normal();
    if (fs::u8path(movedResolver_(text)).lexically_normal() == named) return false;
    // Written from the new folder, which answers it first; as it resolved
    // when no way leads there from the new folder.
    const fs::path relative = named.lexically_relative(newBase_);
    text = relative.empty() ? named.generic_u8string() : relative.generic_u8string();
    return true;
}

std::string rebasedGraphJson(const std::string& graphJson, const std::string& from, const std::string& to,
                             const std::vector<std::string>& searchPaths) {
    const FolderRebase move(from, to, searchPaths);
    if (!move.moves()) return graphJson;
    // Walking a deeper text would recurse past the stack; no reader takes it.
    if (!detail::jsonNestsWithin(graphJson)) return graphJson;
    json graph = quorvane::platform::parseJsonC<json>(graphJson, nullptr, false);
    if (!graph.is_object() || !graph.contains("nodes")) return graphJson;
    json& nodes = graph["nodes"];
    if (!nodes.is_array() && !nodes.is_object()) return graphJson;

    bool moved = false;
    ParamTextUse use = ParamTextUse::Unknown;
    const auto rebase = [&](std::string& text, TextRole role) {
        const fs::path reached = move.reached(text);
        if (reached.empty()) return;
        const auto looksLikeFile = [&text] {
            bool file = false;
            forEachFileText(json(text), [&file](const std::string&) { file = true; });
            return file;
        };
        if (role == TextRole::File) {
            if (!looksLikeFile()) return;  // a painted map's name
        } else if (use != ParamTextUse::Unknown) {
            // The node says what the text is: a prototype "props/leaf.obj"
            // names a mesh of the scene, not a file.
            if (!opensAsFile(use, text)) return;
        } else {
            // An expression holds slashes too ("$length / $longest"): a plain
            // text of a param no node declares moves only when it ends as a
            // file does, steps up a folder, or names an entry that is there.
            if (!looksLikeFile() || (!endsInFileExtension(text) && !stepsUp(text) && !entryExists(reached))) return;
        }
        moved = move.rebase(text) || moved;
    };
    forEachTypedNodeParam(nodes, [&](const std::string& type, const std::string& key, json& value) {
        use = paramTextUse(type, key);
        forEachFileRoleText(value, rebase);
    });
    return moved ? graph.dump() : graphJson;
}

// A texture map's text is a file whatever it looks like: the catalogue says
// so by its kind.
std::map<std::string, MapCatalogEntry> rebasedMaps(const std::map<std::string, MapCatalogEntry>& maps,
                                                   const FolderRebase& rebase) {
    std::map<std::string, MapCatalogEntry> moved = maps;
    for (auto& [name, entry] : moved)
        if (entry.kind == "texture") rebase.rebase(entry.path);
    return moved;
}

std::vector<std::string> searchPathsMoved(const std::vector<std::string>& searchPaths, const std::string& from,
                                          const std::string& to) {
    // Compared and walked as absolute folders: a groom read by a bare name
    // counts from the working folder.
    std::error_code error;
    const fs::path oldBase = fs::absolute(fs::u8path(from.empty() ? "." : from), error).lexically_normal();
    if (error) return searchPaths;
    const fs::path newBase = fs::absolute(fs::u8path(to.empty() ? "." : to), error).lexically_normal();
    if (error) return searchPaths;
    const fs::path back = oldBase.lexically_relative(newBase);
    if (back.empty() || back == ".") return searchPaths;
    std::vector<std::string> moved;
    moved.reserve(searchPaths.size());
    for (const std::string& entry : searchPaths) {
        const std::string expanded = expandEnvironment(entry);
        if (expanded.empty() || isAbsolutePath(expanded)) {
            moved.push_back(entry);
        } else if (expanded != entry) {  // its variables stay in the text
            moved.push_back((back / fs::u8path(entry)).generic_u8string());
        } else {
            fs::path normal = (back / fs::u8path(entry)).lexically_normal();
            if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();  // "a/." is "a/"
            moved.push_back(normal.generic_u8string());
        }
    }
    return moved;
}

}  // namespace quorvane::cli
