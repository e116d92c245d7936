/*
 * Rewrites the relative file texts in a graph's node parameters so that they reach the same files
 * after the groom moves to another folder. rebasedGraphJson parses the graph, walks the params
 * with forEachText and lets one lambda edit the strings in place. Folders are compared as path
 * text, and input it can't use comes back unchanged.
 */
#include "groom_rebase.h"

#include "mcp_tool_checks.h"
#include "mcp_tools.h"

#include <quorvane/paths.h>

#include <nlohmann/json.hpp>

#include <filesystem>

namespace quorvane::cli {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Every text of the value, at any depth.
template <typename Visit>
void forEachText(json& value, const Visit& visit) {
    if (value.is_object() || value.is_array()) {
        for (json& item : value) forEachText(item, visit);
        return;
    }
    // The visitor gets a reference into the JSON value, so assigning to it changes the graph
    // itself.
    if (value.is_string()) visit(value.get_ref<std::string&>());
}

}  // namespace

std::string rebasedGraphJson(const std::string& graphJson, const std::string& from, const std::string& to,
                             const std::vector<std::string>& searchPaths) {
    if (from.empty() || to.empty()) return graphJson;
    const fs::path oldBase = fs::u8path(from).lexically_normal();
    const fs::path newBase = fs::u8path(to).lexically_normal();
    if (oldBase == newBase) return graphJson;
    // With exceptions off, broken JSON gives a discarded value, which is no object and so falls
    // out at the next check.
    json graph = json::parse(graphJson, nullptr, false);
    if (!graph.is_object() || !graph.contains("nodes")) return graphJson;
    json& nodes = graph["nodes"];
    if (!nodes.is_array() && !nodes.is_object()) return graphJson;

    // The groom's own folder goes ahead of the search paths.
    std::vector<std::string> folders{from};
    folders.insert(folders.end(), searchPaths.begin(), searchPaths.end());
    const PathResolver resolver = searchPathResolver(folders);
    bool moved = false;
    const auto rebase = [&](std::string& text) {
        if (text.empty() || text.find('\0') != std::string::npos || holdsEnvironmentVariable(text) ||
            isAbsolutePath(text))
            return;
        bool file = false;
        forEachFileText(json(text), [&file](const std::string&) { file = true; });
        if (!file) return;
        // Only a text the groom's own folder answers moves: one a search path
        // answers is found there from the new folder too.
        const fs::path reached = (oldBase / fs::u8path(text)).lexically_normal();
        if (fs::u8path(resolver(text)).lexically_normal() != reached) return;
        // From "/g/old" to "/g/shots/a", "maps/w.png" becomes "../../old/maps/w.png". The result
        // is empty when no relative path exists, as between two drives, and the text then stays.
        const fs::path relative = reached.lexically_relative(newBase);
        if (relative.empty()) return;
        text = relative.generic_u8string();
        moved = true;
    };
    for (json& node : nodes) {
        if (!node.is_object() || !node.contains("params") || !node["params"].is_object()) continue;
        json& params = node["params"];
        for (auto it = params.begin(); it != params.end(); ++it)
            if (it.key() != "definition") forEachText(it.value(), rebase);
    }
    // Dumping would reformat the text, so a graph in which nothing moved is returned exactly as
    // given.
    return moved ? graph.dump() : graphJson;
}

}  // namespace quorvane::cli
