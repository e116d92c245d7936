/*
 * Adds or replaces script nodes in a groom's graph, and writes a script or compound node out as a
 * .qvnode file. Adding builds one definition from the arguments, checks it, and only then edits
 * the graph, so a script with errors leaves the groom as it was. Saving goes the other way: it
 * takes the definition from the graph, checks the text and writes it under the output path. Bad
 * arguments are thrown as ToolError, while script errors come back as a result marked as an error.
 */
#include "mcp_script_tools.h"

#include "mcp_graph_tools.h"
#include "mcp_groom_tools.h"
#include "mcp_tool_checks.h"
#include "open_grooms.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/nodes/graph_edit.h>
#include <quorvane/nodes/library_node.h>
#include <quorvane/nodes/node_file_check.h>
#include <quorvane/nodes/node_file_from_compound.h>
#include <quorvane/nodes/node_id.h>
#include <quorvane/nodes/script_node_file.h>

#include <set>

namespace quorvane::cli {

using nlohmann::json;

namespace {

// Counts bytes, not characters; a script of exactly 65536 bytes still passes.
constexpr size_t kMaxScriptBytes = 65536;

// A whole "definition" wins, and the separate script, label and params arguments are then ignored.
// Otherwise the script template supplies the base and the arguments are laid over it.
json definitionFrom(const json& arguments) {
    if (arguments.contains("definition")) return arguments["definition"];
    if (!arguments.contains("script"))
        throw ToolError("give the node's \"script\" (or a whole .qvnode \"definition\")");
    const std::string label = stringArgument(arguments, "label", "My Script");
    json definition = quorvane::platform::parseJsonC<json>(scriptNodeTemplate(label, ""));
    definition["id"] = suggestNodeId(label, "");
    definition["script"] = arguments["script"];
    // Set even when no params are given, so that none from the template remain.
    definition["params"] = arguments.contains("params") ? arguments["params"] : json::array();
    // These keep the template's value, if it has one, unless the caller gives them.
    for (const char* key : {"writes", "description", "category"})
        if (arguments.contains(key)) definition[key] = arguments[key];
    return definition;
}

// Yields an empty set for a definition that is no object or has no params array, so it can also be
// used on whatever an existing node holds.
std::set<std::string> paramNames(const json& definition) {
    std::set<std::string> names;
    if (definition.is_object() && definition.contains("params") && definition["params"].is_array())
        for (const json& param : definition["params"])
            names.insert(param.is_object() ? param.value("name", std::string()) : std::string());
    return names;
}

}  // namespace

ToolResult addScriptNodeTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    json definition = definitionFrom(arguments);
    // A definition or script of the wrong type counts as empty here, so only the length check is
    // skipped; scriptNodeErrors still gets the definition as given.
    const json script = definition.is_object() ? definition.value("script", json("")) : json("");
    if (script.is_string() && script.get_ref<const std::string&>().size() > kMaxScriptBytes)
        throw ToolError("the script is longer than 64 KB");
    const std::optional<double> size = scalpSize(groom);
    // Set before the check and the edit, so the definition that is checked is the same one that is
    // stored. Without a scalp size the key is left alone.
    if (size && definition.is_object()) definition["size"] = *size;

    const json report = quorvane::platform::parseJsonC<json>(scriptNodeErrors(definition.dump()));
    const json errors = report.value("errors", json::array());
    if (!errors.is_null() && !errors.empty()) {
        ToolResult result = ToolResult::fromJson(
            json{{"errors", errors},
                 {"message",
                  "The script node has errors (line and column of the script); nothing changed. Fix them and call "
                  "add_script_node again."}});
        // Returned rather than thrown, so that the caller gets the list of errors with their
        // positions.
        result.isError = true;
        return result;
    }

    const std::string target = stringArgument(arguments, "node", "");
    std::string node, placed;
    // An empty target adds a node; a name replaces that node's definition. The lambda fills node
    // and placed, which the summary reads after the edit.
    impl.edit(groom, target.empty() ? "add script node" : "edit " + target, [&](std::string& graphJson, std::string&) {
        if (!target.empty()) {
            json graph = quorvane::platform::parseJsonC<json>(graphJson);
            const std::set<std::string> kept = paramNames(definition);
            bool found = false;
            if (graph.contains("nodes"))
                for (json& item : graph["nodes"]) {
                    if (!item.is_object() || item.value("name", std::string()) != target) continue;
                    if (item.value("type", std::string()) != "Script")
                        throw ToolError("'" + target + "' is not a script node");
                    found = true;
                    json& params = item["params"];
                    if (!params.is_object()) params = json::object();
                    // A copy, because the loop below erases from params and the definition is then
                    // overwritten.
                    const json old = params.contains("definition") ? params["definition"] : json::object();
                    // Drops only the values whose parameter is gone. If the old script declared
                    // amount and seed and the new one only amount, seed is erased and the value
                    // set for amount stays.
                    for (const std::string& name : paramNames(old))
                        if (!kept.count(name)) params.erase(name);
                    params["definition"] = definition;
                }
            if (!found) throw ToolError("no node '" + target + "' in the graph");
            // Assigned only once the node was found and changed; the throws above leave graphJson
            // untouched.
            graphJson = graph.dump();
            node = target;
            placed = "updated in place";
            return;
        }
        GraphEdit document(graphJson);
        // Only a name derived from the label goes through uniqueName; a given name is used as it
        // stands once checkName accepts it.
        std::string name = arguments.contains("name")
                               ? arguments["name"].get<std::string>()
                               : document.uniqueName(libraryNodeName(
                                     definition.is_object() ? definition.value("label", std::string("My Script"))
                                                            : std::string("My Script")));
        checkName(name, "a node's name");
        node =
            document.addNode("Script", name, json{{"definition", definition}}.dump(), std::nullopt, std::nullopt, size);
        // Must come before toJson, or the placement would be missing from the graph text handed
        // back.
        placed = placeNewNode(document, node, arguments);
        graphJson = document.toJson();
    });
    return ToolResult::fromJson(addGroomSummary(groom, json{{"node", node}, {"placed", placed}}));
}

ToolResult saveNodeTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    const std::string name = stringArgument(arguments, "node", "");
    const std::string graphText = graphJsonOf(groom);
    // The node is looked up in parsed JSON, but the text is kept as well: a compound is converted
    // from the whole graph text.
    const json node = findGraphNode(quorvane::platform::parseJsonC<json>(graphText), name);
    const std::string type = node.value("type", std::string());
    std::string text;
    if (type == "Script") {
        const json params = node.contains("params") ? node["params"] : json::object();
        // A script node already holds its file's content as its definition; a missing one becomes
        // an empty object and goes on to the check below.
        text = (params.is_object() && params.contains("definition") ? params["definition"] : json::object()).dump(2);
    } else if (type == "Compound") {
        text = nodeFileFromCompound(graphText, name, "{}", scalpSize(groom));
    } else {
        throw ToolError("only script and compound nodes are saved as .qvnode files");
    }
    // Checked before the output path is worked out and before anything is written.
    checkNodeFile(text);
    const json file = quorvane::platform::parseJsonC<json>(text);
    const std::string id = file.is_object() && file.contains("id") && file["id"].is_string()
                               ? file["id"].get<std::string>()
                               : std::string("my.node");
    // Without a path the id names the file: an id of "fur.wave" gives fur.wave.qvnode, and a file
    // with no string id gives my.node.qvnode.
    const OutputTarget target = impl.outputTarget(stringArgument(arguments, "path", id + ".qvnode"));
    if (!hasExtension(target.path, ".qvnode")) throw ToolError("a node file ends in .qvnode");
    // Writes the text that was checked, not a new dump of the parsed copy, which serves only to
    // read the id.
    writeWholeFile(target.anchored(), text + "\n");
    return ToolResult::fromJson(
        json{{"path", impl.displayPath(target.path)},
             {"id", id},
             {"note",
              "Use it in Quorvane with Import Node... (Maya's Graph Editor, the app), or copy it into "
              "Documents/Quorvane/nodes."}});
}

}  // namespace quorvane::cli
