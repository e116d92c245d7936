/*
 * Turns graph JSON into a GraphDocument and back, and applies a params text to a single operator.
 * loadGraphJson checks the depth, parses, and passes the value to readGraphJson, which reads the
 * nodes first because connections and the output are resolved through the names they register.
 * writeGraphJson walks those names and writes nodes, connections, output and editor data in the
 * form the reader takes. Loading stops with GraphError at the first bad member, while
 * applyParamsJson skips what it cannot read.
 */
#include <quorvane/graph/graph_json.h>
#include <quorvane/foundation/built_once.h>

#include <quorvane/foundation/engine_tables.h>
#include <quorvane/graph/graph_json_library.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/param_json.h>
#include <quorvane/foundation/schema.h>
#include <quorvane/foundation/white_space.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane {

using nlohmann::json;

namespace {

// These types keep their "definition" param as text in the operator, while the file may hold it as
// nested JSON.
bool isDefinitionHolder(const std::string& type) { return type == "Compound" || type == "Script"; }

// The levels above a node's "definition" where a written graph is read
// back: a groom or node file, its "graph", the graph's "nodes", the node
// and its "params".
constexpr std::size_t kDefinitionDepth = 5;

// The spec a params member is read with: the last of that name.
const ParamSpec* lastSpecNamed(const std::vector<ParamSpec>& specs, const std::string& name) {
    // The loop has no early exit, so a later spec replaces an earlier one of the same name. Null
    // tells the caller that there is no default to read the value against.
    const ParamSpec* found = nullptr;
    for (const ParamSpec& spec : specs)
        if (spec.name == name) found = &spec;
    return found;
}

// A string gives its bare contents, since dump would add quotes and escapes. An object such as
// {"x": 1} becomes the text {"x":1}.
std::string definitionText(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// A Script's list includes its dynamic specs. Both callers store the Script's definition before
// calling this, so keep that order.
std::vector<ParamSpec> readSpecs(const Operator& op, const std::string& type) {
    return type == "Script" ? op.allParamSpecsWithDynamic() : op.allParamSpecs();
}

std::string prefixed(const std::string& name, const std::string& message) { return "node '" + name + "': " + message; }

// One element of "nodes": its operator, params, bindings, flags, version,
// name and editor position.
void readNode(GraphDocument& document, const json& node) {
    if (!node.is_object()) node.get<json::object_t>();  // the library's type error
    const std::string name = node.at("name").get<std::string>();
    std::string type = node.at("type").get<std::string>();
    // Names must be unique because connections, positions and the output all refer to nodes by
    // name. The check comes before addNode, so a duplicate adds nothing to the graph.
    if (document.names.count(name)) throw GraphError("duplicate node name '" + name + "'");

    static BuiltOnce<const json> kNoParams;
    // A node without params points at one shared empty object, so the code below needs no separate
    // case and the params are not copied.
    const json* given = node.contains("params") ? &node.at("params") : &kNoParams.get([] { return json::object(); });
    // Declared outside the branch because given points to it until the end of the function.
    json resolved;
    // For a library type, the rest of the type after the prefix is the id. The node's own params
    // go to the resolver, and the JSON it returns takes their place from here on.
    if (type.compare(0, libraryNodeTypePrefix.size(), libraryNodeTypePrefix) == 0) {
        const std::string id = type.substr(libraryNodeTypePrefix.size());
        const std::string text = resolveLibraryNode(id, given->is_object() ? given->dump() : std::string(), type);
        // The resolver's text was not covered by the depth check on the graph text, so it gets its
        // own before it is parsed.
        if (!detail::jsonNestsWithin(text))
            throw GraphError(prefixed(name, "library node '" + id + "' nests deeper than " +
                                                std::to_string(detail::kJsonNestingLimit) + " levels"));
        resolved = quorvane::platform::parseJsonC<json>(text);
        given = &resolved;
    }
    const json& params = *given;
    if (!params.is_object()) params.get<json::object_t>();  // the library's type error

    const uint32_t id = document.graph.addNode(OperatorRegistry::builtin().create(type));
    Operator& op = document.graph.operatorOf(id);
    // Stored ahead of readSpecs, so that the Script's specs are read with this definition in
    // place.
    if (type == "Script" && params.contains("definition"))
        op.params().set("definition", definitionText(params.at("definition")));
    const std::vector<ParamSpec> specs = readSpecs(op, type);

    for (const auto& member : params.items()) {
        const std::string& key = member.key();
        if (key == "definition" && type == "Script") continue;
        // An object is stored as its compact text. A definition already given as text takes the
        // ordinary path below.
        if (key == "definition" && type == "Compound" && member.value().is_object()) {
            op.params().set(key, member.value().dump());
            continue;
        }
        // A key that no spec declares is still passed on, with null in place of a default.
        const ParamSpec* spec = lastSpecNamed(specs, key);
        op.params().set(key, parseParamValue(member.value(), spec ? &spec->defaultValue : nullptr, key));
    }

    if (node.contains("paramInputs"))
        document.graph.setParamInputs(id, node.at("paramInputs").get<std::vector<std::string>>());

    if (node.contains("paramControls")) {
        const json& controls = node.at("paramControls");
        if (!controls.is_object()) throw GraphError(prefixed(name, "paramControls must map params to controls"));
        std::map<std::string, std::vector<std::string>> map;
        for (const auto& member : controls.items()) {
            std::vector<std::string> names;
            const json& value = member.value();
            // One control may be given as a bare text and several as a list: "a" gives one name
            // and ["a", "b", "c"] three, while ["a", 2] refuses the whole param.
            bool ok = value.is_string() || value.is_array();
            if (value.is_string()) names.push_back(value.get<std::string>());
            if (value.is_array()) {
                for (const json& element : value) {
                    if (!element.is_string())
                        ok = false;
                    else
                        names.push_back(element.get<std::string>());
                }
            }
            if (!ok)
                throw GraphError(
                    prefixed(name, "param '" + member.key() + "' must name its control (or three for a vector)"));
            map.emplace(member.key(), std::move(names));
        }
        try {
            document.graph.setParamControls(id, map);
        } catch (const GraphError& error) {
            // The graph's message is thrown again with the node's name in front, so the user can
            // tell which node it concerns.
            throw GraphError(prefixed(name, error.what()));
        }
    }

    // Only true changes the graph. A value that is not a boolean throws the library's type error.
    if (node.contains("bypass") && node.at("bypass").get<bool>()) document.graph.setBypass(id, true);

    if (node.contains("evaluation")) {
        const json& evaluation = node.at("evaluation");
        if (!evaluation.is_string())
            throw GraphError(prefixed(name, "evaluation is always, viewportOnly or renderOnly"));
        try {
            document.graph.setEvaluationMode(id, evaluationFromName(evaluation.get<std::string>()));
        } catch (const GraphError& error) {
            throw GraphError(prefixed(name, error.what()));
        }
    }

    // A node without a version skips this block, so it is not given any former defaults.
    if (node.contains("version")) {
        const json& version = node.at("version");
        // Non-negative JSON integers parse as unsigned, so 0 is one of them.
        const bool whole = version.is_number_integer() &&
                           (version.is_number_unsigned() ? version.get<uint64_t>() >= 1 : version.get<int64_t>() >= 1);
        // The number must be written as an integer: 1.0 is refused as a float, and so are 0, -1
        // and "1".
        if (!whole) throw GraphError(prefixed(name, "version " + version.dump() + " is not a whole number from 1"));
        const int32_t current = op.version();
        // Each number is compared in its own signedness. Read as signed, 18446744073709551615
        // would turn into -1 and pass as an old version instead of being refused as too new.
        if (version.is_number_unsigned() ? version.get<uint64_t>() > static_cast<uint64_t>(current)
                                         : version.get<int64_t>() > current)
            throw GraphError("node '" + name + "' is a " + type + " of version " + version.dump() +
                             ", newer than this Quorvane's (" + std::to_string(current) +
                             "); update Quorvane to open it");
        // The narrowing loses nothing, as the checks above leave a value between 1 and current,
        // which is itself an int32_t.
        const auto saved = static_cast<int32_t>(version.get<int64_t>());
        // With saved 1, a param whose since is 2 and which the node does not give is set to its
        // formerDefault. One whose since is 1 is left alone.
        op.setVersion(saved);
        // A node saved before a param existed keeps the behaviour it had.
        for (const ParamSpec& spec : specs)
            if (spec.since > 0 && spec.since > saved && !params.contains(spec.name))
                op.params().set(spec.name, spec.formerDefault);
    }

    document.graph.setLabel(id, name);
    // From here on readConnection and the output lookup can find the node by this name.
    document.names.add(name, id);

    // The position is optional editor data: a "ui" that is not an object is ignored and a missing
    // coordinate counts as 0. A coordinate that is there but is not a number still throws.
    if (node.contains("ui") && node.at("ui").is_object()) {
        const json& ui = node.at("ui");
        NodePosition position;
        position.x = ui.contains("x") ? ui.at("x").get<double>() : 0.0;
        position.y = ui.contains("y") ? ui.at("y").get<double>() : 0.0;
        document.positions[name] = position;
    }
}

// Resolves names to ids and slots, so the nodes at both ends must have been read. Without "output"
// the link keeps its default output index.
Graph::Link readConnection(const GraphDocument& document, const json& connection) {
    // As in readNode, asking for the wrong type is what raises the library's type error.
    if (!connection.is_object()) connection.get<json::object_t>();
    Graph::Link link;
    link.from = document.nodeId(connection.at("from").get<std::string>());
    link.to = document.nodeId(connection.at("to").get<std::string>());
    if (connection.contains("output"))
        link.outputIndex = document.graph.outputIndex(link.from, connection.at("output").get<std::string>());
    link.slot = inputIndex(document.graph, link.to, connection.at("input").get<std::string>());
    return link;
}

json nodeJson(const GraphDocument& document, const std::string& name, uint32_t id) {
    const Graph& graph = document.graph;
    const Operator& op = graph.operatorOf(id);
    const std::string type = op.typeName();
    json node = json::object();
    node["name"] = name;
    node["type"] = type;
    // Stored beside the params, so that readNode can tell which of them were added after the node
    // was saved.
    node["version"] = op.effectiveVersion();

    json params = json::object();
    // A named copy, which keeps the values alive for as long as the loop walks them.
    const ParamSet stored = graph.storedParams(id);
    for (const auto& entry : stored.authoredValues()) {
        // Index 3 is the text alternative of the param value, as the std::get below relies on. If
        // the order of the variant's types changes, this number must follow.
        if (entry.first == "definition" && isDefinitionHolder(type) && entry.second.index() == 3) {
            const std::string& text = std::get<3>(entry.second);
            // Embedded, the definition nests below all those levels: one that
            // would take the file past what a reader takes stays text, which
            // reads back as it was.
            json parsed = detail::jsonNestsWithin(text, detail::kJsonNestingLimit - kDefinitionDepth)
                              ? quorvane::platform::parseJsonC<json>(text, nullptr, false)
                              : json(json::value_t::discarded);
            // A text that is not valid JSON, or that nests too deep to embed, is written as a JSON
            // string, so it is not lost.
            params[entry.first] = parsed.is_discarded() ? json(text) : std::move(parsed);
            continue;
        }
        params[entry.first] = paramValueJson(entry.second);
    }
    node["params"] = std::move(params);

    const std::vector<std::string>& paramInputs = graph.paramInputs(id);
    if (!paramInputs.empty()) node["paramInputs"] = paramInputs;

    const auto& controls = graph.paramControls(id);
    if (!controls.empty()) {
        json object = json::object();
        // A single control is written as a bare text and several as a list, the two forms readNode
        // accepts.
        for (const auto& entry : controls)
            object[entry.first] = entry.second.size() == 1 ? json(entry.second.front()) : json(entry.second);
        node["paramControls"] = std::move(object);
    }
    if (graph.bypassed(id)) node["bypass"] = true;
    // Always is left out, as readNode sets a mode only when the member is there.
    if (graph.evaluationMode(id) != Evaluation::Always) node["evaluation"] = evaluationName(graph.evaluationMode(id));

    const auto position = document.positions.find(name);
    // Positions are kept by name, not by id, so a node that has none is written without "ui".
    if (position != document.positions.end()) {
        json ui = json::object();
        ui["x"] = position->second.x;
        ui["y"] = position->second.y;
        node["ui"] = std::move(ui);
    }
    return node;
}

// The name each id is written under: the first in name order, as nodeName gives it.
using NameOfId = std::map<uint32_t, std::string>;

NameOfId namesOfIds(const GraphDocument& document) {
    NameOfId names;
    // emplace keeps the first name met for an id: if "a" and then "b" stand for id 4, the map
    // holds "a".
    for (const auto& entry : document.names) names.emplace(entry.second, entry.first);
    return names;
}

// Adds one connection for each input slot of this node that has a source, so a link is written
// from its receiving end.
void appendConnections(const GraphDocument& document, const NameOfId& names, const std::string& name, uint32_t id,
                       json& connections) {
    const Graph& graph = document.graph;
    const std::vector<PortSpec> specs = graph.inputSpecs(id);
    for (std::size_t slot = 0; slot < specs.size(); ++slot) {
        uint32_t source = 0;
        uint64_t output = 0;
        // A false result means that nothing is connected to the slot, so source and output are not
        // used.
        if (!graph.inputSource(id, slot, &source, &output)) continue;
        json connection = json::object();
        const auto from = names.find(source);
        connection["from"] = from == names.end() ? std::string() : from->second;
        connection["to"] = name;
        connection["input"] = specs[slot].name;
        // Output 0 is implied by leaving the member out, and any other is written by name, which
        // readConnection turns back into an index.
        if (output != 0) {
            const std::vector<PortSpec> outputs = graph.operatorOf(source).outputs();
            if (output < outputs.size()) connection["output"] = outputs[output].name;
        }
        connections.push_back(std::move(connection));
    }
}

}  // namespace

// Fills the document step by step, so a throw leaves in it whatever was read before. loadGraphJson
// reads into a local document for that reason, and its caller gets a complete one or none.
void readGraphJson(GraphDocument& document, const json& value) {
    if (!value.is_object()) throw GraphError("graph JSON must be an object");
    try {
        checkSchemaVersion(SchemaKind::Graph, value);
    } catch (const SchemaError& error) {
        // Callers have to handle only GraphError for a schema fault, with the message kept.
        throw GraphError(error.what());
    }
    // Read in place: a copy would be dropped by the error that unwinds.
    if (value.contains("nodes")) {
        const json& nodes = value.at("nodes");
        if (!nodes.is_array()) nodes.get<json::array_t>();  // the library's type error
        for (const json& node : nodes) readNode(document, node);
    }

    if (value.contains("backdrops")) {
        const json& backdrops = value.at("backdrops");
        // Backdrops and pins are kept as JSON text and not interpreted here. A value that is empty
        // or of the wrong kind is dropped without an error.
        if (backdrops.is_array() && !backdrops.empty()) document.backdrops = backdrops.dump();
    }
    if (value.contains("pins")) {
        const json& pins = value.at("pins");
        if (pins.is_object() && !pins.empty()) document.pins = pins.dump();
    }

    if (value.contains("connections")) {
        // All links are resolved before the graph gets them in one call, so an unknown node or
        // input name throws before any of them is connected.
        std::vector<Graph::Link> links;
        const json& connections = value.at("connections");
        if (!connections.is_array()) connections.get<json::array_t>();  // the library's type error
        for (const json& connection : connections)
            links.push_back(readConnection(document, connection));
        document.graph.connectAll(links);
    }

    // A graph saved with no output node is written with the empty name, and a
    // graph edit that removed its output leaves the member out: both read back
    // as no output node, so what was saved opens. A node that carries the
    // empty name is still named by it.
    if (value.contains("output")) {
        const std::string output = value.at("output").get<std::string>();
        if (!output.empty() || document.names.count(output) != 0) document.output = document.nodeId(output);
    }
}

GraphDocument loadGraphJson(const std::string& text) {
    // Checked on the raw text before parsing, since deep nesting would otherwise drive the
    // recursive handling of the value just as deep.
    if (!detail::jsonNestsWithin(text))
        throw GraphError("invalid graph JSON: it nests deeper than " + std::to_string(detail::kJsonNestingLimit) +
                         " levels");
    try {
        // A blank text is replaced before parsing, where it would be a syntax error. An empty
        // object also means the default graph, but an object with any member is read as it stands.
        json value = quorvane::platform::parseJsonC<json>(isBlankText(text) ? defaultGraphJson() : text);
        if (value.is_object() && value.empty()) value = quorvane::platform::parseJsonC<json>(defaultGraphJson());
        GraphDocument document;
        readGraphJson(document, value);
        return document;
    } catch (const GraphError&) {
        // Passed on as it is, because its message is already meant for the user.
        throw;
    } catch (const json::exception& error) {
        throw GraphError(std::string("invalid graph JSON: ") + error.what());
    } catch (const std::bad_alloc&) {
        // Running out of memory is no fault of the graph. Without this handler the std::exception
        // one below would turn it into a GraphError.
        throw;
    } catch (const std::exception& error) {
        // A node library's or operator's own error: loading fails only with GraphError.
        throw GraphError(error.what());
    }
}

std::string writeGraphJson(const GraphDocument& document) {
    json nodes = json::array();
    json connections = json::array();
    for (const auto& entry : document.names) nodes.push_back(nodeJson(document, entry.first, entry.second));
    // Built once for all nodes, so that finding the name of a connection's source does not search
    // the names again for every slot.
    const NameOfId names = namesOfIds(document);
    for (const auto& entry : document.names) appendConnections(document, names, entry.first, entry.second, connections);

    json root = json::object();
    root["version"] = schemaVersion(SchemaKind::Graph);
    root["nodes"] = std::move(nodes);
    root["connections"] = std::move(connections);
    root["output"] = document.nodeName(document.output);
    // The stored text is parsed again so that it goes in as nested JSON and not as a quoted
    // string. A text that no longer parses to an array is left out, and pins are treated alike
    // with an object.
    if (!document.backdrops.empty()) {
        json backdrops = quorvane::platform::parseJsonC<json>(document.backdrops, nullptr, false);
        if (backdrops.is_array()) root["backdrops"] = std::move(backdrops);
    }
    if (!document.pins.empty()) {
        json pins = quorvane::platform::parseJsonC<json>(document.pins, nullptr, false);
        if (pins.is_object()) root["pins"] = std::move(pins);
    }
    return root.dump(2);
}

// The graph used for a blank text or an empty object. Scattered strands and guides meet in
// "interpolate", then pass through length, noise, color, width and resample to the output. It goes
// through the same reader as any other graph, so its type and input names must match those of the
// operators, or blank texts would fail to load.
const std::string& defaultGraphJson() {
    static BuiltOnce<const std::string> text;
    return text.get([] {
        return std::string(
            "{\n"
            "  \"version\": 1,\n"
            "  \"nodes\": [\n"
            "    {\"name\": \"scalp\", \"type\": \"Scalp\"},\n"
            "    {\"name\": \"guides\", \"type\": \"Guides\"},\n"
            "    {\"name\": \"scatter\", \"type\": \"Scatter\"},\n"
            "    {\"name\": \"interpolate\", \"type\": \"Interpolate\"},\n"
            "    {\"name\": \"length\", \"type\": \"Length\", \"params\": {\"fraction\": 1.0, \"randomness\": 0.2}},\n"
            "    {\"name\": \"noise\", \"type\": \"Noise\"},\n"
            "    {\"name\": \"color\", \"type\": \"HairColor\"},\n"
            "    {\"name\": \"width\", \"type\": \"Width\"},\n"
            "    {\"name\": \"resample\", \"type\": \"Resample\"},\n"
            "    {\"name\": \"output\", \"type\": \"Output\"}\n"
            "  ],\n"
            "  \"connections\": [\n"
            "    {\"from\": \"scalp\", \"to\": \"scatter\", \"input\": \"scalp\"},\n"
            "    {\"from\": \"scatter\", \"to\": \"interpolate\", \"input\": \"strands\"},\n"
            "    {\"from\": \"guides\", \"to\": \"interpolate\", \"input\": \"guides\"},\n"
            "    {\"from\": \"scalp\", \"to\": \"interpolate\", \"input\": \"scalp\"},\n"
            "    {\"from\": \"interpolate\", \"to\": \"length\", \"input\": \"strands\"},\n"
            "    {\"from\": \"length\", \"to\": \"noise\", \"input\": \"strands\"},\n"
            "    {\"from\": \"noise\", \"to\": \"color\", \"input\": \"strands\"},\n"
            "    {\"from\": \"color\", \"to\": \"width\", \"input\": \"strands\"},\n"
            "    {\"from\": \"width\", \"to\": \"resample\", \"input\": \"strands\"},\n"
            "    {\"from\": \"resample\", \"to\": \"output\", \"input\": \"strands\"}\n"
            "  ],\n"
            "  \"output\": \"output\"\n"
            "}");
    });
}

// Applies what can be read and reports no failure, unlike readNode. The operator passed in is
// changed in place and returned. A text that is too deep, malformed or not an object leaves it
// untouched, and an empty text counts as an object with no members.
Operator& applyParamsJson(Operator& op, const std::string& typeName, const std::string& paramsText) {
    if (!detail::jsonNestsWithin(paramsText)) return op;
    const json params =
        quorvane::platform::parseJsonC<json>(paramsText.empty() ? std::string("{}") : paramsText, nullptr, false);
    if (params.is_discarded() || !params.is_object()) return op;
    const bool holdsDefinition = isDefinitionHolder(typeName);
    // The definition goes first so that readSpecs sees the Script's dynamic specs. If storing it
    // throws, the other members are read against the definition the operator already had.
    if (typeName == "Script" && params.contains("definition")) {
        try {
            op.params().set("definition", definitionText(params.at("definition")));
        } catch (const std::exception&) {
        }
    }
    const std::vector<ParamSpec> specs = readSpecs(op, typeName);
    for (const auto& member : params.items()) {
        const std::string& key = member.key();
        try {
            // Either form of the definition is stored as text here, for a Compound as well as a
            // Script. A Script's is simply set a second time to the same text.
            if (key == "definition" && holdsDefinition) {
                op.params().set(key, definitionText(member.value()));
                continue;
            }
            const ParamSpec* spec = lastSpecNamed(specs, key);
            op.params().set(key, parseParamValue(member.value(), spec ? &spec->defaultValue : nullptr, key));
        } catch (const std::exception&) {
            // A member that cannot be read is skipped; the others still apply.
        }
    }
    return op;
}

}  // namespace quorvane
