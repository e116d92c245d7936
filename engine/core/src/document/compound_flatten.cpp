/*
 * Replaces Compounds by the nodes they hold, each renamed to the path "compound/node", and records
 * where the Compound's output and exposed params went. flattenCompounds takes one Compound per
 * pass, expands it, renames the nodes that came out and starts looking again, so nested Compounds
 * are met in later passes. Compounds that staysCompound picks out, or that expand refuses, remain
 * in the graph. resolveExposedParam then reads the recorded params for callers that still use the
 * old names.
 */
#include <quorvane/platform/keyed_hash.h>
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_spec_from_json.h>

#include "document_json.h"
#include "graph_edit_state.h"
#include "graph_queries.h"

#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quorvane {

using detail::stringMember;
using nlohmann::json;

namespace {

// Counts attempts to expand, refused ones included; Compounds still left after that many stay as
// they are.
constexpr int kFlattenPasses = 4096;
// Ends the lookup even if exposed entries lead back to each other.
constexpr int kResolveSteps = 16;

// A Compound that needs its own evaluation: repeated, always evaluated,
// iterating, bypassed or driven by controls.
bool staysCompound(const json& node) {
    const auto params = node.find("params");
    if (params != node.end() && params->is_object()) {
        const auto repeat = params->find("repeat");
        // Numbers are compared as doubles, so 1 and 1.0 both count as no repeat, while 0 and 2
        // keep the Compound.
        if (repeat != params->end() && repeat->is_number() && !(repeat->get<double>() == 1.0)) return true;
    }
    const auto evaluation = node.find("evaluation");
    if (evaluation != node.end() && *evaluation == "always") return true;
    const json definition = nodeDefinition(node);
    const json& graph = definition.contains("graph") ? definition.at("graph") : json::object();
    for (const json& inner : detail::arrayMember(graph, "nodes")) {
        if (!inner.is_object() || stringMember(inner, "type") != "Input") continue;
        const auto innerParams = inner.find("params");
        // An Input node named "iteration" is how a definition shows that it reads the iteration.
        if (innerParams != inner.end() && innerParams->is_object() && stringMember(*innerParams, "name") == "iteration")
            return true;
    }
    if (node.value("bypass", false)) return true;
    return node.contains("paramControls");
}

// The renames made in one pass over the graph, as renameNode would make them
// one after another, when no new name is taken at its turn (each is free in
// the graph and among the others); false, with nothing changed, otherwise.
bool renameAtOnce(json& graph, std::vector<std::pair<std::string, std::string>>& moved,
                  const std::vector<std::pair<std::string, std::string>>& renames) {
    if (renames.empty()) return true;
    // The views point into renames, which must stay unchanged until the end of the function.
    std::unordered_map<std::string_view, std::string_view, platform::KeyedStringHash> newNameOf;
    std::unordered_set<std::string_view, platform::KeyedStringHash> newNames;
    for (const auto& rename : renames) {
        // Refuses an empty new name, an old name listed twice and two nodes bound for one name.
        if (rename.second.empty() || !newNameOf.emplace(rename.first, rename.second).second ||
            !newNames.insert(rename.second).second)
            return false;
    }
    std::unordered_set<std::string_view, platform::KeyedStringHash> found;
    for (const json& node : detail::arrayMember(graph, "nodes")) {
        if (!node.is_object()) continue;
        const std::string& name = detail::textRef(node, "name");
        // A name counts as taken even if its holder is itself to be renamed: with a to b and b to
        // c, the first would find b in use.
        if (newNames.count(name)) return false;
        if (newNameOf.count(name)) found.insert(name);
    }
    // Some old name is not in the graph. Up to here nothing has been written, so the caller can
    // still rename one by one.
    if (found.size() != renames.size()) return false;

    const auto renamed = [&](json& value, const char* key) {
        const auto found = newNameOf.find(detail::textRef(value, key));
        if (found != newNameOf.end()) value[key] = std::string(found->second);
    };
    for (json& node : writableNodes(graph))
        if (node.is_object()) renamed(node, "name");
    for (json& link : detail::writableConnections(graph)) {
        renamed(link, "from");
        renamed(link, "to");
    }
    // Without this check a graph with no output would read as the empty name, and renaming a node
    // with that name would give the graph an output.
    if (graph.contains("output")) {
        const auto found = newNameOf.find(detail::textOr(graph, "output", ""));
        if (found != newNameOf.end()) graph["output"] = std::string(found->second);
    }
    moved.insert(moved.end(), renames.begin(), renames.end());
    return true;
}

}  // namespace

// Follows exposed params inward until a node or param has no entry. For example, size on compound1
// leads to strength on compound1/clump1, and a pair with no entry comes back as it was given.
std::pair<std::string, std::string> CompoundFlattening::resolveExposedParam(const std::string& node,
                                                                            const std::string& param) const {
    std::pair<std::string, std::string> current{node, param};
    for (int step = 0; step < kResolveSteps; ++step) {
        const auto compound = exposed.find(current.first);
        if (compound == exposed.end()) break;
        const auto target = compound->second.find(current.second);
        if (target == compound->second.end()) break;
        current = target->second;
    }
    return current;
}

CompoundFlattening GraphEdit::flattenCompounds() {
    CompoundFlattening result;
    // Names not to be tried again; without them the first Compound that stays would be chosen in
    // every pass.
    std::set<std::string> kept;
    for (int pass = 0; pass < kFlattenPasses; ++pass) {
        std::string chosen;
        json definition;
        bool found = false;
        {
            for (const json& node : detail::arrayMember(state_->graph, "nodes")) {
                if (!node.is_object()) continue;
                const auto type = node.find("type");
                if (type == node.end() || !type->is_string() || type->get_ref<const std::string&>() != "Compound")
                    continue;
                const std::string name = stringMember(node, "name");
                if (kept.count(name)) continue;
                if (staysCompound(node)) {
                    kept.insert(name);
                    continue;
                }
                chosen = name;
                found = true;
                // Copied now, because expand removes the node that holds it.
                definition = nodeDefinition(node);
                break;
            }
        }
        if (!found) break;

        const json& graph = definition.contains("graph") ? definition.at("graph") : json::object();
        std::vector<std::string> heldNames;
        // Input nodes are left out so that this list pairs index by index with the names expand
        // returns.
        for (const json& inner : detail::arrayMember(graph, "nodes"))
            if (stringMember(inner, "type") != "Input") heldNames.push_back(stringMember(inner, "name"));
        const std::string outputName = stringMember(graph, "output");
        const json expose = definition.value("expose", json::object());

        std::vector<std::string> newNames;
        try {
            newNames = expand(chosen);
        } catch (const GraphError&) {
            // The Compound stays in the graph, and the search moves on to the others.
            kept.insert(chosen);
            continue;
        }
        // The renames below pair the lists by position, so lists of different length must not get
        // that far.
        if (newNames.size() != heldNames.size())
            throw GraphError("flattening " + chosen + ": its nodes came out " + std::to_string(newNames.size()));
        std::vector<std::pair<std::string, std::string>> renames;
        for (std::size_t j = 0; j < heldNames.size(); ++j) {
            // A held clump1 that came out as clump11 because the name was in use becomes
            // compound1/clump1.
            std::string path = chosen + "/" + heldNames[j];
            if (newNames[j] != path) renames.emplace_back(newNames[j], std::move(path));
        }
        // When the quick way declines, renameNode goes through the same list in order and throws
        // for a name it cannot give.
        if (!renameAtOnce(state_->graph, state_->moved, renames))
            for (const auto& rename : renames) renameNode(rename.first, rename.second);
        result.outputPaths[chosen] = chosen + "/" + outputName;
        if (expose.is_object()) {
            for (const auto& entry : expose.items()) {
                if (!entry.value().is_string()) continue;
                const std::string target = entry.value().get<std::string>();
                // Split at the first dot: "clump1.a.b" means param "a.b" of clump1.
                const std::size_t dot = target.find('.');
                if (dot == std::string::npos) continue;
                result.exposed[chosen][entry.key()] = {chosen + "/" + target.substr(0, dot), target.substr(dot + 1)};
            }
        }
    }
    return result;
}

}  // namespace quorvane
