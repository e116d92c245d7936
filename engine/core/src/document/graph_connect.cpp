/*
 * Adds, removes and rechecks the links in a graph's "connections" list. A new link has its ends,
 * types and cycles checked before the list is touched, so a refusal leaves the graph unchanged.
 * Linking by hand makes the same link and then may switch a param on the target node; rechecking
 * replays the stored list link by link through the same path. Both keep a copy of the former list
 * and put it back if a later step throws.
 */
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_spec_from_json.h>
#include <quorvane/graph/param.h>

#include "document_json.h"
#include "graph_edit_state.h"
#include "graph_queries.h"

#include <algorithm>
#include <set>

namespace quorvane {

using nlohmann::json;

namespace {

// What a hand-drawn link into a node's input switches the node to use.
struct HandLinkRule {
    const char* type;
    const char* input;
    const char* param;
    // The one value a hand-drawn link may overwrite; any other value already set is kept.
    const char* replaceable;
    const char* withoutGuides;
    const char* withGuides;
};

// Each input name stands in one row only, and connectByHand counts on that: the first row whose
// input matches settles the answer, even when the node type differs. Cards has the same value in
// both last columns, so its param becomes "guides" whatever feeds the link.
constexpr HandLinkRule kHandLinkRules[] = {
    {"Clump", "centers", "centersFrom", "pick", "inputPoints", "inputCurves"},
    {"Cards", "guides", "cardsFrom", "strands", "guides", "guides"},
};

// Whether the chain up from src through each node's first Curves input
// reaches a Guides node.
bool sourceLeadsToGuides(const json& graph, const std::string& src) {
    std::set<std::string> visited;
    std::string current = src;
    // The walk ends at a node nothing feeds or at one already seen, so two nodes feeding each
    // other give false instead of an endless loop.
    while (!current.empty() && visited.insert(current).second) {
        // Throws when a link names a node the graph lacks; connectByHand depends on this to take
        // its link back.
        const json& node = requireNode(graph, current);
        if (detail::textOr(node, "type", "") == "Guides") return true;
        std::string next;
        const json ports = detail::portsOf(graph, current);
        for (const json& port : detail::arrayMember(ports, "inputs")) {
            if (detail::textOr(port, "type", "") != "Curves") continue;
            next = detail::connectionSource(graph, current, detail::textOr(port, "name", ""));
            break;
        }
        current = next;
    }
    return false;
}

}  // namespace

namespace detail {

// Returns quietly when the output fits the input and throws a GraphError otherwise; it changes
// nothing.
void checkLinkTypes(const ConnectFacts& facts, const std::string& src, const std::string& dst, const std::string& input,
                    const std::string& output) {
    const json& inputPort = facts.inputPort;
    const json& outputPort = facts.outputPort;
    const std::string& outputType = facts.outputType;
    const std::string inputType = textOr(inputPort, "type", "");
    const std::vector<std::string>& outputs = facts.outputNames;
    // The output's name is shown only if the caller gave one and the node has several, as in
    // "v.label" against plain "scatter1".
    const std::string label = output.empty() || outputs.size() < 2 ? src : src + "." + output;

    // Tested ahead of the general match, which refuses this pair too but could not tell the user
    // how to get round it.
    if (outputType == "Field" && inputType == "Value")
        throw GraphError("cannot connect " + label + " to " + dst + "." + input +
                         ": it gives a value per strand (a Field), and " + input +
                         " takes one value for the whole node (drive it with a Value node, "
                         "or an Expression set to give a value)");
    bool matches = portTypeWordsMatch(outputType, inputType);
    if (matches && outputType == "Value") {
        const ValueKind outKind = valueKindFromName(textOr(outputPort, "valueKind", "any"));
        ValueKind inKind = valueKindFromName(textOr(inputPort, "valueKind", "any"));
        // A Field input that names no kind takes only numbers, so a text output is refused there
        // while a number output passes.
        if (inputType == "Field" && inKind == ValueKind::Any) inKind = ValueKind::Number;
        matches = valueKindsMatch(outKind, inKind);
    }
    if (!matches) {
        const std::string taken =
            inputType == "Field" ? std::string("a Field or a number") : portTypePhrase(inputPort, inputType);
        throw GraphError("cannot connect " + label + " (it gives " + portTypePhrase(outputPort, outputType) + ") to " +
                         dst + "." + input + " (it takes " + taken + ")");
    }
}

json linkObject(const ConnectFacts& facts, const std::string& src, const std::string& dst, const std::string& input) {
    json link = json::object();
    link["from"] = src;
    link["to"] = dst;
    link["input"] = input;
    const std::string used = textOr(facts.outputPort, "name", "");
    // The first output is left out of the link, and a link without "output" means that one. For
    // outputs out and guides, only guides is written. The empty test guards front(), which is
    // undefined on an empty vector.
    if (facts.outputNames.empty() || used != facts.outputNames.front()) link["output"] = used;
    return link;
}

}  // namespace detail

void GraphEdit::connect(const std::string& src, const std::string& dst, const std::string& input,
                        const std::string& output) {
    json& graph = state_->graph;
    const detail::ConnectFacts facts = detail::connectFacts(graph, src, dst, input, output);
    detail::checkLinkTypes(facts, src, dst, input, output);
    // Type errors are reported ahead of cycles. The src == dst test catches a node linked to
    // itself.
    if (src == dst || facts.dstFeedsSrc) throw GraphError("connecting " + src + " to " + dst + " would create a cycle");

    // An input holds one link, so the old one goes first. The new link is appended, which moves a
    // replaced link to the end of the list.
    disconnect(dst, input);
    detail::writableConnections(graph).push_back(detail::linkObject(facts, src, dst, input));
}

// Removes every link into the input, duplicates included, and returns whether there was one. Node
// names are not checked, so an unknown node gives false.
bool GraphEdit::disconnect(const std::string& dst, const std::string& input) {
    const auto feeds = [&](const json& link) {
        return detail::textRef(link, "to") == dst && detail::textRef(link, "input") == input;
    };
    const json& links = detail::readConnections(state_->graph);
    // Every entry is read before anything changes, so a bad one changes nothing.
    bool any = false;
    // feeds stands left of || so that it runs for each link. The other way round, reading would
    // stop at the first match, and a bad later entry would throw inside remove_if with links
    // already moved.
    for (const json& link : links) any = feeds(link) || any;
    // Leaving here keeps a graph without a "connections" member from gaining one.
    if (!any) return false;
    json& writable = detail::writableConnections(state_->graph);
    writable.erase(std::remove_if(writable.begin(), writable.end(), feeds), writable.end());
    return true;
}

// Returns true only when the node's param was set; false still means the link was made.
bool GraphEdit::connectByHand(const std::string& src, const std::string& dst, const std::string& input,
                              const std::string& output) {
    json& graph = state_->graph;
    // Remembers whether the member existed at all, so that the undo can erase it instead of
    // leaving an empty one.
    const bool hadLinks = graph.contains("connections");
    const json formerLinks = hadLinks ? graph.at("connections") : json();
    connect(src, dst, input, output);
    for (const HandLinkRule& rule : kHandLinkRules) {
        if (input != rule.input) continue;
        json* node = findNode(graph, dst);
        if (!node) continue;
        if (detail::textOr(*node, "type", "") != rule.type) return false;
        const json* params = node->contains("params") && node->at("params").is_object() ? &node->at("params") : nullptr;
        const auto current = params ? params->find(rule.param) : json::const_iterator();
        // A missing param or the replaceable value goes on to be set. A Clump with centersFrom
        // "pick" is switched, while one with "inputPoints" keeps it.
        if (params && current != params->end() &&
            !(current->is_string() && current->get<std::string>() == rule.replaceable))
            return false;
        bool toGuides = false;
        try {
            // Runs before the param is written, so putting the links back is enough to undo
            // everything.
            toGuides = sourceLeadsToGuides(graph, src);
        } catch (...) {
            // A chain naming a node the graph lacks: the link is taken back.
            if (hadLinks)
                graph["connections"] = formerLinks;
            else
                graph.erase("connections");
            throw;
        }
        // The index adds a null "params" when there is none; the next line turns that, or any
        // other non-object, into an object.
        json& writable = (*node)["params"];
        if (!writable.is_object()) writable = json::object();
        writable[rule.param] = toGuides ? rule.withGuides : rule.withoutGuides;
        return true;
    }
    return false;
}

void GraphEdit::checkConnections() {
    // A copy, because the list is emptied before the replay reads it.
    const json former = detail::readConnections(state_->graph);
    json& graph = state_->graph;
    graph["connections"] = json::array();
    try {
        // Links are rebuilt from these four members, so extra ones are dropped. When two links
        // feed one input, the later one wins.
        for (const json& link : former)
            connect(detail::textOr(link, "from", ""), detail::textOr(link, "to", ""), detail::textOr(link, "input", ""),
                    detail::textOr(link, "output", ""));
    } catch (...) {
        // A refusal puts the former links back whole.
        graph["connections"] = former;
        throw;
    }
}

}  // namespace quorvane
