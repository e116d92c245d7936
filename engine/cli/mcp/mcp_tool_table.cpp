// The 26 tools the MCP server offers: names, titles, the descriptions the
// assistant reads and the input schemas the argument check enforces.

#include "mcp_tool_table.h"

#include "mcp_catalog_tools.h"
#include "mcp_graph_tools.h"
#include "mcp_groom_tools.h"
#include "mcp_guide_tools.h"
#include "mcp_preset_tools.h"
#include "mcp_run_tools.h"
#include "mcp_script_tools.h"
#include "preview_render.h"

#include <quorvane/platform/json.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace quorvane::cli {

using nlohmann::json;

// Two nested pairs whose first element is a string make nlohmann::json build an object, so this
// gives {"type": "string", "description": "..."}. The type is not checked: a misspelled one goes
// into the schema as it stands.
json typedProperty(const std::string& type, const std::string& text) {
    return json{{"type", type}, {"description", text}};
}

// The vector becomes a JSON array in the same order under "enum". A value must match one of the
// choices exactly, so "Replace" does not fit {"replace", "insert"}.
json choiceProperty(const std::vector<std::string>& choices, const std::string& text) {
    return json{{"type", "string"}, {"enum", choices}, {"description", text}};
}

// In JSON Schema "items" applies to arrays alone, so 0.5 fits by its type and [0.5, 0.2, 0] by its
// type and its elements. An empty list fits too: the schema sets no length or range, so such
// limits belong to the code that reads the value.
json numberOrListProperty(const std::string& text) {
    return json{{"type", json::array({"number", "array"})}, {"items", json{{"type", "number"}}}, {"description", text}};
}

// Equal minItems and maxItems pin the length: [0, 1, 0] fits, while [0, 1] and [0, 1, 0, 0] do
// not. With no description of its own, the tool's text has to say what the point means.
json pointProperty() {
    return json{{"type", "array"}, {"items", json{{"type", "number"}}}, {"minItems", 3}, {"maxItems", 3}};
}

// With additionalProperties false, an argument name that is not among the properties does not fit,
// so a misspelled optional argument shows up instead of being ignored. Properties that arrive as
// null become an empty object, which keeps "properties" an object in each schema. The keys come
// out in name order when dumped, because nlohmann::json sorts them.
json objectSchema(const json& properties, const std::vector<std::string>& required) {
    json schema{{"type", "object"},
                {"properties", properties.is_object() ? properties : json::object()},
                {"additionalProperties", false}};
    // Left out when empty, so a tool with only optional arguments has no "required" key at all.
    // ListsTheGoldenTable and OrderMembersAndSharedArguments both depend on that.
    if (!required.empty()) schema["required"] = required;
    return schema;
}

// Used in two layouts: add_guides nests these under "tube", set_tube merges them beside its own
// arguments. A key added or renamed here changes both tools. Shape is a plain string and not a
// choice, because a custom shape from the groom's library may be named as well as the built-in
// ones.
json tubeProperties() {
    return json{
        {"shape", typedProperty("string",
                                "The tube's cross-section: round, ribbon, teardrop, blade, or a custom "
                                "shape of the groom's library.")},
        {"width", numberOrListProperty("Half-width of the section in scene units: one number for the whole tube, "
                                       "or a list spaced evenly root to tip (taper).")},
        {"aspect", numberOrListProperty("Section height over width: 1 as drawn, toward 0 a flat ribbon. One number "
                                        "or a list root to tip.")},
        {"twist_degrees", numberOrListProperty("Turns the section about the guide, in degrees, at each sample "
                                               "(absolute, not accumulated). One number or a list root to tip.")}};
}

namespace {

// Constrains the type of each element and nothing deeper: with "object" items, the fields inside
// an element are told to the assistant in the text alone. An empty list fits.
json listProperty(const std::string& itemType, const std::string& text) {
    return json{{"type", "array"}, {"items", json{{"type", itemType}}}, {"description", text}};
}

// Key by key, shallow: a key already present is replaced.
void merge(json& into, const json& shared) {
    // The key() call needs shared to be an object. None of the calls below has a key in common
    // with what it merges, so the sizes simply add up; a clash would silently drop the tool's own
    // property and make the count smaller than the test expects.
    for (auto it = shared.begin(); it != shared.end(); ++it) into[it.key()] = it.value();
}

// The tool's handler; a name without one answers so instead of failing the server.
McpTools::ToolHandler handlerOf(const std::string& name) {
    // In table order.
    struct Entry {
        // A C string keeps Entry a literal type, which the constexpr array needs. The comparison
        // below has a std::string on its left, so it compares the characters and not the pointers.
        const char* name;
        // A plain function pointer, so each handler must have exactly this signature. State
        // reaches it through the McpTools argument.
        ToolResult (*handler)(McpTools&, const json&);
    };
    // The handlers are tied to the schemas by name alone, so a new tool needs an entry here and an
    // add call in buildToolTable with the same spelling. The order in this array has no effect on
    // the order in which tools are listed.
    static constexpr Entry handlers[]{
        {"list_nodes", listNodesTool},     {"describe_node", describeNodeTool},
        {"list_presets", listPresetsTool}, {"list_sample_meshes", listSampleMeshesTool},
        {"get_docs", getDocsTool},         {"new_groom", newGroomTool},
        {"open_groom", openGroomTool},     {"list_grooms", listGroomsTool},
        {"apply_preset", applyPresetTool}, {"get_graph", getGraphTool},
        {"add_node", addNodeTool},         {"remove_node", removeNodeTool},
        {"connect", connectTool},          {"disconnect", disconnectTool},
        {"set_params", setParamsTool},     {"sample_scalp", sampleScalpTool},
        {"add_guides", addGuidesTool},     {"get_guides", getGuidesTool},
        {"set_tube", setTubeTool},         {"add_script_node", addScriptNodeTool},
        {"save_node", saveNodeTool},       {"undo", undoTool},
        {"evaluate", evaluateTool},        {"render_preview", renderPreviewTool},
        {"save_groom", saveGroomTool},     {"export", exportTool},
    };
    // A linear search is enough, as it runs once per tool while the table is built. With two
    // entries of one name the first would win.
    const auto found =
        std::find_if(std::begin(handlers), std::end(handlers), [&](const Entry& entry) { return name == entry.name; });
    // Returns a copy of the pointer, so the result does not refer back to the array.
    if (found != std::end(handlers)) return found->handler;
    // Captures the name by value, because the closure is stored in the table and outlives the
    // reference parameter. EveryToolHasAHandler searches for the wording of this message, so a
    // change to it must be made in the test too.
    return [name](McpTools&, const json&) {
        return ToolResult::error("the tool '" + name + "' is not built in this version");
    };
}

}  // namespace

// Appends to context.tools without clearing it, so a second call on the same context would list
// each tool twice. The order of the add calls is the order of the table: the test expects
// list_nodes first and export last. A changed text, argument or order also has to be carried into
// the golden JSON the test compares with.
void buildToolTable(McpTools::Impl& context) {
    // Shared by the 19 tools that work on an open groom, and copied into each schema. It must stay
    // out of their required lists, since it may be left out while one groom is open.
    const json groom = typedProperty(
        "string", "The groom's name (as given to new_groom or open_groom). May be left out while one groom is open.");
    // The allowed names come from previewViewNames(), so the enum follows the renderer. The
    // description lists the views by hand and has to be edited when they change.
    const json views{{"type", "array"},
                     {"items", json{{"type", "string"}, {"enum", previewViewNames()}}},
                     {"description",
                      "Views to draw, laid out in a grid: front, side (from +X), back, three_quarter, "
                      "top. Default [\"three_quarter\"]."}};
    // The placement arguments add_node and add_script_node have in common. For "inputs"
    // additionalProperties is a schema and not false: input names differ by node type, so any key
    // fits as long as its value is a string, as in {"input": "noise"}. The schema lets all three
    // be given together, which leaves the choice between them to the handlers.
    const json placement{
        {"after", typedProperty("string",
                                "Insert the new node after this node: it takes that node's output and "
                                "feeds what it fed.")},
        {"before", typedProperty("string", "Insert the new node before this node, into its first input.")},
        {"inputs", json{{"type", "object"},
                        {"additionalProperties", json{{"type", "string"}}},
                        {"description",
                         "Connect inputs explicitly instead: {\"input\": \"node\" or "
                         "\"node.output\"}."}}}};

    // Ties one tool together: the schema is built and turned into text once, here, and the handler
    // is looked up under the same name. A name missing from handlerOf still gets listed, but
    // answers with an error when called. Properties are taken by value, so the braces at each call
    // become a JSON object, and the shared pieces are copied and not altered.
    const auto add = [&context](const std::string& name, const std::string& title, const std::string& description,
                                json properties, const std::vector<std::string>& required) {
        // The values are matched by position, and the first four are all strings, so swapping two
        // of them would still compile.
        context.tools.push_back({name, title, description, objectSchema(properties, required).dump(), handlerOf(name)});
    };

    // Both filters are optional, so a call with no arguments fits. The category is a plain string
    // and not a choice, because either an id or a title is taken.
    add("list_nodes", "List node types",
        "Lists every node type you can add to a groom's graph, by category in the order a groom is built (sources, "
        "guides, shape, look, color, ...), with a line on what each does. Includes library nodes (compound and "
        "script nodes, type \"node:<id>\"). Filter by category or a search word.",
        {{"category", typedProperty("string", "Only this category (its id or title, e.g. \"look\").")},
         {"search", typedProperty("string", "Only types whose name or description holds this word (e.g. \"curl\").")}},
        {});
    // There are two ways to ask: by type, or by a node of a groom. The schema requires neither, so
    // an empty call fits it and telling the cases apart falls to the handler.
    add("describe_node", "Describe a node",
        "Gives a node type's inputs, outputs and params: each param's kind, default, range, unit, choices, whether "
        "a map can drive it, and what it does. With groom and node, describes that node in the groom with its "
        "current values.",
        {{"type", typedProperty("string", "A node type (from list_nodes), e.g. \"Clump\" or \"node:quorvane.wave\".")},
         {"groom", groom},
         {"node", typedProperty("string", "A node of the groom's graph (by name) instead of a type.")}},
        {});
    // The explicit empty object says that there are no arguments. A bare {} would arrive as null,
    // which objectSchema turns into the same empty object.
    add("list_presets", "List presets",
        "Lists the graph presets (complete looks: hair basics, curly, braids, tube locks, fur, feathers, cards...) "
        "with what each makes. new_groom and apply_preset take them by name.",
        json::object(), {});
    add("list_sample_meshes", "List sample meshes",
        "Lists the meshes that ship with Quorvane to groom on (Oruna and Belto, human heads; a wolf for fur; Pimsy, "
        "a cartoon character's body). new_groom takes them by name.",
        json::object(), {});
    // The default of 40000 stands in the text alone, as do the defaults and ranges of the other
    // tools; the test rejects a "default", "minimum" or "maximum" key on a property. A changed
    // default in a handler therefore needs its text changed by hand.
    add("get_docs", "Read the docs",
        "Reads a page of Quorvane's documentation as text (Markdown): how features work, what nodes and params do, "
        "recipes. Without a topic, lists the pages. A topic is a page's name (\"guides-and-brushes\", "
        "\"node-graph\", \"expressions\", \"custom-nodes\", \"ai-agents\") or a few words (\"tube guides\").",
        {{"topic", typedProperty("string", "A page's name or words to look for.")},
         {"max_chars", typedProperty("integer", "Longest text to return (default 40000).")}},
        {});
    // Takes "name" and not the shared groom property, because the groom does not exist yet and so
    // cannot be left out. The schema checks only that it is a string; the allowed characters are
    // told in the text.
    add("new_groom", "New groom",
        "Makes a new groom on a mesh and opens it by name: the default hair graph (Scalp, Scatter, Interpolate, "
        "Length, Noise, HairColor, Width, Resample, Output), or a preset's. The mesh is a sample's name "
        "(list_sample_meshes) or an .obj or .abc file inside the server's folder. Answers with the scalp's bounds "
        "and a summary of the groom.",
        {{"name", typedProperty("string", "A name for the groom (letters, digits, _ - .), used by every other tool.")},
         {"mesh", typedProperty("string",
                                "A sample mesh's name (\"oruna\", \"belto\", \"wolf\", \"pimsy\") or a "
                                "mesh file's path (.obj, .abc).")},
         {"object", typedProperty("string", "The mesh's name inside an Alembic file (default: its first mesh).")},
         {"preset", typedProperty("string", "A preset to start from (list_presets), instead of the default graph.")}},
        {"name", "mesh"});
    add("open_groom", "Open a groom file",
        "Opens a .groom file (from Maya, the app, Blender or save_groom) by name, to change, preview or export it.",
        {{"path", typedProperty("string", "The .groom file, relative to the server's folder.")},
         {"name", typedProperty("string", "The name to open it under (default: the file's name).")}},
        {"path"});
    add("list_grooms", "List open grooms", "Lists the grooms open in this session.", json::object(), {});
    // Only the preset is required, so {"preset": "tube_locks"} alone means replace. "after"
    // matters for insert, a link between arguments that this schema does not express.
    add("apply_preset", "Apply a preset",
        "Replaces the groom's graph with a preset's (mode replace, the default), its sizes fitted to this scalp; or "
        "inserts the preset's look as one compound node after a node of the graph (mode insert), keeping the rest.",
        {{"groom", groom},
         {"preset", typedProperty("string",
                                  "A preset's name (list_presets) or a preset .json file inside the "
                                  "server's folder.")},
         {"mode", choiceProperty({"replace", "insert"}, "replace (default) or insert.")},
         {"after", typedProperty("string", "insert: the node the look goes after (e.g. \"interpolate\").")}},
        {"preset"});
    add("get_graph", "Get the graph",
        "Gives the groom's node graph: each node's name, type, the params it sets away from their defaults and what "
        "feeds its inputs (\"input\": \"node\" or \"node.output\"), and the output node. full: the whole graph JSON "
        "as stored.",
        {{"groom", groom}, {"full", typedProperty("boolean", "The whole graph JSON, every param written.")}}, {});

    // Built as a variable so that the placement arguments can be merged in before add turns it
    // into text. "type" is here the name of an argument; the schema keyword of the same name sits
    // one level up, where objectSchema writes it.
    json addNode{{"groom", groom},
                 {"type", typedProperty("string",
                                        "The node type (list_nodes), e.g. \"Curl\", or a library node "
                                        "\"node:<id>\".")},
                 {"name", typedProperty("string", "The new node's name (default: from its type, made unique).")},
                 {"params", typedProperty("object",
                                          "Params to set on it: {\"param\": value}. Lengths are scene units of "
                                          "this scalp.")}};
    // Four arguments of its own and three for placement give the 7 properties the test counts.
    merge(addNode, placement);
    add("add_node", "Add a node",
        "Adds a node to the groom's graph. Place it with after (the usual way: \"after\": \"noise\" puts it in the "
        "chain after noise), before, or explicit inputs; with none of them it goes just before the output when it "
        "fits there. Defaults that are lengths are fitted to the scalp's size.",
        addNode, {"type"});
    add("remove_node", "Remove a node",
        "Removes a node from the graph. By default what fed it is connected to what it fed, so the chain stays "
        "whole.",
        {{"groom", groom},
         {"node", typedProperty("string", "The node's name.")},
         {"reconnect", typedProperty("boolean", "Join what fed the node to what it fed (default true).")}},
        {"node"});
    // The required names keep this order in the schema, and the test compares them as an ordered
    // list. The source's output can be given in "from" as "node.output" or apart in "output", so
    // the latter stays optional.
    add("connect", "Connect nodes",
        "Connects a node's output to another node's input, replacing what fed that input. Types must fit (Strands, "
        "Guides, Mesh, Field...): describe_node lists a node's inputs.",
        {{"groom", groom},
         {"from", typedProperty("string", "The source node (\"node\" or \"node.output\").")},
         {"to", typedProperty("string", "The node to feed.")},
         {"input", typedProperty("string", "Its input's name.")},
         {"output", typedProperty("string", "The source's output by name (default: its first).")}},
        {"from", "to", "input"});
    // No source is asked for: connecting replaces what fed an input, so the node and its input
    // name already identify the link.
    add("disconnect", "Disconnect an input", "Removes what feeds a node's input.",
        {{"groom", groom},
         {"to", typedProperty("string", "The node.")},
         {"input", typedProperty("string", "Its input's name.")}},
        {"to", "input"});
    // "params" is an open object because its keys depend on the node's type. The schema cannot
    // check them, so kind, range and choices have to be checked against the node's spec when the
    // call runs.
    add("set_params", "Set params",
        "Sets several params of one node at once, checked against its spec (kind, range, choices). Numbers, "
        "booleans, strings, [x, y, z] vectors and colors, ramps as [[position, value], ...]; a mappable param also "
        "takes a map object such as {\"vertexMap\": \"density\"}. Answers with the groom's summary after the change.",
        {{"groom", groom},
         {"node", typedProperty("string", "The node's name (get_graph).")},
         {"params", typedProperty("object", "{\"param\": value, ...}")}},
        {"node", "params"});
    add("sample_scalp", "Sample scalp points",
        "Gives points spread evenly over the scalp with their normals, to place guide roots on. Filter by how much "
        "the surface faces up (min_up: 0.3 keeps the top of a head) or a box.",
        {{"groom", groom},
         {"count", typedProperty("integer", "How many points (1-500, default 40).")},
         {"min_up", typedProperty("number", "Keep points whose normal points up at least this much (-1 to 1).")},
         {"box_min", pointProperty()},
         {"box_max", pointProperty()}},
        {});
    // A guide may be an object or a bare list of points such as [[0,0,0], [0,1,0]], hence the two
    // item types; the schema does not look inside either. The nested tube does get a closed
    // schema, so {"twist": 90} does not fit, as the key is "twist_degrees".
    add("add_guides", "Add guides",
        "Adds guide curves that shape the hair (Interpolate follows them). Each guide is either {\"points\": "
        "[[x,y,z], ...]} in world space, root first (its root is moved onto the scalp unless snap is false), or "
        "{\"root\": [x,y,z], \"length\": L} grown from the scalp point nearest root along its normal (or "
        "\"direction\"), with \"segments\" (default 8) and \"droop\" (0 straight .. 1 bent down by gravity). "
        "Optionally a tube for all of them.",
        {{"groom", groom},
         {"guides", json{{"type", "array"},
                         {"items", json{{"type", json::array({"object", "array"})}}},
                         {"description", "The guides: objects as described, or lists of points."}}},
         {"group", typedProperty("string", "The guide group to add to (default \"guides\"; made when missing).")},
         {"snap", typedProperty("boolean", "Move each points guide so its root lies on the scalp (default true).")},
         {"tube", objectSchema(tubeProperties(), {})}},
        {"guides"});
    add("get_guides", "List guides",
        "Lists the groom's guide groups and guides: each guide's id, root and tip, length, points and tube.",
        {{"groom", groom},
         {"group", typedProperty("string", "Only this group's guides.")},
         {"limit", typedProperty("integer", "List at most this many guides (default 100).")}},
        {});

    // "guides" holds integer ids here, while in add_guides the same name holds the curves
    // themselves.
    json setTube{{"groom", groom},
                 {"guides", listProperty("integer", "Guide ids (get_guides).")},
                 {"group", typedProperty("string", "Every guide of this group instead.")}};
    // Merged flat, so width or shape stand beside "groom" and not under a "tube" key: three
    // arguments and four tube properties make 7.
    merge(setTube, tubeProperties());
    // Nothing is required, since leaving out both the ids and the group means all guides, and a
    // tube property that is not given stays as it was.
    add("set_tube", "Shape guide tubes",
        "Sets the tube of guides (by ids, a group, or all): the cross-section shape, its width, aspect (flatness) "
        "and twist, each one number or a list root to tip. Tubes make anime and cartoon locks: with Interpolate's "
        "fillTubes on (the tube_locks preset) strands fill each tube to the tip. Only what is given changes.",
        setTube, {});

    // "inputs" is the placement map; a script's own inputs come through "definition".
    json addScript{
        {"groom", groom},
        {"label", typedProperty("string", "The node's label (\"Wave\"); its id and name come from it.")},
        {"script", typedProperty("string",
                                 "The script: per strand { ... } and/or per point { ... } blocks in Quorvane's "
                                 "expression language. Assign P (point), width, color or channel.<name> (each "
                                 "listed in writes); read params as $name; t is 0 at the root, 1 at the tip; rand "
                                 "is per strand. get_docs \"custom-nodes\" has the language.")},
        {"params", listProperty("object",
                                "Header params: {\"name\", \"type\": number|length|int|bool|enum|color|"
                                "ramp, \"default\", \"min\", \"max\", \"label\", \"description\", "
                                "\"mappable\"}.")},
        {"writes", listProperty("string",
                                "What the script writes: \"P\", \"width\", \"color\", \"channel.<name>\" "
                                "(default [\"P\"]).")},
        {"description", typedProperty("string", "A line on what it does.")},
        {"category", typedProperty("string", "Its Add Node menu category.")},
        {"definition", typedProperty("object", "A whole .qvnode script node file instead of the fields above.")},
        {"name", typedProperty("string", "The node's name in the graph.")},
        {"node", typedProperty("string", "An existing script node to change in place instead of adding one.")}};
    // Ten arguments of its own and three for placement make 13. It has to come before the add
    // call, which copies the properties.
    merge(addScript, placement);
    // Nothing is marked required because the needed arguments depend on the use: label and script
    // for a new node, a definition in place of those fields, or node to change an existing one.
    add("add_script_node", "Add a script node",
        "Writes a node of your own as a short script and adds it to the graph (placed like add_node), or changes a "
        "script node in place (node). The script is checked first: errors come back with their line and column and "
        "nothing changes, so fix and call again.",
        addScript, {});
    add("save_node", "Save a node file",
        "Saves a script or compound node of the groom as a .qvnode file inside the server's folder, to share or "
        "import into Quorvane's node library.",
        {{"groom", groom},
         {"node", typedProperty("string", "The node's name.")},
         {"path", typedProperty("string", "The file (default <id>.qvnode).")}},
        {"node"});
    // The 64 kept steps are only quoted here, so the text must follow if that limit changes.
    add("undo", "Undo", "Undoes the last changes to a groom's graph or guides (64 steps are kept).",
        {{"groom", groom}, {"steps", typedProperty("integer", "How many changes to undo (default 1).")}}, {});
    add("evaluate", "Evaluate",
        "Evaluates the groom and reports strand and point counts, guides, bounds, errors, the nodes' notes and the "
        "slowest nodes' milliseconds. Every changing tool already answers with a summary; this one adds timings, a "
        "frame, a density and a node to look at instead of the output.",
        {{"groom", groom},
         {"frame", typedProperty("number", "The frame (default the groom's, 1).")},
         {"density", typedProperty("number", "Share of strands to evaluate, 0-1 (default 1).")},
         {"node", typedProperty("string", "Evaluate up to this node instead of the output.")}},
        {});
    // Size, density and the strand limit carry their ranges in the text alone, so the schema
    // itself accepts a size of 5000 or a density of 2. save_to adds a file to the answer and does
    // not replace the image.
    add("render_preview", "Render a preview",
        "Draws the groom as a PNG image you can look at: the scalp shaded and the strands as lines in the hair's "
        "color, from one or several views in a grid. A simple CPU preview (no lighting model or shadows), not a "
        "render: use it to check shape, length, direction and color. Big grooms are thinned to max_strands.",
        {{"groom", groom},
         {"views", views},
         {"size", typedProperty("integer", "The image's width in pixels (64-1024, default 512).")},
         {"max_strands", typedProperty("integer", "Draw at most about this many strands (default 50000).")},
         {"frame", typedProperty("number", "The frame.")},
         {"density", typedProperty("number", "Share of strands, 0-1 (default 1).")},
         {"node", typedProperty("string", "Draw this node's strands instead of the output's.")},
         {"save_to", typedProperty("string", "Also write the PNG to this file inside the server's folder.")}},
        {});
    add("save_groom", "Save a groom file",
        "Saves the groom as a .groom file (graph, guides, scalp) that Maya, the app, Blender, quorvane-cli and the "
        "render procedurals open.",
        {{"groom", groom}, {"path", typedProperty("string", "The .groom file, relative to the server's folder.")}},
        {"path"});
    // Frames takes two types so that a single frame can be the number 12 and a range the string
    // "1-24". The format has no argument of its own: the path's extension names it.
    add("export", "Export curves",
        "Writes the groom's strands as curves to Alembic (.abc) or USD (.usda, .usd) over a frame range, as "
        "quorvane-cli eval does: widths, root UVs, colors and channels; or as a V-Ray scene (.vrscene: the hair and "
        "its V-Ray hair shader).",
        {{"groom", groom},
         {"path", typedProperty("string", "The output file: .abc, .usda, .usd or .vrscene.")},
         {"frames", json{{"type", json::array({"string", "number"})},
                         {"description", "A frame (12) or a range (\"1-24\"); default the groom's frame."}}},
         {"step", typedProperty("number", "Frames between samples (default 1).")},
         {"density", typedProperty("number", "Share of strands, 0-1 (default 1).")},
         {"scales", choiceProperty({"mesh", "instancer", "both", "none"},
                                   "How scales are written (USD instancer); default mesh.")}},
        {"path"});
}

}  // namespace quorvane::cli
