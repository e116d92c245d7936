/*
 * Serves whoever edits script node files: it writes a starter file, tells whether text is a script
 * node file, and reports the first fault as JSON. The fault report runs the stages in a fixed
 * order: parse, read the spec, compile the script, then the general node file check. Each stage
 * runs only if those before it passed, so the errors list holds one entry or none.
 */
#include <quorvane/nodes/script_node_file.h>

#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_file_check.h>
#include <quorvane/nodes/node_id.h>
#include <quorvane/expr/script.h>
#include <quorvane/nodes/script_node.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

namespace quorvane {

namespace {

using nlohmann::ordered_json;

// The offset grows with the square of t: with amount 0.5 a point at t 0.5 moves 0.125 and the tip
// 0.5, while the root stays put. It relies on the template declaring a param named amount and
// listing P in writes.
const char* const kTemplateScript =
    "# Runs for every point of every strand, root to tip.\n"
    "# P is the point, t goes 0 (root) to 1 (tip), N is the scalp's normal at the root,\n"
    "# $amount is the node's param. Only what \"writes\" lists may be assigned.\n"
    "per point {\n"
    "    P += N * $amount * t * t;\n"
    "}\n";

// Line and column are 0 when the fault has no place in the script. Callers may compare the report
// as text, so the key order matters, and ordered_json keeps it.
ordered_json fault(const char* part, const std::string& message, int line, int column) {
    ordered_json entry = ordered_json::object();
    entry["part"] = part;
    entry["message"] = message;
    entry["line"] = line;
    entry["column"] = column;
    return entry;
}

std::string report(ordered_json errors) {
    ordered_json out = ordered_json::object();
    out["errors"] = std::move(errors);
    return out.dump();
}

}  // namespace

// Builds the file member by member, and ordered_json writes them in that order. A blank label
// becomes My Script before the id is derived, so label and id agree. A blank author leaves the
// member out entirely.
std::string scriptNodeTemplate(const std::string& label, const std::string& author) {
    std::string name = trimSpace(label);
    if (name.empty()) name = "My Script";
    const std::string by = trimSpace(author);

    ordered_json file = ordered_json::object();
    file["qvnode"] = kNodeFileFormat;
    file["id"] = suggestNodeId(name, author);
    file["version"] = 1;
    file["label"] = name;
    file["category"] = "shape";
    file["description"] = "Pushes each strand out from the scalp, more toward the tip.";
    if (!by.empty()) file["author"] = by;
    // Written as a double so that the file shows 20.0.
    file["size"] = 20.0;
    ordered_json input = ordered_json::object();
    input["name"] = "strands";
    input["type"] = "Strands";
    file["inputs"] = ordered_json::array({input});
    ordered_json output = ordered_json::object();
    output["name"] = "out";
    output["type"] = "Strands";
    file["output"] = output;
    ordered_json amount = ordered_json::object();
    amount["name"] = "amount";
    amount["type"] = "length";
    amount["label"] = "Amount";
    amount["default"] = 0.5;
    amount["min"] = 0;
    amount["softMax"] = 3;
    amount["mappable"] = true;
    amount["description"] = "How far the tips move out";
    file["params"] = ordered_json::array({amount});
    file["writes"] = ordered_json::array({"P"});
    file["script"] = kTemplateScript;
    return file.dump(2);
}

// Looks only for a top-level "script" key; its value may even be null. Text that nests too deeply
// or doesn't parse gives false without throwing.
bool isScriptNodeFile(const std::string& text) {
    if (!detail::jsonNestsWithin(text)) return false;
    const ordered_json value = quorvane::platform::parseJsonC<ordered_json>(text, nullptr, false);
    return value.is_object() && value.contains("script");
}

std::string scriptNodeErrors(const std::string& text) {
    ordered_json errors = ordered_json::array();
    if (!detail::jsonNestsWithin(text)) {
        errors.push_back(fault(
            "json", "the node file nests deeper than " + std::to_string(detail::kJsonNestingLimit) + " levels", 0, 0));
        return report(std::move(errors));
    }
    const ordered_json value = quorvane::platform::parseJsonC<ordered_json>(text, nullptr, false);
    // A discarded parse result is not an object either, so broken text and a valid list such as []
    // both end here.
    if (!value.is_object()) {
        errors.push_back(fault("json", "the node file is not valid JSON", 0, 0));
        return report(std::move(errors));
    }
    try {
        const ScriptNodeSpec spec = readScriptNode(text);
        try {
            // The object is built only for its compile errors and dropped at once. It needs the
            // params and writes from the spec to resolve names and assignments.
            Script(spec.script, spec.scriptParams, spec.writes);
        } catch (const ScriptError& error) {
            errors.push_back(fault("script", error.message(), error.line(), error.column()));
            // Returning here skips checkNodeFile, so a script fault is reported even when the id
            // is bad too.
            return report(std::move(errors));
        }
        checkNodeFile(text);
    } catch (const GraphError& error) {
        // Catches rule breaks from both readScriptNode and checkNodeFile, which carry no position.
        errors.push_back(fault("header", error.what(), 0, 0));
    }
    return report(std::move(errors));
}

}  // namespace quorvane
