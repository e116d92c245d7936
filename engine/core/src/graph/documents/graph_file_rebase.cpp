#include <quorvane/graph/file_rebase.h>

#include "foundation/text/json_nesting.h"
#include "graph/documents/node_params.h"

#include <quorvane/graph/param_text_use.h>
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quorvane {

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
// was it would lead somewhere else from the new folder.
bool stepsUp(const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
        if (text.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// Whether a text of a param with that use is a file the node opens.
bool opensFile(ParamTextUse use, TextRole role, const std::string& text, const fs::path& found) {
    if (role == TextRole::File) return looksLikeFileText(text);  // else a painted map's name
    // The node says what the text is: a prototype "props/leaf.obj" names a
    // mesh of the scene, not a file.
    if (use != ParamTextUse::Unknown) return opensAsFile(use, text);
    // An expression holds slashes too ("$length / $longest"): a plain text of
    // a param no node declares is a file only when it ends as a file does,
    // steps up a folder, or names an entry that is there.
    return looksLikeFileText(text) && (endsInFileExtension(text) || stepsUp(text) || entryExists(found));
}

}  // namespace

std::string rebasedGraphFiles(const std::string& graphJson, const PathRebase& rebase) {
    if (!rebase.moves()) return graphJson;
    // Walking a deeper text would recurse past the stack; no reader takes it.
    if (!detail::jsonNestsWithin(graphJson)) return graphJson;
    json graph = platform::parseJsonC<json>(graphJson, nullptr, false);
    if (!graph.is_object() || !graph.contains("nodes")) return graphJson;
    json& nodes = graph["nodes"];
    if (!nodes.is_array() && !nodes.is_object()) return graphJson;

    bool moved = false;
    forEachTypedNodeParam(nodes, [&](const std::string& type, const std::string& key, json& value) {
        const ParamTextUse use = paramTextUse(type, key);
        forEachFileRoleText(value, [&](std::string& text, TextRole role) {
            const fs::path found = rebase.found(text);
            if (found.empty() || !opensFile(use, role, text, found)) return;
            moved = rebase.rebase(text) || moved;
        });
    });
    return moved ? graph.dump() : graphJson;
}

}  // namespace quorvane
