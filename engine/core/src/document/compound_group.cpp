/*
 * Turns a set of nodes into one Compound node that holds them as a graph of its own. The links are
 * first sorted by whether their ends lie inside the set, then one inner node is settled on as the
 * group's output, and the definition is built with an Input node per distinct outside source. All
 * reading is done on a parsed copy of the document. The graph changes are made on a copy of the
 * edit, whose state is swapped in after the last of them has succeeded, so a refusal on the way
 * leaves this edit's graph as it was.
 */
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/graph/graph_error.h>

#include "graph_edit_state.h"
#include "graph_queries.h"
#include <quorvane/platform/json_parse.h>

#include <set>

namespace quorvane {

using detail::stringMember;
using nlohmann::json;

namespace {

// One outside output that feeds the set. Links from the same node and output share an entry, so
// the group gets one input for them however many inner nodes they reach.
struct Source {
    std::string node;
    std::string output;
    std::string input;  // the definition's input it feeds
};

}  // namespace

// Returns the name the new node got; an empty compound asks for a unique one. Names that match no
// node are passed over, and it throws when none match, when several nodes feed the outside, or
// when no single output node can be found.
std::string GraphEdit::collapse(const std::vector<std::string>& names, const std::string& compound) {
    const json work = quorvane::platform::parseJsonC<json>(toJson());
    const json& nodes = detail::arrayMember(work, "nodes");
    const json& links = detail::arrayMember(work, "connections");

    const std::set<std::string> wanted(names.begin(), names.end());
    // These pointers, like the link pointers below, point into work, which is const and outlives
    // them.
    std::vector<const json*> selection;
    std::set<std::string> inside;
    for (const json& node : nodes) {
        if (!node.is_object() || !wanted.count(stringMember(node, "name"))) continue;
        selection.push_back(&node);
        inside.insert(stringMember(node, "name"));
    }
    if (selection.empty()) throw GraphError("nothing to collapse");

    std::vector<const json*> internal, entering, leaving;
    // A set, so one node with several leaving links still counts as one feeder.
    std::set<std::string> feeders;
    for (const json& link : links) {
        const bool fromInside = inside.count(stringMember(link, "from")) > 0;
        const bool toInside = inside.count(stringMember(link, "to")) > 0;
        if (fromInside && toInside) {
            internal.push_back(&link);
        } else if (toInside) {
            entering.push_back(&link);
        } else if (fromInside) {
            leaving.push_back(&link);
            feeders.insert(stringMember(link, "from"));
        }
    }
    if (feeders.size() > 1)
        throw GraphError("only one of the nodes may feed the rest of the graph (" +
                         detail::joinNames(std::vector<std::string>(feeders.begin(), feeders.end()), ", ") + " do)");
    // The leaving links are made again at the end without an output name, so a link from a named
    // output could not be kept and is refused here.
    for (const json* link : leaving) {
        const std::string output = stringMember(*link, "output");
        if (output.empty()) continue;
        throw GraphError(stringMember(*link, "from") + " feeds the rest of the graph from its output '" + output +
                         "': a group gives its node's first output only");
    }

    // A graph with no output node leaves the member out: then none is inside,
    // not even a selected node that carries the empty name.
    const std::string graphOutput = stringMember(work, "output");
    const bool outputInside = work.contains("output") && inside.count(graphOutput) != 0;
    // The output node is chosen in this order: the node that feeds the outside, else the graph's
    // own output if it is inside, else the node that feeds nothing inside. For a selected chain a,
    // b, c with no links out, that last case gives c. Two loose nodes give two candidates and a
    // closed loop gives none; both are refused.
    std::vector<std::string> candidates;
    if (feeders.size() == 1) {
        candidates = {*feeders.begin()};
    } else if (outputInside) {
        candidates = {graphOutput};
    } else {
        for (const json* node : selection) {
            const std::string name = stringMember(*node, "name");
            bool feedsInside = false;
            for (const json& link : links)
                if (stringMember(link, "from") == name && inside.count(stringMember(link, "to"))) feedsInside = true;
            if (!feedsInside) candidates.push_back(name);
        }
    }
    if (candidates.size() != 1) throw GraphError("the nodes need one output node");
    const std::string held = candidates.front();

    json heldNodes = json::array();
    for (const json* node : selection) heldNodes.push_back(*node);
    json heldLinks = json::array();
    for (const json* link : internal) heldLinks.push_back(*link);
    json inputs = json::array();
    std::vector<Source> sources;
    std::set<std::string> inputNames;
    // The first link from a source makes its input and its Input node; later links from it reuse
    // them. Say a feeds an input "strands", and b then feeds another node's "strands": the first
    // becomes "strands" and the second, finding that taken, becomes "b". A link from b's output
    // "uv" to a third "strands" becomes "b_uv".
    for (const json* link : entering) {
        const std::string from = stringMember(*link, "from");
        const std::string output = stringMember(*link, "output");
        std::string inputName;
        for (const Source& source : sources)
            if (source.node == from && source.output == output) inputName = source.input;
        if (inputName.empty()) {
            inputName = stringMember(*link, "input");
            if (inputNames.count(inputName)) {
                // Kept unique, so the definition never holds two Input nodes of one name.
                const std::string fallback = output.empty() ? from : from + "_" + output;
                inputName = inputNames.count(fallback) ? detail::uniqueNameAmong(inputNames, fallback) : fallback;
            }
            // Asked of this edit, where the source is still linked as before. The type goes into
            // both the declared input and the Input node, which have to agree.
            const std::string type = outputType(from, output);
            json entry = json::object();
            entry["name"] = inputName;
            entry["type"] = type;
            inputs.push_back(std::move(entry));
            json inputNode = json::object();
            inputNode["name"] = "in_" + inputName;
            inputNode["type"] = "Input";
            inputNode["params"] = {{"name", inputName}, {"type", type}};
            heldNodes.push_back(std::move(inputNode));
            sources.push_back({from, output, inputName});
            inputNames.insert(inputName);
        }
        // The source's output name is left out here because the inner link starts at the Input
        // node; the outer link made from sources carries it.
        json rewritten = json::object();
        rewritten["from"] = "in_" + inputName;
        rewritten["to"] = stringMember(*link, "to");
        rewritten["input"] = stringMember(*link, "input");
        heldLinks.push_back(std::move(rewritten));
    }

    json heldGraph = json::object();
    heldGraph["version"] = 1;
    heldGraph["nodes"] = std::move(heldNodes);
    heldGraph["connections"] = std::move(heldLinks);
    heldGraph["output"] = held;
    json definition = json::object();
    definition["graph"] = std::move(heldGraph);
    definition["inputs"] = std::move(inputs);
    definition["expose"] = json::object();
    json params = json::object();
    params["definition"] = std::move(definition);

    // The Compound goes to the mean position of the nodes it replaces: (0, 0) and (100, 40) give
    // (50, 20). The selection is not empty here, so the division is sound.
    double sumX = 0.0, sumY = 0.0;
    for (const json* node : selection) {
        const auto [x, y] = detail::nodePosition(*node);
        sumX += x;
        sumY += y;
    }
    const double count = static_cast<double>(selection.size());

    GraphEdit copy(*this);
    // Removal comes before naming, so the Compound may take the name of a node it swallows. The
    // hasNode test covers two selected nodes of one name, where the second turn finds the name
    // already gone.
    for (const json* node : selection)
        if (copy.hasNode(stringMember(*node, "name"))) copy.removeNode(stringMember(*node, "name"));
    const std::string name = compound.empty() ? copy.uniqueName("compound") : compound;
    const std::string made = copy.addNode("Compound", name, params.dump(), sumX / count, sumY / count);
    for (const Source& source : sources) copy.connect(source.node, made, source.input, source.output);
    for (const json* link : leaving) copy.connect(made, stringMember(*link, "to"), stringMember(*link, "input"));
    if (outputInside) copy.setOutputNode(made);

    std::swap(state_, copy.state_);
    // Recorded after the swap, so the entries land in the state that is kept. A node "noise" put
    // into "compound" is noted as moved to "compound/noise".
    for (const json* node : selection) {
        const std::string nodeName = stringMember(*node, "name");
        const std::string path = made + "/" + nodeName;
        if (path != nodeName) state_->moved.emplace_back(nodeName, path);
    }
    return made;
}

}  // namespace quorvane
