/*
 * Lists a groom's node graph and edits it for tool calls: adding and removing nodes, making and
 * breaking links. An editing handler finds the groom, reads its arguments and hands impl.edit a
 * label and a lambda. The lambda builds a GraphEdit from the graph text, changes it and writes the
 * text back as its last step, so a throw on the way leaves that text as it came. New nodes are
 * wired by placeNewNode, which picks insertAfter, insertBefore or the named inputs. Those helpers
 * change the document they are given directly and can throw halfway, so they rely on that last
 * step.
 */
#include "mcp_graph_tools.h"

#include "mcp_groom_tools.h"
#include "mcp_tool_checks.h"
#include "open_grooms.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/nodes/graph_edit.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_spec_from_json.h>

#include <map>

namespace quorvane::cli {

using nlohmann::json;

namespace {

// The document's links as stored, in order.
json connectionList(const GraphEdit& document) {
    // Returned by value, so a caller can go on changing the document while it holds the links as
    // they were. A graph without a "connections" array gives an empty list.
    const json& graph = document.graph();
    return graph.contains("connections") && graph["connections"].is_array() ? graph["connections"] : json::array();
}

// Missing and non-string members both read as empty text. For a link, an empty "output" therefore
// means the source's unnamed output, which is how the callers compare it.
std::string textOf(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || !found->is_string() ? std::string() : found->get<std::string>();
}

}  // namespace

json findGraphNode(const json& graph, const std::string& name) {
    if (graph.contains("nodes"))
        for (const json& node : graph["nodes"])
            if (node.is_object() && textOf(node, "name") == name) return node;
    throw ToolError("no node '" + name + "' in the graph (get_graph lists them)");
}

// A Script definition gives its param names, what it writes and its whole script; one holding a
// graph gives one text per node, so a node w of type Width becomes "w (Width)". Only that first
// level is listed, with no descent into nested definitions. A definition that is not an object
// gives an empty object.
json definitionSummary(const std::string& type, const json& definition) {
    json summary = json::object();
    if (!definition.is_object()) return summary;
    for (const char* key : {"id", "label", "version"})
        if (definition.contains(key)) summary[key] = definition[key];
    if (type == "Script") {
        json names = json::array();
        if (definition.contains("params"))
            for (const json& param : definition["params"]) names.push_back(param.value("name", std::string()));
        summary["params"] = names;
        summary["writes"] = definition.value("writes", json::array());
        summary["script"] = definition.value("script", std::string());
    } else if (definition.contains("graph") && definition["graph"].is_object()) {
        json nodes = json::array();
        for (const json& node : definition["graph"].value("nodes", json::array()))
            nodes.push_back(node.value("name", std::string()) + " (" + node.value("type", std::string()) + ")");
        summary["nodes"] = nodes;
    }
    return summary;
}

// "length.x" gives {"length", "x"}, and "length" gives {"length", ""}, the empty part standing for
// the unnamed output.
std::pair<std::string, std::string> splitSource(const std::string& text) {
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return {text, std::string()};
    return {text.substr(0, dot), text.substr(dot + 1)};
}

// Decided by the order in the node's description, whether or not anything feeds that input.
// Callers must handle the empty result, which a source such as Scalp gives.
std::string mainInput(const GraphEdit& document, const std::string& node) {
    const json nodeSpec = quorvane::platform::parseJsonC<json>(document.nodeSpecJson(node));
    for (const json& input : nodeSpec.value("inputs", json::array()))
        if (!input.value("param", false)) return input.value("name", std::string());
    return std::string();
}

// Callers test the result with is_object(), since a param the description does not list comes back
// as null.
json paramSpecEntry(const json& nodeSpec, const std::string& name) {
    for (const json& param : nodeSpec.value("params", json::array()))
        if (param.value("name", std::string()) == name) return param;
    return nullptr;
}

// Turns target -> X into target -> node -> X for what target's unnamed output feeds; links from
// its named outputs stay where they are. The links are gathered before anything is connected,
// while they still show the old wiring.
void insertAfter(GraphEdit& document, const std::string& node, const std::string& target) {
    if (!document.hasNode(target)) throw ToolError("no node '" + target + "' to insert after");
    std::vector<std::pair<std::string, std::string>> fed;
    for (const json& link : connectionList(document))
        if (textOf(link, "from") == target && textOf(link, "output").empty() && textOf(link, "to") != node)
            fed.emplace_back(textOf(link, "to"), textOf(link, "input"));
    const json nodeSpec = quorvane::platform::parseJsonC<json>(document.nodeSpecJson(node));
    bool linked = false;
    for (const json& input : nodeSpec.value("inputs", json::array())) {
        if (input.value("param", false)) continue;
        // GraphEdit decides whether types fit, so the inputs are tried in description order and
        // the first one accepted is kept. A refusal only moves on to the next input; a Curl put
        // after a Scalp runs out of inputs this way, and the throw below names the Mesh that found
        // no taker.
        try {
            document.connect(target, node, input.value("name", std::string()), "");
            linked = true;
            break;
        } catch (const GraphError&) {
        }
    }
    if (!linked)
        throw ToolError("'" + node + "' has no input that takes what '" + target + "' gives (" +
                        document.outputType(target, "") + ")");
    for (const auto& [to, input] : fed) document.connect(node, to, input, "");
}

// Turns from -> target into from -> node -> target on target's main input, keeping the named
// output the old link used. When nothing feeds that input, node is only linked to target and needs
// no input of its own. A throw from the last connect leaves the first link made, so a caller that
// wants to carry on after a failure must pass a copy.
void insertBefore(GraphEdit& document, const std::string& node, const std::string& target) {
    if (!document.hasNode(target)) throw ToolError("no node '" + target + "' to insert before");
    const std::string targetInput = mainInput(document, target);
    if (targetInput.empty()) throw ToolError("'" + target + "' has no input to insert before");
    std::string from, output;
    for (const json& link : connectionList(document))
        if (textOf(link, "to") == target && textOf(link, "input") == targetInput) {
            from = textOf(link, "from");
            output = textOf(link, "output");
        }
    if (!from.empty()) {
        const std::string nodeInput = mainInput(document, node);
        if (nodeInput.empty()) throw ToolError("'" + node + "' has no input");
        document.connect(from, node, nodeInput, output);
    }
    document.connect(node, target, targetInput, "");
}

// The first of "after", "before" and "inputs" that is present decides, and the others are ignored.
// A failure in a place the caller asked for is thrown on; only the default place may fail quietly.
std::string placeNewNode(GraphEdit& document, const std::string& node, const json& arguments) {
    if (arguments.contains("after")) {
        const std::string target = arguments["after"].get<std::string>();
        insertAfter(document, node, target);
        return "after " + target;
    }
    if (arguments.contains("before")) {
        const std::string target = arguments["before"].get<std::string>();
        insertBefore(document, node, target);
        return "before " + target;
    }
    // An empty object connects nothing but still counts as a placement, so the node is not put
    // before the output.
    if (arguments.contains("inputs")) {
        // A map-backed object: its members come in ascending name order.
        for (const auto& [input, value] : arguments["inputs"].items()) {
            if (!value.is_string()) throw ToolError("inputs map an input name to \"node\" or \"node.output\"");
            const auto [source, output] = splitSource(value.get<std::string>());
            document.connect(source, node, input, output);
        }
        return "inputs connected";
    }
    const std::string out = document.outputNode();
    if (out.empty()) return "not connected";
    // Tried on a copy, because insertBefore may link the node's input and then fail on its output.
    // A Scalp has no input to take the chain, so its attempt is dropped and the node stays in the
    // document unlinked.
    GraphEdit copy(document);
    try {
        insertBefore(copy, node, out);
    } catch (const std::exception&) {
        return "not connected (connect it with connect)";
    }
    document = std::move(copy);
    return "before " + out + " (the end of the chain)";
}

ToolResult getGraphTool(McpTools& tools, const json& arguments) {
    Groom& groom = tools.impl().groom(stringArgument(arguments, "groom", ""));
    const json graph = quorvane::platform::parseJsonC<json>(graphJsonOf(groom));
    if (boolArgument(arguments, "full", false)) return ToolResult::fromJson(graph);

    // Links indexed by the node they feed, then by input, so each node's entry is completed with
    // one lookup. A named output is written "node.output", the form splitSource reads back.
    std::map<std::string, json> inputs;
    for (const json& link : graph.value("connections", json::array())) {
        std::string source = textOf(link, "from");
        if (!textOf(link, "output").empty()) source += "." + textOf(link, "output");
        inputs[textOf(link, "to")][textOf(link, "input")] = source;
    }
    json nodes = json::array();
    for (const json& node : graph.value("nodes", json::array())) {
        json entry{{"name", node.value("name", std::string())}, {"type", node.value("type", std::string())}};
        json nodeSpec;
        bool described = false;
        // A node that cannot be described is still listed. With no defaults to compare against,
        // all its stored params are then shown.
        try {
            nodeSpec = nodeSpecFromJson(node);
            described = nodeSpec.is_object();
        } catch (const std::exception&) {
        }
        json params = json::object();
        const json stored = node.is_object() && node.contains("params") ? node["params"] : json::object();
        if (stored.is_object()) {
            for (const auto& [key, value] : stored.items()) {
                if (key == "definition") {
                    entry["definition"] = definitionSummary(entry["type"].get<std::string>(), value);
                    continue;
                }
                // JSON numbers compare by value, so a stored 3 is left out against a default of
                // 3.0. A param the description does not list is kept.
                if (described) {
                    const json e = paramSpecEntry(nodeSpec, key);
                    if (e.is_object() && e.contains("default") && e["default"] == value) continue;
                }
                params[key] = value;
            }
        }
        if (!params.empty()) entry["params"] = params;
        if (node.value("bypass", false)) entry["bypass"] = true;
        for (const char* key : {"paramInputs", "paramControls"})
            if (node.contains(key)) entry[key] = node[key];
        const auto fed = inputs.find(entry["name"].get<std::string>());
        if (fed != inputs.end()) entry["inputs"] = fed->second;
        nodes.push_back(std::move(entry));
    }
    return ToolResult::fromJson(json{
        {"groom", groom.name},
        {"nodes", nodes},
        {"output", graph.value("output", std::string())},
        {"note", "params lists only values that differ from the node's defaults (describe_node shows them all)."}});
}

ToolResult addNodeTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    const std::string type = stringArgument(arguments, "type", "");
    if (type == "Script") throw ToolError("add a script node with add_script_node");
    const json params = arguments.contains("params") ? arguments["params"] : json::object();
    checkNodeParamPaths(impl, type, params, groomFolder(groom));
    if (arguments.contains("name")) checkName(arguments["name"].get<std::string>(), "a node's name");
    // Filled inside the lambda and read after the edit for the answer.
    std::string node, placed;
    impl.edit(groom, "add " + type, [&](std::string& graphJson, std::string&) {
        GraphEdit document(graphJson);
        const std::string paramsText = params.empty() ? std::string() : params.dump();
        const std::string name = stringArgument(arguments, "name", "");
        if (!params.empty()) {
            // Judged as set_params judges them, on the node as it would be
            // added, before anything is stored.
            GraphEdit probe(document);
            // Added without params, just to get the node's description. The probe starts from the
            // same document, so the name in a refusal is the one the real node would get.
            const std::string added = probe.addNode(type, name, "", std::nullopt, std::nullopt, scalpSize(groom));
            const json nodeSpec = quorvane::platform::parseJsonC<json>(probe.nodeSpecJson(added));
            for (const auto& [key, value] : params.items()) checkParam(added, key, value, nodeSpec);
        }
        node = document.addNode(type, name, paramsText, std::nullopt, std::nullopt, scalpSize(groom));
        placed = placeNewNode(document, node, arguments);
        graphJson = document.toJson();
    });
    return ToolResult::fromJson(addGroomSummary(groom, json{{"node", node}, {"placed", placed}}));
}

ToolResult removeNodeTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    const std::string name = stringArgument(arguments, "node", "");
    const bool reconnect = boolArgument(arguments, "reconnect", true);
    json reconnected = json::array();
    impl.edit(groom, "remove " + name, [&](std::string& graphJson, std::string&) {
        // Cleared on entry, so that running the lambda again would not list a link twice.
        reconnected = json::array();
        GraphEdit document(graphJson);
        if (!document.hasNode(name)) throw ToolError("no node '" + name + "' in the graph");
        if (name == document.outputNode())
            throw ToolError("'" + name + "' is the graph's output: it cannot be removed");
        std::string from, output;
        std::vector<std::pair<std::string, std::string>> downstream;
        // Both sides are read before the node goes: what feeds its main input, and what its
        // outputs feed. With length -> noise -> color, removing noise notes length as the source
        // and color.strands as the input to feed.
        if (reconnect) {
            const std::string input = mainInput(document, name);
            for (const json& link : connectionList(document)) {
                if (textOf(link, "to") == name && textOf(link, "input") == input) {
                    from = textOf(link, "from");
                    output = textOf(link, "output");
                }
                if (textOf(link, "from") == name) downstream.emplace_back(textOf(link, "to"), textOf(link, "input"));
            }
        }
        document.removeNode(name);
        // With nothing upstream the downstream inputs are left unfed. Otherwise each takes the
        // upstream node's original output, and a refused link throws before the text is written,
        // which gives up the whole removal.
        if (!from.empty())
            for (const auto& [to, input] : downstream) {
                document.connect(from, to, input, output);
                reconnected.push_back(to + "." + input);
            }
        graphJson = document.toJson();
    });
    return ToolResult::fromJson(addGroomSummary(groom, json{{"removed", name}, {"reconnected", reconnected}}));
}

ToolResult connectTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    // Named copies, not a structured binding: the edit's lambda captures them.
    const std::pair<std::string, std::string> split = splitSource(stringArgument(arguments, "from", ""));
    const std::string& source = split.first;
    // An "output" argument wins over the part after the dot even when it is empty, so "length.x"
    // with output "" connects length's unnamed output.
    const std::string output = arguments.contains("output") ? stringArgument(arguments, "output", "") : split.second;
    const std::string to = stringArgument(arguments, "to", "");
    const std::string input = stringArgument(arguments, "input", "");
    impl.edit(groom, "connect " + source + " -> " + to, [&](std::string& graphJson, std::string&) {
        GraphEdit document(graphJson);
        document.connectByHand(source, to, input, output);
        graphJson = document.toJson();
    });
    const std::string text = source + (output.empty() ? "" : "." + output) + " -> " + to + "." + input;
    return ToolResult::fromJson(addGroomSummary(groom, json{{"connected", text}}));
}

ToolResult disconnectTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    const std::string to = stringArgument(arguments, "to", "");
    const std::string input = stringArgument(arguments, "input", "");
    impl.edit(groom, "disconnect " + to + "." + input, [&](std::string& graphJson, std::string&) {
        GraphEdit document(graphJson);
        // Turned into an error so that a call that changes nothing does not pass for an edit.
        if (!document.disconnect(to, input)) throw ToolError("nothing feeds " + to + "." + input);
        graphJson = document.toJson();
    });
    return ToolResult::fromJson(addGroomSummary(groom, json{{"disconnected", to + "." + input}}));
}

}  // namespace quorvane::cli
