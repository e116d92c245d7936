/*
 * Inserts the look of a preset, the nodes between its strands source and its Output, into a graph
 * as a single Compound node. cutLook copies those nodes into a Compound definition, turns links
 * from outside into named inputs and lists the node types these need. insertPresetJson then picks
 * the anchor node, moves nodes to its right aside, finds a feeder in the graph for each extra
 * input and rewires the anchor's strands consumers to the Compound. The work is done on local
 * copies, and the failures checked here throw std::runtime_error, so a failed insert leaves the
 * caller's text as it was.
 */
#include <quorvane/presets/preset_insert.h>

#include <quorvane/nodes/graph_edit.h>
#include <quorvane/platform/json_parse.h>
#include <quorvane/presets/preset_apply.h>

#include "presets/preset_json.h"

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

// Bounds the walk in lookSource, which would otherwise never end on strands links that form a
// loop.
constexpr int kLookSourceMoves = 4096;
// Serves both as the shift of the nodes to the right and as the Compound's distance from its
// anchor: with the anchor at 100 and a neighbour at 340, the Compound takes 340 and the neighbour
// moves to 580.
constexpr double kInsertGap = 240.0;

// The "from" of the first link into node's input; empty when none.
std::string feedingNode(const PresetJson& graph, const std::string& node, const std::string& input) {
    const PresetJson* connections = jsonMember(graph, "connections");
    if (!connections || !connections->is_array()) return {};
    for (const PresetJson& link : *connections) {
        if (!link.is_object()) continue;
        if (jsonText(link, "to") == node && jsonText(link, "input") == input) return jsonText(link, "from");
    }
    return {};
}

// Up the strands feeders to the first source or grow node.
std::string lookSource(const PresetJson& graph, const std::string& start) {
    std::string current = start;
    for (int move = 0; move < kLookSourceMoves; ++move) {
        const PresetJson* node = nodeByName(graph, current);
        if (!node) break;
        const std::string role = nodeRole(jsonText(*node, "type"));
        // The start node is tested too, so a start that is already a source comes straight back;
        // cutLook reads that as a preset without look nodes.
        if (role == "source" || role == "grow") break;
        std::string next = feedingNode(graph, current, "strands");
        if (next.empty()) break;
        current = std::move(next);
    }
    return current;
}

// An explicit "output" wins. Otherwise the loop runs to the end, so the last node of type Output
// gives the name.
std::string presetOutput(const PresetJson& preset) {
    std::string output = jsonText(preset, "output");
    if (!output.empty()) return output;
    if (const PresetJson* nodes = jsonMember(preset, "nodes"); nodes && nodes->is_array())
        for (const PresetJson& node : *nodes)
            if (node.is_object() && jsonText(node, "type") == "Output") output = jsonText(node, "name");
    return output;
}

// The name is used twice, as the node's own and as its param, so links inside the definition can
// start from the same name that the definition lists among its inputs.
PresetJson inputNode(const std::string& name, const std::string& type) {
    return {{"name", name}, {"type", "Input"}, {"params", {{"name", name}, {"type", type}}}};
}

struct Look {
    PresetJson params;                                 // the Compound's params
    // In the order the extra inputs are added to the definition. insertPresetJson builds its
    // feeders in the same order and pairs the two by index.
    std::vector<std::pair<std::string, std::string>> sources;  // outside (name, node type)
};

Look cutLook(const std::string& presetText, std::optional<double> size) {
    // The preset is parsed back from presetDoc, so the node names found through either of the two
    // agree.
    const GraphEdit presetDoc(presetGraphJson(presetText, size));
    const PresetJson preset = platform::parseJsonC<PresetJson>(presetDoc.toJson());

    const std::string output = presetOutput(preset);
    if (output.empty() || !nodeByName(preset, output)) throw std::runtime_error("the preset has no Output node");
    const std::string last = feedingNode(preset, output, "strands");
    if (last.empty()) throw std::runtime_error("nothing feeds the preset's Output");
    const std::string source = lookSource(preset, last);
    // Equal names mean that the node before the Output is where the strands walk ended, which
    // leaves nothing in between to cut.
    if (source == last) throw std::runtime_error("the preset has no look nodes between its sources and its Output to insert");

    // The look is what leads to the Output minus what leads to the source. A map that feeds only a
    // look node is therefore copied inside, while a node that feeds both the source and a look
    // node stays outside and becomes an input.
    std::set<std::string> look;
    for (const std::string& name : presetDoc.upstream(output)) look.insert(name);
    for (const std::string& name : presetDoc.upstream(source)) look.erase(name);
    look.erase(source);
    look.erase(output);
    // The definition gets an Input node of this name, and links find nodes by name, so a second
    // one would be ambiguous.
    if (look.count("strands")) throw std::runtime_error("the preset's look has a node named strands, which its input needs");

    // The output is the node that fed the preset's Output, as the Output itself is not copied.
    // "inputs" and "expose" exist from the start, so filling them later adds no key to the
    // definition.
    PresetJson definition = {{"graph", {{"version", 1}, {"nodes", PresetJson::array()},
                                        {"connections", PresetJson::array()}, {"output", last}}},
                             {"inputs", PresetJson::array({{{"name", "strands"}, {"type", "Strands"}}})},
                             {"expose", PresetJson::object()}};
    // These references hold only while neither the definition nor its graph gains a key; appending
    // to the arrays themselves is fine.
    PresetJson& nodes = definition["graph"]["nodes"];
    PresetJson& links = definition["graph"]["connections"];
    nodes.push_back(inputNode("strands", "Strands"));
    for (const PresetJson& node : preset.at("nodes"))
        if (node.is_object() && look.count(jsonText(node, "name"))) nodes.push_back(node);

    Look result;
    std::set<std::string> seen;
    if (const PresetJson* connections = jsonMember(preset, "connections"); connections && connections->is_array()) {
        for (const PresetJson& link : *connections) {
            if (!link.is_object()) continue;
            const std::string from = jsonText(link, "from");
            const std::string to = jsonText(link, "to");
            // Links that end outside the look are dropped, among them the one into the preset's
            // Output, which the definition's "output" replaces.
            if (!look.count(to)) continue;
            if (look.count(from)) {
                links.push_back(link);
                continue;
            }
            const std::string input = jsonText(link, "input");
            // The source stays behind, so its links now start at the strands input, which the
            // anchor will feed.
            if (from == source) {
                links.push_back({{"from", "strands"}, {"to", to}, {"input", input}});
                continue;
            }
            // An outside node becomes one input however many look nodes it feeds; only its links
            // are repeated.
            if (seen.insert(from).second) {
                const std::string type = presetDoc.outputType(from, jsonText(link, "output"));
                definition["inputs"].push_back({{"name", from}, {"type", type}});
                nodes.push_back(inputNode(from, type));
                const PresetJson* fromNode = nodeByName(preset, from);
                result.sources.emplace_back(from, fromNode ? jsonText(*fromNode, "type") : std::string());
            }
            links.push_back({{"from", from}, {"to", to}, {"input", input}});
        }
    }

    // Exposed values will sit beside "definition" in the Compound's params, so a param of that
    // name would overwrite it. The input names are kept free as well.
    std::set<std::string> taken = {"definition", "repeat"};
    for (const PresetJson& input : definition["inputs"]) taken.insert(jsonText(input, "name"));
    // The exposed params' names and values, each set and each inner node's
    // params found by key through an index: a look may expose thousands. Each
    // object is indexed only while nothing above it grows (a growing object
    // copies its members, and the objects inside them, to their new place).
    PresetJson values = PresetJson::object();
    {
        platform::OrderedMembers<PresetJson> expose(definition["expose"]);
        platform::OrderedMembers<PresetJson> valueMembers(values);
        // Keyed by the address of each node's params, which holds because the nodes do not change
        // during this loop.
        std::map<const PresetJson*, platform::OrderedMembers<const PresetJson>> innerParams;
        for (const ExposedParam& exposed : presetExposedParams(parsePresetJson(presetText), nodes, taken)) {
            // A param "radius" of a node "curl" is recorded as "curl.radius" under its exposed
            // name.
            expose[exposed.name] = exposed.node + "." + exposed.param;
            const PresetJson* inner = nodeByName(definition["graph"], exposed.node);
            const PresetJson* given = inner ? jsonMember(*inner, "params") : nullptr;
            const PresetJson* value = nullptr;
            if (given && given->is_object()) {
                auto params = innerParams.find(given);
                if (params == innerParams.end())
                    params = innerParams.emplace(given, platform::OrderedMembers<const PresetJson>(*given)).first;
                value = params->second.find(exposed.param);
            }
            // The value set on the node comes first, then the built-in default, or null where the
            // spec has none. Without a spec the name is exposed but gets no value.
            if (value) {
                valueMembers[exposed.name] = *value;
            } else if (const PresetJson* spec = builtinParamSpec(inner ? jsonText(*inner, "type") : "", exposed.param)) {
                const PresetJson* fallback = jsonMember(*spec, "default");
                valueMembers[exposed.name] = fallback ? *fallback : PresetJson();
            }
        }
    }
    result.params = PresetJson::object();
    // Moved only after the block above has ended, since its index refers into the definition;
    // nodes and links must not be used from here on. It goes in before the index over the params
    // is made.
    result.params["definition"] = std::move(definition);
    platform::OrderedMembers<PresetJson> params(result.params);
    for (auto& entry : values.items()) params[entry.key()] = std::move(entry.value());
    return result;
}

// Nodes right of x move one gap further right.
void makeRoom(PresetJson& graph, double x) {
    // Checked with contains first, because indexing a missing key would add it to the graph.
    PresetJson* nodes = graph.contains("nodes") ? &graph["nodes"] : nullptr;
    if (!nodes || !nodes->is_array()) return;
    for (PresetJson& node : *nodes) {
        if (!node.is_object() || !node.contains("ui") || !node["ui"].is_object()) continue;
        PresetJson& ui = node["ui"];
        const auto at = ui.find("x");
        // Strictly greater, so the anchor and nodes in its own column stay put, as do nodes
        // without a numeric x.
        if (at == ui.end() || !at->is_number() || !(at->get<double>() > x)) continue;
        // An integer stays one, unless the sum would pass 64 bits (a signed
        // overflow): then it moves as a double.
        const auto gap = static_cast<int64_t>(kInsertGap);
        // The integer test also holds for unsigned values, so these are excluded here and get
        // their own limit below.
        if (at->is_number_integer() && !at->is_number_unsigned() && at->get<int64_t>() <= INT64_MAX - gap)
            *at = at->get<int64_t>() + gap;
        else if (at->is_number_unsigned() && at->get<uint64_t>() <= UINT64_MAX - static_cast<uint64_t>(gap))
            *at = at->get<uint64_t>() + static_cast<uint64_t>(gap);
        else
            *at = at->get<double>() + kInsertGap;
    }
}

// Gives 0 when the position is missing or not a number.
double uiNumber(const PresetJson& node, const char* key) {
    const PresetJson* ui = jsonMember(node, "ui");
    const PresetJson* value = ui && ui->is_object() ? jsonMember(*ui, key) : nullptr;
    return value && value->is_number() ? value->get<double>() : 0.0;
}

}  // namespace

std::string insertPresetJson(const std::string& graphText, const std::string& presetText, std::optional<double> size,
                             const std::string& after, const std::string& name, std::string& compoundName) {
    // Cut first, so a preset without a usable look fails before the graph is even parsed.
    const Look look = cutLook(presetText, size);

    PresetJson graph = parsePresetJson(graphText);
    const std::string output = jsonText(graph, "output");
    std::string anchor = after;
    // Nothing can follow the Output, so choosing it, or nothing at all, means inserting just
    // before it, after the node that feeds its strands.
    if (anchor.empty() || anchor == output) {
        if (output.empty()) throw std::runtime_error("the graph has no Output to insert before: pick a node to insert after");
        anchor = feedingNode(graph, output, "strands");
        if (anchor.empty()) throw std::runtime_error("nothing feeds the graph's Output: pick a node to insert after");
    }
    const PresetJson* anchorNode = nodeByName(graph, anchor);
    if (!anchorNode) throw std::runtime_error("no node named " + anchor + " to insert after");
    const PresetJson* anchorUi = jsonMember(*anchorNode, "ui");
    const bool placed = anchorUi && anchorUi->is_object();
    // Read before makeRoom changes the graph. An anchor without a position moves nothing, and the
    // Compound then lands at (240, 0).
    const double ax = placed ? uiNumber(*anchorNode, "x") : 0.0;
    const double ay = placed ? uiNumber(*anchorNode, "y") : 0.0;
    if (placed) makeRoom(graph, ax);

    std::vector<std::pair<std::string, std::string>> consumers;
    if (const PresetJson* connections = jsonMember(graph, "connections"); connections && connections->is_array()) {
        for (const PresetJson& link : *connections) {
            if (!link.is_object() || jsonText(link, "from") != anchor) continue;
            const std::string port = jsonText(link, "output");
            // An empty port stands for the strands output here. Links from other outputs of the
            // anchor are not listed and stay with it.
            if (port.empty() || port == "strands") consumers.emplace_back(jsonText(link, "to"), jsonText(link, "input"));
        }
    }

    // Built from the graph after makeRoom, so the shifted positions end up in the result.
    GraphEdit doc(graph.dump());
    if (doc.outputType(anchor, "") != "Strands") throw std::runtime_error(anchor + " gives no strands to insert the look after");
    const std::vector<std::string> names = doc.nodeNames();
    std::vector<std::string> feeders;
    // Each outside source is matched by type to the first such node in the graph, and two sources
    // of one type share it. All are found before the first edit.
    for (const auto& [sourceName, sourceType] : look.sources) {
        std::string found;
        for (const std::string& node : names) {
            if (doc.nodeType(node) == sourceType) {
                found = node;
                break;
            }
        }
        if (found.empty()) {
            throw std::runtime_error("the preset's look reads a " + sourceType + " node (" + sourceName +
                                     ") this graph has none of");
        }
        feeders.push_back(found);
    }

    const std::string compound = doc.uniqueName(name.empty() ? std::string("look") : name);
    doc.addNode("Compound", compound, look.params.dump(), ax + kInsertGap, ay, std::nullopt);
    // The consumers were listed before the Compound existed, so its own link from the anchor is
    // not among them and it is never connected to itself.
    for (const auto& [to, input] : consumers) doc.connect(compound, to, input, "");
    doc.connect(anchor, compound, "strands", "");
    // The input carries the outside node's name from the preset, while the feeder keeps its name
    // in this graph.
    for (std::size_t i = 0; i < look.sources.size(); ++i) doc.connect(feeders[i], compound, look.sources[i].first, "");
    // Set only after every edit has gone through, so the caller's string is untouched when
    // something above throws.
    compoundName = compound;
    return doc.toJson();
}

}  // namespace quorvane
