/*
 * Lists the available presets and applies one to an open groom, either replacing its graph or
 * inserting the preset's look after a node. The tool handler reads the arguments and hands them to
 * applyPreset, which finds the file, checks its text and paths, and only then changes the groom
 * inside a single context.edit call. What was done, with the groups made and the painted maps
 * lacking, comes back as JSON, to which the handler adds the groom's summary.
 */
#include "mcp_preset_tools.h"

#include "mcp_groom_tools.h"
#include "mcp_guide_tools.h"
#include "mcp_tool_checks.h"
#include "open_grooms.h"

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/foundation/path_nul.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/presets/preset_apply.h>
#include <quorvane/presets/preset_insert.h>
#include <quorvane/presets/preset_library.h>

#include <filesystem>

namespace quorvane::cli {

using nlohmann::json;
namespace fs = std::filesystem;

// Listing and lookup by name both take their folders from here, so they search the same places.
std::vector<std::string> presetFolders(const McpTools::Impl& context) {
    return presetSearchDirs(presetUserDir(), context.presetsDir);
}

// Problems with the file are thrown as errors before the edit begins; maps the groom lacks are
// only reported in the result.
json applyPreset(McpTools::Impl& context, Groom& groom, const std::string& preset, const std::string& mode,
                 const std::string& after) {
    std::string path;
    // "fur" counts as a name, while "looks/fur" and "fur.json" are taken as paths straight away.
    const bool named = preset.find('/') == std::string::npos && !hasExtension(preset, ".json");
    // A name list_presets shows escaped holds a backslash: it is looked up as
    // a name before it is taken for a path.
    if (named) path = findPresetFile(preset, presetFolders(context));
    if (path.empty()) {
        // A plain name that was not found stops here; one with a backslash goes on and is tried as
        // a path.
        if (named && preset.find('\\') == std::string::npos)
            throw ToolError("no preset " + quotedPath(preset) + " (list_presets lists them)");
        path = context.resolvePath(preset);
    }
    // Reads at most 2^24 bytes, 16 MB.
    const std::string text = readInputFile(path, uint64_t{1} << 24);
    // Walking or copying a deeper text would recurse past the stack.
    if (!detail::jsonNestsWithin(text)) throw ToolError("the preset nests deeper than 512 levels");
    // Parsing is told not to throw: malformed text gives a value that is not an object, so it ends
    // in the same refusal as a file without "nodes".
    const json parsed = quorvane::platform::parseJsonC<json>(text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("nodes"))
        throw ToolError("'" + preset + "' is not a Quorvane preset (no \"nodes\")");

    // Judged as set_params judges a value, before anything is applied: a
    // preset must not reach a file the tools would refuse.
    checkGraphParamPaths(context, parsed["nodes"], groomFolder(groom));

    // The file name without its last extension, made fit to show; it labels the undo step and
    // names the inserted node.
    const std::string stem = shownName(fs::u8path(path).stem().u8string());
    const std::optional<double> size = scalpSize(groom);
    // An "about" or a title of the wrong kind is the library's type error,
    // raised here, before anything is applied, so the groom stays as it was.
    const json about = parsed.contains("about") ? parsed["about"] : json::object();
    // The title as the listing answers it: trimmed, a blank one none, when
    // the name gives one.
    json result{{"preset", stem}, {"title", presetTitleOf(about.value("title", std::string()), stem)}, {"mode", mode}};

    // Each mode other than "insert" replaces the graph. Controls and graph are worked out before
    // the edit starts, so a throw from either leaves the groom alone.
    if (mode != "insert") {
        const std::string controls = presetControlsJson(text, size);
        const std::string graph = applyPresetControlsToGraph(presetGraphJson(text, size), controls);
        const std::vector<RequiredGroup> required = presetRequiredGroups(text);
        std::vector<std::string> made;
        context.edit(groom, "preset " + stem, [&](std::string& graphJson, std::string& hierarchyJson) {
            graphJson = graph;
            if (required.empty()) return;
            GuideHierarchy hierarchy = groomHierarchy(groom);
            for (const RequiredGroup& group : required) {
                // findGroup gives 0 for a group that does not exist. If the preset requires "a"
                // and "b" and the groom has "a", only "b" is added and reported; a name required
                // twice is made once.
                if (hierarchy.findGroup(group.name) != 0) continue;
                hierarchy.addGroup(group.name, 0);
                made.push_back(group.name);
            }
            // The hierarchy is written back only when a group was added, so otherwise the guides'
            // text stays untouched.
            if (!made.empty()) hierarchyJson = hierarchy.toJson();
        });
        if (!made.empty()) {
            result["groupsMade"] = made;
            result["groupsNote"] =
                "Each guide added to these groups (add_guides with group) grows as the preset says: one feather per "
                "guide.";
        }
    } else {
        // Filled in by insertPresetJson during the edit, so it can be read only afterwards. The
        // hierarchy argument is left unnamed because inserting does not change the guides.
        std::string node;
        context.edit(groom, "insert preset " + stem, [&](std::string& graphJson, std::string&) {
            graphJson = insertPresetJson(graphJson, text, size, after, presetNodeName(stem), node);
        });
        result["node"] = node;
    }

    // Checked after the edit in both modes: a missing map does not stop the preset.
    const auto& maps = groom.scene->session->data().maps;
    std::vector<std::string> missing;
    for (const RequiredMap& map : presetRequiredMaps(text))
        if (!maps.count(map.name)) missing.push_back(map.name);
    if (!missing.empty()) {
        result["missingMaps"] = missing;
        result["note"] =
            "The preset reads painted maps this groom lacks; they read as empty until painted in Quorvane (Maya or "
            "the app).";
    }
    return result;
}

ToolResult listPresetsTool(McpTools& tools, const json&) {
    json list = json::array();
    for (const PresetInfo& info : listPresets(presetFolders(tools.impl()))) {
        // Category and description are left out when empty, so a reader must not count on those
        // keys.
        json item{{"name", info.name}, {"title", info.title}};
        if (!info.category.empty()) item["category"] = info.category;
        if (!info.description.empty()) item["description"] = info.description;
        list.push_back(std::move(item));
    }
    return ToolResult::fromJson(
        json{{"presets", std::move(list)}, {"hint", "new_groom or apply_preset take a preset by name."}});
}

ToolResult applyPresetTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    const std::string mode = stringArgument(arguments, "mode", "replace");
    // Refused before the groom or any file is touched; replace mode does not use "after".
    if (mode == "insert" && !arguments.contains("after"))
        throw ToolError("mode insert needs \"after\": the node the look goes after");
    const json applied =
        applyPreset(impl, groom, stringArgument(arguments, "preset", ""), mode, stringArgument(arguments, "after", ""));
    // The summary is added once the edit is done, so it describes the changed groom.
    return ToolResult::fromJson(addGroomSummary(groom, applied));
}

}  // namespace quorvane::cli
