/*
 * Answers list_nodes and describe_node from the JSON specs of node types. Listing passes built-in
 * types and then library nodes through one filter, sorts what is left and groups it by category.
 * Describing cuts a spec down to what a caller needs, and the spec can come from the catalog, from
 * a node in an open groom's graph, or from a temporary graph made to hold one library node.
 */
#include "mcp_catalog_tools.h"

#include "mcp_graph_tools.h"
#include "mcp_groom_tools.h"
#include "open_grooms.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/nodes/graph_edit.h>
#include <quorvane/nodes/library_listing.h>
#include <quorvane/nodes/library_node.h>
#include <quorvane/graph/node_spec_json.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace quorvane::cli {

using nlohmann::json;

namespace {

// Only ASCII letters change; the bytes of other UTF-8 characters are kept, so those match only in
// the same case.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A missing key and a value that is not a string both give an empty string, so callers can join
// and compare texts without checking first.
std::string textOf(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || !found->is_string() ? std::string() : found->get<std::string>();
}

// The sort keys and the category title stay beside the item, since the answer shows the title once
// for a group and the orders not at all.
struct CatalogEntry {
    int32_t categoryOrder;
    int32_t order;
    std::string title;
    json item;
};

// Expects category and search already lowered; an empty one does not filter. The category must
// equal the whole title or the whole category name, while the search may match a part of the type,
// label, description or keywords.
void offer(const json& type, bool library, const std::string& category, const std::string& search,
           std::vector<CatalogEntry>& entries) {
    if (type.value("hidden", false)) return;
    std::string title = type.contains("categoryTitle") ? textOf(type, "categoryTitle") : textOf(type, "category");
    if (!category.empty() && lowered(title) != category && lowered(textOf(type, "category")) != category) return;
    const std::string haystack = lowered(textOf(type, "type") + " " + textOf(type, "label") + " " +
                                         textOf(type, "description") + " " + textOf(type, "keywords"));
    if (!search.empty() && haystack.find(search) == std::string::npos) return;
    json item{{"type", textOf(type, "type")}, {"description", textOf(type, "description")}};
    if (textOf(type, "label") != textOf(type, "type")) item["label"] = textOf(type, "label");
    if (library) item["library"] = true;
    // A type without an order gets a large one, 999 or 9999, to sort behind those with smaller
    // numbers.
    entries.push_back({type.value("categoryOrder", 999), type.value("order", 9999), std::move(title), std::move(item)});
}

// Keeps only the listed keys and leaves out false, empty strings and empty arrays to shorten the
// answer. Zero is kept because it means something as a limit:
// {"name":"radius","min":0,"unit":"","advanced":false} becomes {"min":0,"name":"radius"}. A
// default of false is left out too, so a missing default on a boolean reads as false.
json paramDescription(const json& nodeSpec) {
    static constexpr std::string_view keys[]{"name",        "label", "kind",     "default", "value",   "unit",
                                             "min",         "max",   "softMin",  "softMax", "choices", "mappable",
                                             "description", "group", "advanced", "showWhen"};
    json description = json::object();
    for (const auto& [key, value] : nodeSpec.items()) {
        if (std::find(std::begin(keys), std::end(keys), key) == std::end(keys)) continue;
        if ((value.is_boolean() && !value.get<bool>()) ||
            (value.is_string() && value.get_ref<const std::string&>().empty()) || (value.is_array() && value.empty()))
            continue;
        description[key] = value;
    }
    return description;
}

json describe(const json& type) {
    json description = json::object();
    // The readable categoryTitle goes out under the key category, the word list_nodes uses for the
    // same title.
    for (const char* key : {"type", "label", "categoryTitle", "description", "role"})
        if (type.contains(key)) description[std::string(key) == "categoryTitle" ? "category" : key] = type[key];
    json inputs = json::array();
    for (const json& input : type.value("inputs", json::array())) {
        json item{{"name", textOf(input, "name")}, {"type", textOf(input, "type")}};
        if (input.value("optional", false)) item["optional"] = true;
        if (input.value("param", false)) item["param"] = true;
        inputs.push_back(std::move(item));
    }
    json outputs = json::array();
    for (const json& output : type.value("outputs", json::array()))
        outputs.push_back(textOf(output, "name") + ": " + textOf(output, "type"));
    json params = json::array();
    // The definition param of a node is left out here; describeNodeTool adds a summary of it for a
    // node in a groom.
    for (const json& param : type.value("params", json::array()))
        if (textOf(param, "name") != "definition") params.push_back(paramDescription(param));
    description["inputs"] = inputs;
    description["outputs"] = outputs;
    description["params"] = params;
    return description;
}

}  // namespace

ToolResult listNodesTool(McpTools&, const json& arguments) {
    const std::string category = lowered(stringArgument(arguments, "category", ""));
    const std::string search = lowered(stringArgument(arguments, "search", ""));
    std::vector<CatalogEntry> entries;
    for (const json& type : quorvane::platform::parseJsonC<json>(nodeSpecJson()))
        offer(type, false, category, search, entries);
    const json library = quorvane::platform::parseJsonC<json>(libraryNodes());
    for (const json& type : library.value("nodes", json::array())) offer(type, true, category, search, entries);
    // The sort is stable, so types with equal orders keep the order they were offered in, built-in
    // ones before library ones.
    std::stable_sort(entries.begin(), entries.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
        return a.categoryOrder != b.categoryOrder ? a.categoryOrder < b.categoryOrder : a.order < b.order;
    });
    json categories = json::array();
    for (CatalogEntry& entry : entries) {
        // A group opens whenever the title differs from the one before, so the types of a category
        // must be neighbours after the sort. That holds as long as categories do not share a
        // categoryOrder.
        if (categories.empty() || categories.back()["category"] != entry.title)
            categories.push_back(json{{"category", entry.title}, {"nodes", json::array()}});
        categories.back()["nodes"].push_back(std::move(entry.item));
    }
    return ToolResult::fromJson(
        json{{"count", entries.size()},
             {"categories", categories},
             {"hint", "describe_node gives a type's params; library nodes (type node:<id>) add like any other."}});
}

ToolResult describeNodeTool(McpTools& tools, const json& arguments) {
    // When both are given, node wins over type.
    if (arguments.contains("node")) {
        Groom& groom = tools.impl().groom(stringArgument(arguments, "groom", ""));
        const std::string name = stringArgument(arguments, "node", "");
        const std::string graphText = graphJsonOf(groom);
        const json node = findGraphNode(quorvane::platform::parseJsonC<json>(graphText), name);
        json description = describe(quorvane::platform::parseJsonC<json>(GraphEdit(graphText).nodeSpecJson(name)));
        const json params = node.contains("params") && node["params"].is_object() ? node["params"] : json::object();
        // The value stored on the node replaces the spec's. This also brings back a stored false
        // or empty value that paramDescription left out; params the node does not store stay as
        // they were.
        for (json& param : description["params"]) {
            const auto found = params.find(textOf(param, "name"));
            if (found != params.end()) param["value"] = *found;
        }
        description["name"] = name;
        if (params.contains("definition"))
            description["definition"] = definitionSummary(textOf(node, "type"), params["definition"]);
        return ToolResult::fromJson(description);
    }
    if (!arguments.contains("type")) throw ToolError("give a node type (list_nodes), or a groom's node by \"node\"");
    const std::string type = stringArgument(arguments, "type", "");
    // A library node is described by adding it to an empty graph and reading the spec of the node
    // made there.
    if (!libraryNodeIdFromType(type).empty()) {
        GraphEdit document(R"({"version":1,"nodes":[],"connections":[]})");
        const std::string node = document.addNode(type);
        json description = describe(quorvane::platform::parseJsonC<json>(document.nodeSpecJson(node)));
        // The answer carries the type as it was asked for, whatever type the node's own spec
        // gives.
        description["type"] = type;
        return ToolResult::fromJson(description);
    }
    const json catalog = quorvane::platform::parseJsonC<json>(nodeSpecJson());
    // The match is exact, including case; a near miss falls through to the suggestions.
    for (const json& entry : catalog)
        if (textOf(entry, "type") == type) return ToolResult::fromJson(describe(entry));
    const std::string query = lowered(type);
    std::string suggestions;
    for (const json& entry : catalog) {
        const std::string name = lowered(textOf(entry, "type"));
        // Either name may contain the other, so "cur" and "curls" both suggest Curl. An empty type
        // is contained in each name and suggests the whole catalog.
        if (name.find(query) != std::string::npos || query.find(name) != std::string::npos)
            suggestions += (suggestions.empty() ? "" : ", ") + textOf(entry, "type");
    }
    throw ToolError(
        "no node type '" + type + "'" +
        (suggestions.empty() ? std::string(" (list_nodes lists them)") : " (did you mean " + suggestions + "?)"));
}

}  // namespace quorvane::cli
