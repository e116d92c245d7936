/*
 * Keeps an editable graph as one JSON document. The constructor checks the text's depth, parses it
 * and swaps library nodes for their resolved form; later queries and edits then work on that JSON
 * in place. Lookups by name go through findNode, and requireNode turns a miss into a GraphError.
 * Readers go through readNodes, which accepts a missing node list, while writers go through
 * writableNodes, which puts one into the document.
 */
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/foundation/built_once.h>

#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/graph_json_library.h>
#include <quorvane/nodes/library_node.h>
#include <quorvane/foundation/white_space.h>

#include <quorvane/graph/channel_report.h>
#include <quorvane/nodes/node_spec_from_json.h>

#include "document_json.h"
#include "foundation/text/json_nesting.h"
#include "graph_edit_state.h"
#include "graph_queries.h"
#include <quorvane/platform/json_parse.h>

#include <set>
#include <utility>
#include <vector>

namespace quorvane {

using nlohmann::json;

namespace {

std::string nestingMessage(const std::string& what) {
    return what + " nests deeper than " + std::to_string(detail::kJsonNestingLimit) + " levels";
}

// Turns each "node:<id>" element into the Compound or Script form the node
// library gives it, so the document holds no library types afterwards.
void resolveLibraryNodes(json& graph) {
    if (!graph.contains("nodes") || !graph.at("nodes").is_array()) return;
    for (json& node : graph.at("nodes")) {
        if (!node.is_object()) continue;
        const std::string id = libraryNodeIdFromType(detail::textOr(node, "type", ""));
        if (id.empty()) continue;
        const json params = node.value("params", json::object());
        std::string typeName;
        // Params that are not an object reach the resolver as an empty string. The resolver also
        // fills typeName, which becomes the node's type below.
        const std::string resolved =
            resolveLibraryNode(id, params.is_object() ? params.dump() : std::string(), typeName);
        // The constructor's depth check saw only the outer text, so the resolver's answer needs
        // its own before the recursive parse.
        if (!detail::jsonNestsWithin(resolved)) throw GraphError(nestingMessage("library node '" + id + "'"));
        json given = quorvane::platform::parseJsonC<json>(resolved);
        // The params sit below a groom file, its graph, the graph's nodes and
        // the node: a definition that would take the file past what a reader
        // takes is kept as its text, which reads the same.
        if (!detail::jsonNestsWithin(resolved, detail::kJsonNestingLimit - 4) && given.is_object() &&
            given.contains("definition") && !given["definition"].is_string())
            given["definition"] = given["definition"].dump();
        // The whole params value is replaced, so the node's own params survive only as far as the
        // resolver's answer carries them.
        node["params"] = std::move(given);
        node["type"] = typeName;
    }
}

}  // namespace

GraphEdit::GraphEdit(const std::string& graphJson) : state_(std::make_unique<State>()) {
    const std::string& text = isBlankText(graphJson) ? std::string("{}") : graphJson;
    // The document is walked recursively; a hostile depth is refused first.
    if (!detail::jsonNestsWithin(text)) throw GraphError(nestingMessage("the graph"));
    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // it ends in the same error as a list or a number.
    json graph = quorvane::platform::parseJsonC<json>(text, nullptr, false);
    if (!graph.is_object()) throw GraphError("the graph is not a JSON object");
    resolveLibraryNodes(graph);
    state_->graph = std::move(graph);
}

GraphEdit::GraphEdit(const GraphEdit& other) : state_(std::make_unique<State>(*other.state_)) {}
// A moved-from edit holds a null state_, so it may only be assigned to or destroyed.
GraphEdit::GraphEdit(GraphEdit&& other) noexcept = default;
GraphEdit& GraphEdit::operator=(const GraphEdit& other) {
    // The copy is built before the old state is released, so a throw while copying leaves this
    // edit as it was.
    if (this != &other) state_ = std::make_unique<State>(*other.state_);
    return *this;
}
GraphEdit& GraphEdit::operator=(GraphEdit&& other) noexcept = default;
// Defined where State is complete, because unique_ptr needs the full type to delete it.
GraphEdit::~GraphEdit() = default;

std::string GraphEdit::toJson() const { return state_->graph.dump(); }

void GraphEdit::completeParams() {
    // Depth 0 marks the graph's own nodes. A graph without a node list gains an empty one here, so
    // "{}" becomes {"nodes":[]}.
    for (json& node : writableNodes(state_->graph)) completeNode(node, 0);
}

const json& GraphEdit::graph() const { return state_->graph; }

bool GraphEdit::hasNode(const std::string& name) const { return findNode(state_->graph, name) != nullptr; }

std::string GraphEdit::nodeType(const std::string& name) const {
    return detail::textOr(requireNode(state_->graph, name), "type", "");
}

// Names come in document order with duplicates kept; an object without a name yields "", and
// elements that are not objects are skipped.
std::vector<std::string> GraphEdit::nodeNames() const {
    std::vector<std::string> names;
    for (const json& node : readNodes(state_->graph))
        if (node.is_object()) names.push_back(detail::textOr(node, "name", ""));
    return names;
}

std::string GraphEdit::uniqueName(const std::string& base) const {
    std::set<std::string> names;
    for (const json& node : readNodes(state_->graph))
        if (node.is_object()) names.insert(detail::textOr(node, "name", ""));
    return detail::uniqueNameAmong(names, base);
}

std::string GraphEdit::outputNode() const { return detail::textOr(state_->graph, "output", ""); }

void GraphEdit::setOutputNode(const std::string& name) {
    // Throws before anything is written, so a refused name leaves the old output in place.
    requireNode(state_->graph, name);
    state_->graph["output"] = name;
}

void GraphEdit::clearPositions() {
    for (json& node : writableNodes(state_->graph))
        if (node.is_object()) node.erase("ui");
}

const std::vector<std::pair<std::string, std::string>>& GraphEdit::movedNodes() const { return state_->moved; }

std::string GraphEdit::nodeSpecJson(const std::string& name) const {
    return nodeSpecFromJson(requireNode(state_->graph, name)).dump();
}

std::string GraphEdit::channels(const std::vector<std::string>& guideMaps) const {
    return graphChannels(toJson(), guideMaps);
}

// The first match wins when names repeat. A node without a "name" member answers to the empty
// name.
const json* findNode(const json& graph, const std::string& name) {
    for (const json& node : readNodes(graph)) {
        if (!node.is_object()) continue;
        const auto member = node.find("name");
        if (member == node.end() ? name.empty() : member->get_ref<const std::string&>() == name) return &node;
    }
    return nullptr;
}

json* findNode(json& graph, const std::string& name) {
    // The cast only undoes the const added on this line: a hit lies in the caller's mutable graph,
    // since the shared empty array has no element to point to.
    return const_cast<json*>(findNode(static_cast<const json&>(graph), name));
}

const json& requireNode(const json& graph, const std::string& name) {
    const json* node = findNode(graph, name);
    if (!node) throw GraphError("no node named " + quoted(name));
    return *node;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

const json& readNodes(const json& graph) {
    static BuiltOnce<const json> kEmpty;
    if (graph.is_object()) {
        const auto found = graph.find("nodes");
        if (found != graph.end() && found->is_array()) return *found;
    }
    return kEmpty.get([] { return json::array(); });
}

json& writableNodes(json& graph) {
    json& nodes = graph["nodes"];
    // A "nodes" value of another kind is dropped, as is the null that operator[] inserts for a
    // missing key.
    if (!nodes.is_array()) nodes = json::array();
    return nodes;
}

std::string normalizeGraphJson(const std::string& graphJson) {
    GraphEdit edit(graphJson);
    edit.completeParams();
    return edit.toJson();
}

// Follows renames to the last name: with a to b and b to c, "a" gives "c". The step limit ends
// cycles, and it also cuts off longer chains at their sixteenth successor.
std::string resolveRenamedNode(const std::map<std::string, std::string>& renames, const std::string& name) {
    std::string current = name;
    for (int step = 0; step < 16; ++step) {
        const auto next = renames.find(current);
        if (next == renames.end()) break;
        current = next->second;
    }
    return current;
}

}  // namespace quorvane
