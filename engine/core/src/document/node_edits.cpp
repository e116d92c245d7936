/*
 * Adds, removes and renames nodes in the graph's JSON, and keeps the connections and the "output"
 * member in step, since both refer to nodes by name. A library type is first turned into a plain
 * type, a name and params, and then goes through addNode a second time, so a single path builds
 * and appends nodes.
 */
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/graph/graph_error.h>
#include <quorvane/presets/preset_fit.h>

#include "document_json.h"
#include "foundation/text/finite_number.h"
#include "graph_edit_state.h"
#include "graph_queries.h"
#include "library_lookup.h"
#include <quorvane/platform/json_parse.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quorvane {

using nlohmann::json;

namespace {

// "node:t.frizz" asks for the library entry t.frizz; the prefix with nothing behind it is looked
// up as an operator type instead.
const std::string kLibraryPrefix = "node:";

// Empty text means no params; a value that is not an object, such as an array, throws.
json paramsFromText(const std::string& text) {
    json params = text.empty() ? json::object() : detail::parseQuietly(text);
    if (!params.is_object()) throw GraphError("a node's params are a JSON object");
    return params;
}

// Right of every node: the largest "ui"."x" plus 240, 0 for an empty graph.
double nextX(const json& graph) {
    // Also the floor of the result: if all nodes lie left of -240, the next is still placed at 0.
    // A node without a "ui" object counts as at 0, so the next lands at 240 or further right;
    // nodes at 0 and 480 give 720.
    double largest = -240.0;
    for (const json& node : readNodes(graph)) {
        double x = 0.0;
        if (node.is_object()) {
            const auto ui = node.find("ui");
            if (ui != node.end() && ui->is_object()) x = detail::numberMember(*ui, "x");
        }
        largest = std::max(largest, x);
    }
    return largest + 240.0;
}

}  // namespace

std::string GraphEdit::addNode(const std::string& type, const std::string& name, const std::string& paramsJson,
                               std::optional<double> x, std::optional<double> y, std::optional<double> groomSize) {
    // A NaN or infinity would be written as null, which the next placement reads as 0.
    for (const auto& [axis, value] : {std::pair<const char*, std::optional<double>>{"x", x}, {"y", y}})
        if (value && !std::isfinite(*value))
            throw GraphError(std::string("a node's ") + axis + " must be a finite number, not " +
                             detail::numberText(*value));
    // A groom size that is no number scales nothing, as one of 0 or below:
    // the node keeps its own defaults, and no NaN or infinity is written.
    if (groomSize && !std::isfinite(*groomSize)) groomSize.reset();
    json& graph = state_->graph;
    if (type.compare(0, kLibraryPrefix.size(), kLibraryPrefix) == 0 && type.size() > kLibraryPrefix.size()) {
        const std::string id = type.substr(kLibraryPrefix.size());
        std::optional<detail::LibraryNodeToAdd> entry = detail::libraryNodeToAdd(id, groomSize);
        if (!entry) throw GraphError("no library node " + quoted(id) + " in the node folders");
        json params = paramsFromText(paramsJson);
        // Set after the caller's params are read, so a "definition" among them gives way to the
        // library's.
        params["definition"] = std::move(entry->definition);
        const std::string nodeName = name.empty() ? uniqueName(entry->name) : name;
        // The size is left out because the definition is fitted already; passing it on would fit
        // the params a second time.
        return addNode(entry->type, nodeName, params.dump(), x, y, std::nullopt);
    }

    const json spec = operatorSpec(type);
    const std::string nodeName = name.empty() ? uniqueName(type) : name;
    if (findNode(graph, nodeName)) throw GraphError("a node named " + quoted(nodeName) + " exists");
    json params = paramsFromText(paramsJson);
    if (groomSize) params = quorvane::platform::parseJsonC<json>(fitNodeParamsJson(type, params.dump(), groomSize));
    detail::giveFreshSeed(graph, type, params);

    // The node is built aside and appended last, so an add that throws on the way leaves no
    // half-made node in the list.
    json node = json::object();
    node["name"] = nodeName;
    node["type"] = type;
    const auto version = spec.find("version");
    // A spec without a whole-number version counts as version 1.
    node["version"] = version != spec.end() && version->is_number_integer() ? version->get<int64_t>() : 1;
    node["params"] = std::move(params);
    json ui = json::object();
    ui["x"] = static_cast<double>(x ? *x : nextX(graph));
    ui["y"] = static_cast<double>(y ? *y : 0.0);
    node["ui"] = std::move(ui);
    completeNode(node, 0);
    writableNodes(graph).push_back(std::move(node));
    return nodeName;
}

void GraphEdit::removeNode(const std::string& name) {
    json& graph = state_->graph;
    requireNode(graph, name);
    json nodes = json::array();
    for (const json& node : readNodes(graph))
        if (!node.is_object() || detail::textRef(node, "name") != name) nodes.push_back(node);
    // Links at either end of the node go with it. Both new lists are finished before the first is
    // put in place, so a throw while filtering cannot leave links to a node already gone.
    json links = json::array();
    for (const json& link : detail::readConnections(graph))
        if (detail::textRef(link, "from") != name && detail::textRef(link, "to") != name) links.push_back(link);
    writableNodes(graph) = std::move(nodes);
    detail::writableConnections(graph) = std::move(links);
    // Otherwise "output" would go on naming a node that is no longer there.
    if (detail::namesOutput(graph, name)) graph.erase("output");
}

void GraphEdit::renameNode(const std::string& name, const std::string& newName) {
    json& graph = state_->graph;
    requireNode(graph, name);
    if (newName.empty()) throw GraphError("a node needs a name");
    // Must come before the next check, which would find the node itself and refuse its own name as
    // taken.
    if (newName == name) return;
    if (findNode(graph, newName)) throw GraphError("a node named " + quoted(newName) + " exists");
    for (json& node : writableNodes(graph))
        if (node.is_object() && detail::textRef(node, "name") == name) node["name"] = newName;
    for (json& link : detail::writableConnections(graph)) {
        // The two ends are tested apart, so a link from the node to itself is changed at both.
        if (detail::textRef(link, "from") == name) link["from"] = newName;
        if (detail::textRef(link, "to") == name) link["to"] = newName;
    }
    if (detail::namesOutput(graph, name)) graph["output"] = newName;
    // Old name first. A rename to the same name returned above and is not recorded.
    state_->moved.emplace_back(name, newName);
}

}  // namespace quorvane
