/*
 * Takes a Compound apart, putting the nodes it holds back into the surrounding graph. Its Input
 * nodes disappear, and the links that began at them begin instead at whatever fed the matching
 * input outside. The definition is read and checked first, with the Compound's exposed values
 * written into a copy of the held nodes. After that the document is changed in place, with enough
 * of the former state kept to restore it if a later step throws. The record of moved nodes is
 * extended at the very end, once nothing more can be refused.
 */
#include <quorvane/platform/keyed_hash.h>
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_spec_from_json.h>
#include <quorvane/graph/operator_registry.h>

#include "document_json.h"
#include "graph_edit_state.h"
#include "graph_queries.h"

#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvane {

using detail::stringMember;
using nlohmann::json;

namespace {

using Feed = std::pair<std::string, std::string>;  // (source node, source output)

// The input an Input node of a definition stands for.
std::string inputNameOf(const json& inputNode) {
    // The result is looked up among the Compound's incoming links by input name. Params that are
    // missing or no object, or a name that is not text, lead to "strands".
    const auto params = inputNode.find("params");
    if (params != inputNode.end() && params->is_object()) {
        const auto name = params->find("name");
        if (name != params->end() && name->is_string()) return name->get<std::string>();
    }
    return "strands";
}

// A node object whose "name" is that text (a name that is no text is empty).
bool nameIs(const json& node, const std::string& name) {
    // The type tests have to come first: get_ref throws on a value that is not a string. It is
    // used so that comparing does not copy the name.
    if (!node.is_object()) return false;
    const auto member = node.find("name");
    if (member == node.end() || !member->is_string()) return name.empty();
    return member->get_ref<const std::string&>() == name;
}

}  // namespace

// Returns the new names of the nodes that came out, in the order they were held, without the Input
// nodes. It throws if the node is missing, is no Compound, holds an unregistered type or has no
// usable output.
std::vector<std::string> GraphEdit::expand(const std::string& compound) {
    json& graph = state_->graph;
    const json* found = nullptr;
    for (const json& node : detail::arrayMember(graph, "nodes"))
        if (nameIs(node, compound)) found = &node;
    if (!found) throw GraphError("no node named " + quoted(compound));
    // A copy, because the node itself is moved out of the array further down while its type,
    // params and position are still wanted. Of several nodes with this name, the last is the one
    // read.
    const json compoundNode = *found;
    if (stringMember(compoundNode, "type") != "Compound") throw GraphError(compound + " is not a Compound");

    const json definition = nodeDefinition(compoundNode);
    const json heldGraph = definition.contains("graph") ? definition.at("graph") : json::object();
    // Also a copy, so exposed values can be written into these nodes without changing the
    // definition.
    json held = detail::arrayMember(heldGraph, "nodes");

    const OperatorRegistry& registry = OperatorRegistry::builtin();
    // Checked before anything changes, and for the Input nodes too, although they are not carried
    // over.
    for (const json& node : held) {
        const std::string type = stringMember(node, "type");
        if (!registry.contains(type)) throw GraphError("unknown operator type " + quoted(type));
    }

    const json expose = definition.value("expose", json::object());
    const auto compoundParams = compoundNode.find("params");
    // Values set on the Compound would be lost with it, so they are written into the inner nodes
    // they stand for. If "amp" exposes "noise.amount" and the Compound holds amp 0.5, the held
    // noise gets amount 0.5. Exposed names the Compound does not set leave the inner value alone.
    if (expose.is_object() && compoundParams != compoundNode.end() && compoundParams->is_object()) {
        // The held nodes by name, in list order, read once: a Compound may
        // expose thousands of params, each naming its node.
        std::unordered_map<std::string, std::vector<json*>, platform::KeyedStringHash> heldNamed;
        // The pointers hold as long as held is not resized, and nothing in this block does that.
        for (json& node : held) heldNamed[stringMember(node, "name")].push_back(&node);
        for (const auto& entry : expose.items()) {
            if (!entry.value().is_string() || !compoundParams->contains(entry.key())) continue;
            const std::string target = entry.value().get<std::string>();
            // Split at the first dot: "a.b.c" means param "b.c" of node "a".
            const std::size_t dot = target.find('.');
            if (dot == std::string::npos) continue;  // names no param
            const std::string nodePart = target.substr(0, dot);
            const std::string paramPart = target.substr(dot + 1);
            const auto named = heldNamed.find(nodePart);
            if (named == heldNamed.end()) continue;
            for (json* node : named->second) {
                json& params = (*node)["params"];
                if (!params.is_object()) params = json::object();
                params[paramPart] = compoundParams->at(entry.key());
            }
        }
    }

    // An Input node does not count as the output. It vanishes on expanding, so a Compound that
    // merely passes its input through would leave no node to feed the links that go out.
    const std::string heldOutput = stringMember(heldGraph, "output");
    bool hasOutput = false;
    for (const json& node : held)
        if (stringMember(node, "type") != "Input" && stringMember(node, "name") == heldOutput) hasOutput = true;
    if (!hasOutput) throw GraphError(compound + " has no output node inside");

    // Keyed by the Compound's input name; if two links name the same input, the later one stands.
    std::map<std::string, Feed> incoming;
    // Whole links are copied, because the connections array is replaced before they are made
    // again.
    std::vector<json> leaving;
    for (const json& link : detail::arrayMember(graph, "connections")) {
        if (stringMember(link, "to") == compound)
            incoming[stringMember(link, "input")] = {stringMember(link, "from"), stringMember(link, "output")};
        if (stringMember(link, "from") == compound) leaving.push_back(link);
    }

    const auto place = detail::nodePosition(compoundNode);
    const bool wasOutput = detail::namesOutput(graph, compound);
    // The centre of the held nodes that have a "ui" member, Input nodes left out. If none has one,
    // the Compound's own position serves, which also avoids dividing by zero.
    double sumX = 0.0, sumY = 0.0;
    int placed = 0;
    for (const json& node : held) {
        if (stringMember(node, "type") == "Input" || !node.is_object() || !node.contains("ui")) continue;
        const auto [x, y] = detail::nodePosition(node);
        sumX += x;
        sumY += y;
        ++placed;
    }
    const double centreX = placed ? sumX / placed : place.first;
    const double centreY = placed ? sumY / placed : place.second;

    // The edit changes in place from here; a failure puts back what changed.
    const bool hadLinks = graph.contains("connections");
    const json formerLinks = hadLinks ? graph.at("connections") : json();
    const bool hadOutput = graph.contains("output");
    const json formerOutput = hadOutput ? graph.at("output") : json();
    const std::size_t formerMoved = state_->moved.size();
    json& nodes = graph.at("nodes");
    std::vector<std::pair<std::size_t, json>> removed;
    // Going backwards, an erase does not shift the places still to be visited, so each stored
    // index is the node's original one. Every node of this name goes, not just the one read above.
    for (std::size_t i = nodes.size(); i-- > 0;) {
        if (!nameIs(nodes[i], compound)) continue;
        removed.emplace_back(i, std::move(nodes[i]));
        nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const std::size_t keptCount = nodes.size();
    // The order matters: the added nodes past keptCount are cut off first, then the removed ones
    // go back from the lowest index up. For nodes taken from places 4 and 1, place 1 is filled
    // before 4, which makes both indices right again. Code in the try block must therefore do no
    // more to nodes than append.
    auto putBack = [&] {
        nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(keptCount), nodes.end());
        for (auto node = removed.rbegin(); node != removed.rend(); ++node)
            nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(node->first), std::move(node->second));
        if (hadLinks)
            graph["connections"] = formerLinks;
        else
            graph.erase("connections");
        if (hadOutput)
            graph["output"] = formerOutput;
        else
            graph.erase("output");
        state_->moved.resize(formerMoved);
    };

    std::vector<std::pair<std::string, std::string>> renames;
    try {
        // Keeps the links that do not touch the Compound; the others are made again below from
        // incoming and leaving.
        json links = json::array();
        for (const json& link : detail::readConnections(graph))
            if (detail::textRef(link, "from") != compound && detail::textRef(link, "to") != compound)
                links.push_back(link);
        detail::writableConnections(graph) = std::move(links);
        if (wasOutput) graph.erase("output");

        // Views of the names the nodes hold: a node's text stays put when
        // the array grows.
        std::unordered_set<std::string_view, platform::KeyedStringHash> names;
        names.reserve(nodes.size() + held.size());
        for (const json& node : nodes)
            if (node.is_object()) {
                const auto name = node.find("name");
                names.insert(name != node.end() && name->is_string()
                                 ? std::string_view(name->get_ref<const std::string&>())
                                 : std::string_view());
            }
        const auto taken = [&](const std::string& name) { return names.count(name) > 0; };

        std::map<std::string, Feed> feeds;
        std::map<std::string, std::string> newNameOf;
        for (std::size_t i = 0; i < held.size(); ++i) {
            json node = held[i];
            const std::string heldName = stringMember(node, "name");
            if (stringMember(node, "type") == "Input") {
                const auto feed = incoming.find(inputNameOf(node));
                // An input that nothing feeds gets an empty feed, which later tells its links to
                // be dropped.
                feeds[heldName] = feed != incoming.end() ? feed->second : Feed();
                continue;
            }
            // Unique among the surrounding nodes and those already brought out, as names grows
            // with each one.
            const std::string newName = detail::uniqueNameWhere(taken, heldName);
            node["name"] = newName;
            // A node without a position is set 40 units further along both axes per place in the
            // list, Input nodes counted: at index 2 it lands at +80, +80.
            double x = place.first + 40.0 * static_cast<double>(i);
            double y = place.second + 40.0 * static_cast<double>(i);
            if (node.contains("ui")) {
                const auto [nodeX, nodeY] = detail::nodePosition(node);
                // Keeps the layout but centres it on the Compound. Nodes at (0, 0) and (100, 0)
                // have their centre at (50, 0); with the Compound at (300, 200) they land at (250,
                // 200) and (350, 200).
                x = nodeX - centreX + place.first;
                y = nodeY - centreY + place.second;
            }
            node["ui"] = {{"x", x}, {"y", y}};
            if (!node.contains("params") || !node.at("params").is_object()) node["params"] = json::object();
            nodes.push_back(std::move(node));
            // The view must be of the text now in the array; newName ends with this turn of the
            // loop and would leave it dangling.
            names.insert(nodes.back().at("name").get_ref<const std::string&>());
            renames.emplace_back(heldName, newName);
            // Keeps the first entry, so with two held nodes of one name the links go to the first.
            // renames lists both.
            newNameOf.emplace(heldName, newName);
        }

        // Empty for a name that was not brought out, which includes the Input nodes.
        auto renamed = [&](const std::string& name) {
            const auto found = newNameOf.find(name);
            return found == newNameOf.end() ? std::string() : found->second;
        };
        struct HeldLink {
            Feed source;
            std::string target, input;
        };
        std::vector<HeldLink> heldLinks;
        std::string unheld;  // the refusal of the first link to a node the compound does not hold
        for (const json& link : detail::arrayMember(heldGraph, "connections")) {
            const std::string from = stringMember(link, "from");
            Feed source;
            // A link from an Input node is tied to the outer source, with that source's output
            // name. If scatter feeds the Compound's "strands" and inside that Input leads to
            // noise, the result is a link from scatter to noise.
            const auto feed = feeds.find(from);
            if (feed != feeds.end())
                source = feed->second;
            else
                source = {renamed(from), stringMember(link, "output")};
            const std::string target = renamed(stringMember(link, "to"));
            // Kept for later instead of thrown at once, so that a refusal of one of the links
            // before it is reported first.
            if (target.empty()) {
                unheld = compound + " links " + from + " to a node it does not hold (" + stringMember(link, "to") + ")";
                break;
            }
            // An empty source means an unfed input or an unknown node; the target's input is then
            // left open.
            if (!source.first.empty()) heldLinks.push_back({source, target, stringMember(link, "input")});
        }
        // Made together, the graph read once; what the batch cannot vouch
        // for is made link by link, for connect's own refusal.
        bool batched = false;
        if (!heldLinks.empty()) {
            try {
                detail::LinkBatch batch(graph);
                for (const HeldLink& link : heldLinks)
                    batch.add(link.source.first, link.target, link.input, link.source.second);
                batched = batch.finish(graph);
            } catch (const std::exception&) {
                batched = false;
            }
        }
        // Reached when the batch threw or declined; an error from connect now passes to the caller
        // by way of the catch below.
        if (!batched)
            for (const HeldLink& link : heldLinks)
                connect(link.source.first, link.target, link.input, link.source.second);
        if (!unheld.empty()) throw GraphError(unheld);
        const std::string outputName = renamed(heldOutput);
        // The held output node takes the Compound's place as the source of its outgoing links.
        for (const json& link : leaving) connect(outputName, stringMember(link, "to"), stringMember(link, "input"));
        if (wasOutput) setOutputNode(outputName);
    } catch (...) {
        // Whatever was thrown is passed on unchanged once the nodes, links, output and moved
        // record are back as they were.
        putBack();
        throw;
    }
    // The reverse of what collapse notes: "compound/noise" is recorded as moved to the node's new
    // name.
    for (const auto& [heldName, newName] : renames) state_->moved.emplace_back(compound + "/" + heldName, newName);

    std::vector<std::string> newNames;
    for (const auto& rename : renames) newNames.push_back(rename.second);
    return newNames;
}

}  // namespace quorvane
