/*
 * Answers questions about a node graph held as JSON: which links feed an input, which ports a node
 * has, what type an output carries and which seeds are in use. Functions that walk links build
 * LinkIndex, and NodeIndex where they look up nodes, for the length of one call; both hold views
 * into the JSON, so it must stay unchanged while they are in use. Ports come from the shared type
 * table where the type decides them and from the node itself otherwise. LinkBatch keeps its
 * indexes across many add calls and writes to the graph only in finish. The GraphEdit methods at
 * the end run these readers on the edit's own graph.
 */
#include "graph_queries.h"
#include <quorvane/foundation/built_once.h>

#include <quorvane/platform/keyed_hash.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_spec_from_json.h>
#include <quorvane/graph/param.h>

#include "document_json.h"
#include "graph_edit_state.h"
#include "foundation/text/json_integer.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quorvane {

using nlohmann::json;

namespace detail {

namespace {

// Readers that return a reference hand this out when the member they want is absent, so it has to
// outlive every caller; a local array would dangle.
const json& emptyArray() {
    static BuiltOnce<const json> kEmpty;
    return kEmpty.get([] { return json::array(); });
}

// Returns a reference rather than a copy because the indexes keep string_views of the result after
// the call.
const std::string& textView(const json& object, const char* key) { return textRef(object, key); }

// The types whose ports each node describes itself, not its type.
bool hasOwnPorts(const std::string_view type) {
    // A type listed here skips the table lookup in PortsView and portsOfNode even when the table
    // has an entry for it.
    static constexpr std::string_view kOwnPorts[] = {"Input", "Value", "Expression", "Compound", "Script"};
    return std::find(std::begin(kOwnPorts), std::end(kOwnPorts), type) != std::end(kOwnPorts);
}

// The links by destination, read once for a walk: (to, input) to the first
// link's (from, output), and to to every from in list order. The views point
// into the graph, which the walk does not change.
struct LinkIndex {
    // Names come from the file, so they are hashed under the process's key.
    struct PairHash {
        platform::KeyedStringHash text;
        // The factor 31 makes the order of the two names count, so ("a", "b") and ("b", "a") do
        // not collide by construction. Equality of the pair still decides a match.
        std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
            return text(key.first) * 31u + text(key.second);
        }
    };
    std::unordered_map<std::pair<std::string_view, std::string_view>, std::pair<std::string_view, std::string_view>,
                       PairHash>
        sources;
    std::unordered_map<std::string_view, std::vector<std::string_view>, platform::KeyedStringHash> feeders;

    explicit LinkIndex(const json& graph) {
        const json& links = readConnections(graph);
        sources.reserve(links.size());
        feeders.reserve(links.size());
        for (const json& link : links) {
            const std::string_view to = textView(link, "to");
            const std::string_view from = textView(link, "from");
            // emplace keeps the entry already there, so the first of two links into one input
            // wins, as in connectionSource. With A and then B linked into the same input of M,
            // sources gives A while feeders lists both A and B for M.
            sources.emplace(std::make_pair(to, std::string_view(textView(link, "input"))),
                            std::make_pair(from, std::string_view(textView(link, "output"))));
            feeders[to].push_back(from);
        }
    }
};

// The first node of each name, for one walk.
struct NodeIndex {
    std::unordered_map<std::string_view, const json*, platform::KeyedStringHash> byName;
    // Held for as long as the index lives, since a PortsView may point straight into this table's
    // entries.
    std::shared_ptr<const NodeTypeTable> table = operatorSpecTable();

    explicit NodeIndex(const json& graph) {
        const json& nodes = readNodes(graph);
        byName.reserve(nodes.size());
        // Entries that are not objects are passed over, and emplace lets the first node of a
        // repeated name stand.
        for (const json& node : nodes)
            if (node.is_object()) byName.emplace(textView(node, "name"), &node);
    }
    const json& require(const std::string& name) const {
        const auto found = byName.find(name);
        if (found == byName.end()) throw GraphError("no node named " + quoted(name));
        return *found->second;
    }
};

// Returns a copy because callers pass a temporary ports object. The empty name takes the first
// output; with an empty "outputs" array that at(0) throws a json exception, not a GraphError.
json outputOf(const json& ports, const std::string& node, const std::string& output) {
    const json& outputs = ports.at("outputs");
    if (output.empty()) return outputs.at(0);
    std::vector<std::string> names;
    for (const json& port : outputs) {
        const std::string name = textOr(port, "name", "");
        if (name == output) return port;
        // Gathered only for the message, which lists the names that would have been accepted.
        names.push_back(name);
    }
    throw GraphError(node + " has no output " + quoted(output) + " (" + joinNames(names, ", ") + ")");
}

// A node's ports read in place from its type's description where the node has no
// ports of its own, else from the description computed from the node.
struct PortsView {
    // Filled only when the ports had to be computed; inputs and outputs then point into it. A
    // copied PortsView would still point into the original's, so it is built and used in place.
    json owned;
    const json* inputs = nullptr;
    const json* outputs = nullptr;

    PortsView(const json& node, const NodeTypeTable& table) {
        const std::string& type = textRef(node, "type");
        const auto paramInputs = node.find("paramInputs");
        // A node that feeds some of its params through links has inputs its type does not list, so
        // the type's description is not enough for it.
        const bool feedsParams = paramInputs != node.end() && paramInputs->is_array() && !paramInputs->empty();
        const auto typeEntry = table.find(type);
        // An entry without "outputs" also takes the slower path: portsOfNode wraps its single
        // "output" in an array, which needs a new object to point at.
        if (!hasOwnPorts(type) && !feedsParams && typeEntry != table.end() && typeEntry->second.contains("outputs")) {
            inputs = &arrayMember(typeEntry->second, "inputs");
            outputs = &typeEntry->second.at("outputs");
            return;
        }
        // Passing the table on keeps both paths reading the same one, with no second fetch.
        owned = portsOfNode(node, &table);
        inputs = &arrayMember(owned, "inputs");
        outputs = &owned.at("outputs");
    }
};

// The port of the output named (the first for the empty name), not copied.
const json& outputIn(const json& outputs, const std::string_view node, const std::string_view output) {
    // The result refers into the outputs given, so it lasts only as long as the PortsView or table
    // behind them.
    if (output.empty()) return outputs.at(0);
    std::vector<std::string> names;
    for (const json& port : outputs) {
        const std::string& name = textRef(port, "name");
        if (name == output) return port;
        names.push_back(name);
    }
    throw GraphError(std::string(node) + " has no output " + quoted(std::string(output)) + " (" +
                     joinNames(names, ", ") + ")");
}

// Compounds nested deeper than this resolve a Curves output as other nodes do:
// as deep as a graph loads Compounds at all, so the walk answers as the
// loaded graph does wherever it loads.
constexpr int kInnerWalkDepth = 32;

// Declared ahead because the walk and compoundCurvesOutput call each other, one level deeper for
// each nested Compound.
std::string walkOutputType(const NodeIndex& nodes, const LinkIndex& links, const std::string& node,
                           const std::string& output, int depth, std::string* end);

// How a Compound's Curves output resolves from within: the type its inner
// output resolves to, or Curves with the name of the Compound's input the
// inner walk ended at (empty: it stays Curves). False when the node holds no
// inner graph to ask, and its first Curves input decides as for other nodes.
bool compoundCurvesOutput(const json& node, int depth, std::string& type, std::string& passes) {
    // The outermost walk runs at depth 0 and each inner one adds 1, so at most 32 inner walks are
    // stacked. Beyond that, false sends the caller to the Compound's first Curves input.
    if (depth >= kInnerWalkDepth) return false;
    // Must live to the end of the function: the inner indexes, and the node fetched by require
    // below, all point into it.
    const json definition = nodeDefinition(node);
    const auto graph = definition.find("graph");
    if (graph == definition.end() || !graph->is_object()) return false;
    const std::string innerOutput = textOr(*graph, "output", "");
    if (innerOutput.empty()) return false;
    try {
        const NodeIndex innerNodes(*graph);
        const LinkIndex innerLinks(*graph);
        std::string end;
        // The empty output name asks for the first output of the inner node. end comes back as the
        // name of the node the inner walk stopped at, which is needed to tell a Curves that came
        // in from outside from one made inside.
        type = walkOutputType(innerNodes, innerLinks, innerOutput, "", depth + 1, &end);
        passes.clear();
        // Anything other than Curves settles the question, and passes stays empty because the
        // caller has nothing left to follow.
        if (type != "Curves") return true;
        const json& last = innerNodes.require(end);
        if (textRef(last, "type") == "Input") {
            const auto params = last.find("params");
            // An inner Input node stands for one of the Compound's own inputs, named by its "name"
            // param. With the name "fur", the outer walk goes on through whatever feeds the
            // Compound's input "fur"; with no name it goes on through "strands".
            passes = params != last.end() && params->is_object() ? textOr(*params, "name", "strands") : "strands";
        }
        return true;
    } catch (const GraphError&) {
        return false;  // an inner graph that does not read stays as its port says
    } catch (const json::exception&) {
        return false;  // nor one whose names, types or links are not texts and objects
    }
}

// Up through each Curves output's first Curves input (a Compound's as its
// inner output resolves) until a node gives something else, an input is
// unfed or the walk comes round again.
std::string walkOutputType(const NodeIndex& nodes, const LinkIndex& links, const std::string& node,
                           const std::string& output, int depth, std::string* end) {
    // Holds node names only, not outputs, so reaching a node again through another of its outputs
    // also counts as coming round.
    std::unordered_set<std::string_view, platform::KeyedStringHash> visited;
    // Points at the caller's string first and then at texts in the links, never at a string local
    // to the loop, since it must survive from one round to the next.
    std::string_view current = node;
    std::string_view currentOutput = output;
    for (;;) {
        // Written before any test, so whichever return is taken, end names the last node looked
        // at.
        if (end) *end = std::string(current);
        const json& found = nodes.require(std::string(current));
        const PortsView ports(found, *nodes.table);
        const json& port = outputIn(*ports.outputs, current, currentOutput);
        // Copied out of the ports, which are rebuilt for each node. For example, a node whose
        // output is Curves and whose first Curves input is fed by a Strands output resolves to
        // "Strands" in the second round.
        const std::string type = textOr(port, "type", "");
        if (type != "Curves") return type;
        // Without this, a graph whose links already form a loop of Curves nodes would keep the
        // walk going for ever. For A fed by B fed by A, the third round finds A again and answers
        // "Curves".
        if (!visited.insert(current).second) return "Curves";
        std::string input;
        std::string inner;
        // When the call returns false, whatever it left in inner and input is not used: the other
        // branch sets input itself.
        if (textRef(found, "type") == "Compound" && compoundCurvesOutput(found, depth, inner, input)) {
            if (inner != "Curves") return inner;
            // The inner walk ended on Curves without reaching an Input node, so no link outside
            // the Compound can narrow the type.
            if (input.empty()) return "Curves";
        } else {
            const json* curves = nullptr;
            // Only the first Curves input in port order decides; later ones are not consulted even
            // when the first is unfed.
            for (const json& candidate : *ports.inputs) {
                if (textOr(candidate, "type", "") != "Curves") continue;
                curves = &candidate;
                break;
            }
            if (!curves) return "Curves";
            input = textOr(*curves, "name", "");
        }
        // An unfed input leaves the type open, so the answer stays "Curves". The key's view of
        // input is needed only for this lookup.
        const auto source = links.sources.find({current, input});
        if (source == links.sources.end()) return "Curves";
        current = source->second.first;
        // An empty output name on the link makes the next round read the source's first output.
        currentOutput = source->second.second;
    }
}

std::string resolveOutputTypeIndexed(const NodeIndex& nodes, const LinkIndex& links, const std::string& node,
                                     const std::string& output, std::set<std::string>&) {
    return walkOutputType(nodes, links, node, output, 0, nullptr);
}
}  // namespace

// The destination and its input are looked up before the source and its output, so when both are
// wrong the error names the destination.
ConnectFacts connectFacts(const json& graph, const std::string& src, const std::string& dst, const std::string& input,
                          const std::string& output) {
    const NodeIndex nodes(graph);
    ConnectFacts facts;
    {
        const PortsView ports(nodes.require(dst), *nodes.table);
        bool found = false;
        for (const json& port : *ports.inputs) {
            if (!port.is_object() || stringMember(port, "name") != input) continue;
            // Copied because the PortsView it comes from ends with this block.
            facts.inputPort = port;
            found = true;
            break;
        }
        if (!found) throw GraphError(dst + " has no input " + quoted(input));
    }
    const PortsView ports(nodes.require(src), *nodes.table);
    facts.outputPort = outputIn(*ports.outputs, src, output);
    const LinkIndex links(graph);
    std::set<std::string> visited;
    facts.outputType = resolveOutputTypeIndexed(nodes, links, src, output, visited);
    for (const json& port : *ports.outputs) facts.outputNames.push_back(textOr(port, "name", ""));

    // Searches upstream from src for dst: if dst already leads to src, a link from src to dst
    // would close a cycle. With links dst to A and A to src, the stack goes src, A, and A's feeder
    // dst sets the flag. Only existing links count, so src equal to dst does not set it by itself.
    std::unordered_set<std::string_view, platform::KeyedStringHash> seen;
    std::vector<std::string_view> stack{src};
    while (!stack.empty() && !facts.dstFeedsSrc) {
        const std::string_view current = stack.back();
        stack.pop_back();
        const auto feeders = links.feeders.find(current);
        if (feeders == links.feeders.end()) continue;
        for (const std::string_view source : feeders->second) {
            if (source == dst) facts.dstFeedsSrc = true;
            // Each source is pushed once, so the search ends even when the graph already holds a
            // loop.
            if (seen.insert(source).second) stack.push_back(source);
        }
    }
    return facts;
}

struct LinkBatch::State {
    // In the initialisers graph means the parameter, which hides the member, so the indexes do not
    // depend on the reference member declared after them.
    explicit State(const json& graph) : nodes(graph), links(graph), graph(graph) {}
    NodeIndex nodes;
    LinkIndex links;  // the graph's, then each added link in place of the one it replaces
    // A reference, not a copy: the graph must outlive the batch and stay unchanged until finish,
    // because the indexes hold views of its texts.
    const json& graph;
    // Appending to a deque leaves references to its elements valid, which the views held in links
    // and madeInto rely on.
    std::deque<json> made;  // every added link; the views point into them
    // By position in made: false once a later link has taken the same input, and finish then
    // leaves that link out.
    std::vector<bool> standing;
    // Maps (destination, input) to the position in made of the link now feeding it. This tells the
    // batch's own links, which may be replaced, from the graph's, which may not.
    std::unordered_map<std::pair<std::string_view, std::string_view>, std::size_t, LinkIndex::PairHash> madeInto;
};

LinkBatch::LinkBatch(const json& graph) : state_(std::make_unique<State>(graph)) {}

LinkBatch::~LinkBatch() = default;

void LinkBatch::add(const std::string& src, const std::string& dst, const std::string& input,
                    const std::string& output) {
    State& s = *state_;
    ConnectFacts facts;
    {
        // Destination first and then source, the same order of refusals as connectFacts.
        const PortsView ports(s.nodes.require(dst), *s.nodes.table);
        const json* port = nullptr;
        for (const json& candidate : *ports.inputs)
            if (candidate.is_object() && stringMember(candidate, "name") == input) {
                port = &candidate;
                break;
            }
        if (!port) throw GraphError(dst + " has no input " + quoted(input));
        facts.inputPort = *port;
    }
    const PortsView ports(s.nodes.require(src), *s.nodes.table);
    facts.outputPort = outputIn(*ports.outputs, src, output);
    std::set<std::string> visited;
    // The walk reads the links added so far, so the order of add calls matters: a Curves output
    // resolves to a definite type only once the link feeding its node has been added.
    facts.outputType = resolveOutputTypeIndexed(s.nodes, s.links, src, output, visited);
    for (const json& port : *ports.outputs) facts.outputNames.push_back(textOr(port, "name", ""));
    checkLinkTypes(facts, src, dst, input, output);
    // Only a node linked to itself is caught here; longer cycles wait for finish, which saves an
    // upstream search at every link.
    if (src == dst) throw GraphError("connecting " + src + " to " + dst + " would create a cycle");

    s.made.push_back(linkObject(facts, src, dst, input));
    const json& link = s.made.back();
    // Taken from the stored link rather than from the parameters, because the key is kept in two
    // maps after this call returns.
    const std::pair<std::string_view, std::string_view> key(textView(link, "to"), textView(link, "input"));
    // The link replaces the one made before into the same input, as connect's
    // disconnect does.
    const auto before = s.madeInto.find(key);
    if (before == s.madeInto.end() && s.links.sources.count(key))
        throw GraphError(dst + "." + input + " is fed already");  // not a node just placed
    // The old entries must go first, since emplace would leave them in place. Adding A and then B
    // into the same input of M leaves standing as false, true, and finish writes only B's link.
    if (before != s.madeInto.end()) {
        s.standing[before->second] = false;
        s.links.sources.erase(key);
        s.madeInto.erase(before);
    }
    // Of the link index only sources is kept up to date; feeders still lists the graph's own
    // links, which is enough because the type walk reads sources alone.
    s.madeInto.emplace(key, s.made.size() - 1);
    s.standing.push_back(true);
    // Views of the link's own texts: a pair made of the strings would hold
    // copies, gone (with what the views point at) once it is placed.
    s.links.sources.emplace(
        key, std::pair<std::string_view, std::string_view>(textView(link, "from"), textView(link, "output")));
}

// Counts the links into each node, then repeatedly releases nodes with none left, lowering the
// counts of the nodes they feed. Nodes on a cycle, or downstream of one, never reach zero.
bool LinkBatch::finish(json& graph) {
    State& s = *state_;
    // Every link the batch ever held with the graph's own: with no cycle
    // among them all, no link closed one when it was made.
    std::unordered_map<std::string_view, std::vector<std::string_view>, platform::KeyedStringHash> downstream;
    std::unordered_map<std::string_view, std::size_t, platform::KeyedStringHash> feeding;
    // Records a link in both directions of bookkeeping. Two links between the same nodes count
    // twice in feeding and stand twice in downstream, so the counts still come out even.
    const auto edge = [&](const json& link) {
        const std::string_view from = textView(link, "from"), to = textView(link, "to");
        downstream[from].push_back(to);
        downstream.emplace(to, std::vector<std::string_view>());
        ++feeding[to];
        // emplace leaves an existing count alone; it only makes sure that a node with no incoming
        // link is present, with 0, to start from.
        feeding.emplace(from, 0);
    };
    for (const json& link : readConnections(s.graph)) edge(link);
    for (const json& link : s.made) edge(link);
    std::vector<std::string_view> ready;
    for (const auto& entry : feeding)
        if (entry.second == 0) ready.push_back(entry.first);
    // For A to B, B to C and C to B the counts are A 0, B 2, C 1. A is released and lowers B to 1,
    // then nothing is ready: 1 of 3 nodes ordered means a cycle.
    std::size_t ordered = 0;
    while (!ready.empty()) {
        const std::string_view name = ready.back();
        ready.pop_back();
        ++ordered;
        for (const std::string_view to : downstream[name])
            if (--feeding[to] == 0) ready.push_back(to);
    }
    // Returns before the graph is touched, so the caller can still make the links another way.
    if (ordered != feeding.size()) return false;
    json& links = writableConnections(graph);
    // Appended in the order they were added. The links are moved out of made, so a batch that
    // returned true is spent.
    for (std::size_t i = 0; i < s.made.size(); ++i)
        if (s.standing[i]) links.push_back(std::move(s.made[i]));
    return true;
}

// A missing "connections", one that is not an array and a graph that is not an object all read as
// no links.
const json& readConnections(const json& graph) {
    if (graph.is_object()) {
        const auto found = graph.find("connections");
        if (found != graph.end() && found->is_array()) return *found;
    }
    return emptyArray();
}

json& writableConnections(json& graph) {
    // Indexing creates the member as null when it is absent, and the check below turns that into
    // an array. A graph that is neither an object nor null makes the indexing throw a json
    // exception.
    json& links = graph["connections"];
    if (!links.is_array()) links = json::array();
    return links;
}

// Scans the links directly instead of building an index, which suits a single question. output is
// left untouched when no link matches.
std::string connectionSource(const json& graph, const std::string& node, const std::string& input,
                             std::string* output) {
    for (const json& link : readConnections(graph)) {
        if (textOr(link, "to", "") != node || textOr(link, "input", "") != input) continue;
        if (output) *output = textOr(link, "output", "");
        return textOr(link, "from", "");
    }
    return std::string();
}

// Follows feeders from the node with an explicit stack, so long chains cost no call depth. The
// node itself is in the result only when a loop leads back to it.
std::set<std::string> upstreamNodes(const json& graph, const std::string& node) {
    const LinkIndex links(graph);
    std::unordered_set<std::string_view, platform::KeyedStringHash> seen;
    std::vector<std::string_view> stack{node};
    while (!stack.empty()) {
        const std::string_view current = stack.back();
        stack.pop_back();
        const auto feeders = links.feeders.find(current);
        if (feeders == links.feeders.end()) continue;
        for (const std::string_view from : feeders->second)
            if (seen.insert(from).second) stack.push_back(from);
    }
    // Copies the views into strings that no longer depend on the graph, sorted, since the order in
    // the hashed set depends on the key.
    return std::set<std::string>(seen.begin(), seen.end());
}

// The same walk as upstreamNodes, but it stops at the first hit. A node leads into itself only
// through a loop.
bool leadsInto(const json& graph, const std::string& from, const std::string& node) {
    const LinkIndex links(graph);
    std::unordered_set<std::string_view, platform::KeyedStringHash> seen;
    std::vector<std::string_view> stack{node};
    while (!stack.empty()) {
        const std::string_view current = stack.back();
        stack.pop_back();
        const auto feeders = links.feeders.find(current);
        if (feeders == links.feeders.end()) continue;
        for (const std::string_view source : feeders->second) {
            if (source == from) return true;
            if (seen.insert(source).second) stack.push_back(source);
        }
    }
    return false;
}

json portsOf(const json& graph, const std::string& node) { return portsOfNode(requireNode(graph, node)); }

// Gives only "inputs" and "outputs" when the type table decides, and the full spec built from the
// node otherwise, so callers should rely on those two members alone.
json portsOfNode(const json& found, const NodeTypeTable* table) {
    const std::string type = textOr(found, "type", "");
    const auto paramInputs = found.find("paramInputs");
    const bool feedsParams = paramInputs != found.end() && paramInputs->is_array() && !paramInputs->empty();
    if (!hasOwnPorts(type) && !feedsParams) {
        // The type's own ports: no need to copy its whole description.
        std::shared_ptr<const NodeTypeTable> held;
        if (!table) {
            // held keeps the shared table alive while the entry found in it is read.
            held = operatorSpecTable();
            table = held.get();
        }
        const auto typeEntry = table->find(type);
        if (typeEntry != table->end()) {
            json ports = json::object();
            ports["inputs"] = typeEntry->second.value("inputs", json::array());
            const auto outputs = typeEntry->second.find("outputs");
            // A type described with a single "output" is given as a list of one: {"output": p}
            // becomes "outputs": [p]. Callers can then treat both forms alike.
            ports["outputs"] =
                outputs != typeEntry->second.end() ? *outputs : json::array({typeEntry->second.at("output")});
            return ports;
        }
    }
    // Reached for the types that describe their own ports, for nodes with fed params and for types
    // the table does not know.
    return nodeSpecFromJson(found);
}

json inputPortSpec(const json& graph, const std::string& node, const std::string& input) {
    // Kept in a local because the loop walks a reference into it; the matching port is returned as
    // a copy.
    const json typeEntry = portsOf(graph, node);
    for (const json& port : arrayMember(typeEntry, "inputs"))
        if (port.is_object() && stringMember(port, "name") == input) return port;
    throw GraphError(node + " has no input " + quoted(input));
}

json outputPortSpec(const json& graph, const std::string& node, const std::string& output) {
    return outputOf(portsOf(graph, node), node, output);
}

std::vector<std::string> outputNames(const json& graph, const std::string& node) {
    const json typeEntry = portsOf(graph, node);
    std::vector<std::string> names;
    for (const json& port : arrayMember(typeEntry, "outputs")) names.push_back(textOr(port, "name", ""));
    return names;
}

std::string resolveOutputType(const json& graph, const std::string& node, const std::string& output,
                              std::set<std::string>& visited) {
    // Both indexes are built afresh on each call. Code that resolves many outputs on one graph
    // does better to share them, as LinkBatch does.
    const NodeIndex nodes(graph);
    const LinkIndex links(graph);
    return resolveOutputTypeIndexed(nodes, links, node, output, visited);
}

bool portTypeWordsMatch(const std::string& outputType, const std::string& inputType) {
    // Equal words match before being parsed, so two identical names that are not known port types
    // still count as a match.
    if (outputType == inputType) return true;
    try {
        const PortType in = portTypeFromName(inputType);
        const PortType out = portTypeFromName(outputType);
        return portTypesMatch(out, in);
    } catch (const GraphError&) {
        // A word that names no port type fits nothing else; the error is turned into a plain no.
        return false;
    }
}

std::string portTypePhrase(const json& port, const std::string& type) {
    if (type == "Value") {
        // A Value without a "valueKind" is treated as "any" and reads "a Value"; with the kind
        // "number" it reads "a number Value".
        const std::string kind = port.is_object() ? textOr(port, "valueKind", "any") : std::string("any");
        return kind == "any" ? std::string("a Value") : "a " + kind + " Value";
    }
    if (type == "Strands") return "strands";
    if (type == "Guides") return "guides";
    if (type == "Curves") return "strands or guides";
    return type;
}

// The pointer refers into typeSpec, so the caller must keep that object alive; the callers here
// hold it in a local for this reason.
const json* paramSpecNamed(const json& typeSpec, const std::string& name) {
    for (const json& param : arrayMember(typeSpec, "params"))
        if (param.is_object() && stringMember(param, "name") == name) return &param;
    return nullptr;
}

std::vector<std::pair<std::string, int64_t>> seedsOfType(const json& graph, const std::string& type) {
    const json typeEntry = operatorSpec(type);
    const json* seedSpec = paramSpecNamed(typeEntry, "seed");
    // Null when the type has no seed param or the param has no default. The integer test below
    // then drops the nodes that write no seed of their own.
    const json fallback = seedSpec ? seedSpec->value("default", json()) : json();
    std::vector<std::pair<std::string, int64_t>> seeds;
    for (const json& node : readNodes(graph)) {
        if (!node.is_object() || textOr(node, "type", "") != type) continue;
        const json params = node.value("params", json::object());
        // A node without a written seed counts with its type's default, because that is the value
        // it would run with. Both sides are constant objects, so this binds a reference without
        // copying.
        const json& seed = params.is_object() && params.contains("seed") ? params.at("seed") : fallback;
        // Only compared: a seed past 64 bits counts as the largest, never wrapped.
        if (seed.is_number_integer()) seeds.emplace_back(textOr(node, "name", ""), detail::jsonComparedInteger(seed));
    }
    return seeds;
}

void giveFreshSeed(const json& graph, const std::string& type, json& params) {
    const json typeEntry = operatorSpec(type);
    const json* seedSpec = paramSpecNamed(typeEntry, "seed");
    // A seed already in params is kept even when another node uses it.
    if (!seedSpec || params.contains("seed")) return;
    const json fallback = seedSpec->value("default", json());
    if (!fallback.is_number_integer()) return;
    const int64_t wanted = fallback.get<int64_t>();
    const auto seeds = seedsOfType(graph, type);
    // While no node of the type uses the default, nothing is written and the new node simply takes
    // the default.
    if (std::none_of(seeds.begin(), seeds.end(), [&](const auto& seed) { return seed.second == wanted; })) return;
    // At least one seed exists here, the one equal to the default, so this starting value is
    // always replaced or equalled. With a default of 1 and seeds 1 and 7, the new node gets 8.
    int64_t largest = std::numeric_limits<int64_t>::min();
    for (const auto& seed : seeds) largest = std::max(largest, seed.second);
    if (largest < std::numeric_limits<int64_t>::max()) {
        params["seed"] = largest + 1;
        return;
    }
    // Largest + 1 would overflow: the smallest non-negative seed left free.
    std::set<int64_t> taken;
    for (const auto& seed : seeds) taken.insert(seed.second);
    // Ends because the set is finite: with 0, 1 and the largest 64-bit value taken, the answer is
    // 2.
    int64_t free = 0;
    while (taken.count(free)) ++free;
    params["seed"] = free;
}

// The reference is into value, or to the shared empty array, so value must not be a temporary that
// ends before the result is used.
const json& arrayMember(const json& value, const char* key) {
    if (value.is_object()) {
        const auto found = value.find(key);
        if (found != value.end() && found->is_array()) return *found;
    }
    return emptyArray();
}

std::string stringMember(const json& value, const char* key) {
    if (!value.is_object()) return std::string();
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Integers are converted as well; a missing member and a real 0 cannot be told apart.
double numberMember(const json& value, const char* key) {
    if (!value.is_object()) return 0.0;
    const auto found = value.find(key);
    return found != value.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::pair<double, double> nodePosition(const json& node) {
    if (!node.is_object()) return {0.0, 0.0};
    const auto ui = node.find("ui");
    if (ui == node.end() || !ui->is_object()) return {0.0, 0.0};
    // The coordinates are read separately, so a missing "x" gives 0 without discarding "y".
    return {numberMember(*ui, "x"), numberMember(*ui, "y")};
}

std::string joinNames(const std::vector<std::string>& names, const std::string& separator) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) joined += separator;
        joined += names[i];
    }
    return joined;
}

// Lowers only an ASCII capital, without regard to locale. taken must turn false for some number,
// or the search never ends. With "scatter" and "scatter1" taken, the base "Scatter" gives
// "scatter2".
std::string uniqueNameWhere(const std::function<bool(const std::string&)>& taken, const std::string& base) {
    std::string lowered = base;
    if (!lowered.empty() && lowered[0] >= 'A' && lowered[0] <= 'Z')
        lowered[0] = static_cast<char>(lowered[0] - 'A' + 'a');
    if (!taken(lowered)) return lowered;
    for (uint64_t n = 1;; ++n) {
        std::string candidate = lowered + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

std::string uniqueNameAmong(const std::set<std::string>& names, const std::string& base) {
    return uniqueNameWhere([&](const std::string& name) { return names.count(name) > 0; }, base);
}

}  // namespace detail

std::vector<std::string> GraphEdit::upstream(const std::string& name) const {
    // Called only for its refusal: upstreamNodes would answer an unknown name with an empty set,
    // as it does for a node nothing feeds.
    requireNode(state_->graph, name);
    const std::set<std::string> names = detail::upstreamNodes(state_->graph, name);
    return std::vector<std::string>(names.begin(), names.end());
}

std::string GraphEdit::outputType(const std::string& name, const std::string& output) const {
    std::set<std::string> visited;
    return detail::resolveOutputType(state_->graph, name, output, visited);
}

std::vector<std::string> GraphEdit::seedWarnings() const {
    // The order here is the order of the messages by type; within a type they follow the seeds
    // upwards, because bySeed is a sorted map.
    static constexpr std::pair<const char*, const char*> kReasons[] = {
        {"Flyaway", "they pick the same strays"},
        {"Instance", "they pick the same strands"},
        {"Scales", "their scales vary alike"},
        {"Scatter", "their strands coincide (same roots and IDs)"},
    };
    std::vector<std::string> messages;
    for (const auto& [type, reason] : kReasons) {
        std::map<int64_t, std::vector<std::string>> bySeed;
        // Defaults are included, so two nodes that write no seed are reported as sharing their
        // type's default.
        for (const auto& [name, seed] : detail::seedsOfType(state_->graph, type)) bySeed[seed].push_back(name);
        for (const auto& [seed, names] : bySeed) {
            // A group gives one message however many nodes are in it: a, b and c on seed 3 read "a
            // and b and c share seed 3", followed by the reason.
            if (names.size() < 2) continue;
            messages.push_back(detail::joinNames(names, " and ") + " share seed " + std::to_string(seed) + ": " +
                               reason + "; give each its own seed");
        }
    }
    return messages;
}

}  // namespace quorvane
