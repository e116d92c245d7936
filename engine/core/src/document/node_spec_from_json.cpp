/*
 * Builds the JSON description of a single node by taking its type's operatorSpec and adjusting
 * ports, params and version to what the node itself holds. nodeSpecJsonFromNode checks the text
 * and hands the parsed object to nodeSpecFromJson, which branches on the type. Ports fed by params
 * are added last, because they look up each param in the finished list, including those a script
 * has just added. "output" and "outputs" describe the same port, so code that changes the first
 * must rebuild the second.
 */
#include <quorvane/nodes/node_spec_from_json.h>

#include <quorvane/nodes/graph_edit.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/library_info.h>
#include <quorvane/graph/node_spec_json.h>
#include <quorvane/graph/param.h>

#include "compound_spec.h"
#include "document_json.h"
#include "foundation/text/json_integer.h"
#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <map>

namespace quorvane {

using nlohmann::json;

namespace {

json portObject(const PortSpec& port, bool withOptional) {
    json object = json::object();
    object["name"] = port.name;
    object["type"] = portTypeName(port.type);
    if (withOptional) object["optional"] = port.optional;
    return object;
}

// "outputs" holds a copy, not a link, so this has to run again after each change to "output".
void setSingleOutput(json& nodeSpec) { nodeSpec["outputs"] = json::array({nodeSpec["output"]}); }

// A Value or Expression node's output is what its operator, made from the
// node's params, says it gives.
void valueOutput(const std::string& type, const json& params, json& nodeSpec) {
    // Building the operator lets the params decide the port: {"kind": "vec3"} on a Value node
    // gives a port "value" of type Value and kind vec3.
    const std::unique_ptr<Operator> op = detail::createOperatorFromJson(type, params.dump());
    const PortSpec port = op->output();
    json output = json::object();
    output["name"] = port.name;
    output["type"] = portTypeName(port.type);
    // The kind is written only for Value ports; other ports carry no such member.
    if (port.type == PortType::Value) output["valueKind"] = valueKindName(port.valueKind);
    nodeSpec["output"] = std::move(output);
    setSingleOutput(nodeSpec);
}

// Ports and params come from an operator built from the definition alone; the node's other params
// are not passed on. nodeDefinition accepts the definition as an object or as text, and the
// operator gets it as text either way.
void scriptSpec(const json& node, json& nodeSpec) {
    const json definition = nodeDefinition(node);
    json holder = json::object();
    holder["definition"] = definition.dump();
    const std::unique_ptr<Operator> op = detail::createOperatorFromJson("Script", holder.dump());

    json inputs = json::array();
    for (const PortSpec& port : op->inputs()) inputs.push_back(portObject(port, true));
    nodeSpec["inputs"] = std::move(inputs);

    // A node file may restate a script param's label.
    std::map<std::string, std::string> labels;
    // Entries without a text name and a text label are skipped. If a name occurs twice, the later
    // label wins.
    const auto declared = definition.find("params");
    if (declared != definition.end() && declared->is_array()) {
        for (const json& entry : *declared) {
            if (!entry.is_object()) continue;
            const auto name = entry.find("name");
            const auto label = entry.find("label");
            if (name != entry.end() && name->is_string() && label != entry.end() && label->is_string())
                labels[name->get<std::string>()] = label->get<std::string>();
        }
    }
    // operator[] creates a null member when "params" is missing, so it is made an array before
    // anything is appended. The script's params go after the type's own, and callers can rely on
    // that order.
    json& params = nodeSpec["params"];
    if (!params.is_array()) params = json::array();
    for (const ParamSpec& param : op->dynamicParamSpecs()) {
        // The spec arrives as JSON text and is parsed so that the label can be replaced. An empty
        // label in the definition leaves the script's own in place.
        json object = quorvane::platform::parseJsonC<json>(paramSpecJson(param));
        const auto label = labels.find(param.name);
        if (label != labels.end() && !label->second.empty()) object["label"] = label->second;
        params.push_back(std::move(object));
    }
    nodeSpec["scriptNode"] = true;
    if (detail::isLibraryDefinition(definition)) addLibraryInfo(nodeSpec, definition);
}

// One input port per param the node feeds through a port instead of its value.
void addParamInputs(const json& node, json& nodeSpec) {
    // A missing, empty or non-array list leaves the inputs untouched.
    const json paramInputs = node.value("paramInputs", json::array());
    if (!paramInputs.is_array() || paramInputs.empty()) return;
    // This is a copy, so adding members to nodeSpec below cannot disturb it.
    const json params = nodeSpec.value("params", json::array());
    std::map<std::string, json> ports;
    for (const json& param : params)
        if (param.is_object() && param.contains("port")) ports[detail::textOr(param, "name", "")] = param.at("port");

    json& inputs = nodeSpec["inputs"];
    if (!inputs.is_array()) inputs = json::array();
    // Entries that are not text are skipped, but a name matching no param still gets a port, of
    // type Field, so the input stays present on the node.
    for (const json& entry : paramInputs) {
        if (!entry.is_string()) continue;
        const std::string name = entry.get<std::string>();
        const auto port = ports.find(name);
        const bool hasPort = port != ports.end() && port->second.is_object();
        json input = json::object();
        input["name"] = name;
        input["type"] = hasPort ? port->second.value("type", std::string("Field")) : std::string("Field");
        input["optional"] = true;
        input["param"] = true;
        if (hasPort && port->second.contains("valueKind")) input["valueKind"] = port->second.at("valueKind");
        // A param flagged colorField takes vec3, replacing a kind copied from its port just above.
        // The first param of that name decides.
        for (const json& param : params) {
            if (!param.is_object() || detail::textOr(param, "name", "") != name) continue;
            const auto color = param.find("colorField");
            if (color != param.end() && color->is_boolean() && color->get<bool>()) input["valueKind"] = "vec3";
            break;
        }
        inputs.push_back(std::move(input));
    }
}

}  // namespace

// Gives back an object in each case: a definition held as text is parsed, and anything that does
// not end up an object becomes {}. Callers can therefore search the result without checking its
// type. The node itself must be an object, or value() throws.
json nodeDefinition(const json& node) {
    const json params = node.value("params", json::object());
    json definition = params.is_object() ? params.value("definition", json::object()) : json::object();
    if (definition.is_string()) definition = detail::parseQuietly(definition.get<std::string>());
    return definition.is_object() ? definition : json::object();
}

namespace {

// The node's integer "version", or null when it has none.
const json* writtenVersion(const json& node) {
    if (!node.is_object()) return nullptr;
    const auto version = node.find("version");
    // The pointer leads into node and must not outlive it. A version such as 2.5 or "2" counts as
    // missing.
    return version != node.end() && version->is_number_integer() ? &*version : nullptr;
}

}  // namespace

// A node without a version counts as current: with the type at version 2 it reads as 2, so it is
// not outdated, while a written 1 is.
int64_t nodeJsonVersion(const json& node, const json& typeSpec) {
    if (const json* version = writtenVersion(node)) return detail::jsonComparedInteger(*version);
    return typeSpec.value("version", int64_t{1});
}

// Call this after changing a port's type. A Value port gets the open kind "any", and other types
// lose a kind left from before.
void resetPortValueKind(json& port) {
    if (!port.is_object()) port.get<json::object_t>();  // the library's type error
    if (detail::textOr(port, "type", "") == "Value")
        port["valueKind"] = "any";
    else
        port.erase("valueKind");
}

json nodeSpecFromJson(const json& node) {
    const std::string type = detail::textOr(node, "type", "");
    json nodeSpec = operatorSpec(type);
    const int64_t version = nodeJsonVersion(node, nodeSpec);
    // The version as the node holds it, whatever its size.
    const json* written = writtenVersion(node);
    // The written number is copied unconverted, while the comparison below uses its int64_t form.
    nodeSpec["nodeVersion"] = written ? *written : json(version);
    nodeSpec["outdated"] = version < nodeSpec.value("version", int64_t{1});
    // Types that already list their outputs keep them.
    if (!nodeSpec.contains("outputs")) setSingleOutput(nodeSpec);

    const json params = node.value("params", json::object());
    if (type == "Input") {
        // Type params of {"type": "Value"} give an output of type Value and kind "any"; without a
        // type the port is Strands. If params is not an object, value() throws json::type_error.
        nodeSpec["output"]["type"] = params.value("type", std::string("Strands"));
        resetPortValueKind(nodeSpec["output"]);
        setSingleOutput(nodeSpec);
    } else if (type == "Value" || type == "Expression") {
        valueOutput(type, params, nodeSpec);
    } else if (type == "Compound") {
        detail::compoundSpec(node, nodeSpec);
    } else if (type == "Script") {
        scriptSpec(node, nodeSpec);
    }
    addParamInputs(node, nodeSpec);
    return nodeSpec;
}

std::string nodeSpecJsonFromNode(const std::string& nodeJson) {
    // Depth is measured on the text before parsing, so input that is too deep never becomes a tree
    // that recursive work such as dump would have to walk.
    if (!detail::jsonNestsWithin(nodeJson))
        throw GraphError("the node nests deeper than " + std::to_string(detail::kJsonNestingLimit) + " levels");
    // With exceptions turned off, broken text gives a discarded value. That is not an object
    // either, so it gets the same error as an array.
    const json node = quorvane::platform::parseJsonC<json>(nodeJson, nullptr, false);
    if (!node.is_object()) throw GraphError("a node is a JSON object");
    return nodeSpecFromJson(node).dump();
}

}  // namespace quorvane
