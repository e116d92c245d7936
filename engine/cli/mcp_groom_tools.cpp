#include "mcp_groom_tools.h"

#include "open_grooms.h"

#include <string>
#include <vector>

namespace quorvane::cli {

using nlohmann::json;

std::string stringArgument(const json& arguments, const std::string& key, const std::string& fallback) {
    const auto found = arguments.find(key);
    return found == arguments.end() ? fallback : found->get<std::string>();
}

json addGroomSummary(Groom& groom, json result) {
    result["groom"] = groom.name;
    result["summary"] = evaluationSummary(groom, 1.0f, "", false);
    return result;
}

ToolResult listGroomsTool(McpTools& tools, const json&) {
    McpTools::Impl& impl = tools.impl();
    json list = json::array();
    for (const auto& entry : impl.grooms) {
        const Groom& groom = entry.second;
        json item{{"name", groom.name}, {"undoSteps", groom.undo.size()}, {"frame", groom.frame}};
        if (!groom.path.empty()) item["path"] = impl.displayPath(groom.path);
        if (!groom.mesh.empty()) item["mesh"] = groom.mesh;
        list.push_back(std::move(item));
    }
    return ToolResult::fromJson(json{{"grooms", std::move(list)}});
}

ToolResult undoTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    int64_t count = 1;
    if (arguments.contains("steps")) {
        // Judged as a double first: a huge count must not wrap into range.
        const double steps = arguments["steps"].get<double>();
        if (!(steps >= 1.0 && steps < static_cast<double>(kMaxUndoSteps) + 1.0))
            throw ToolError("steps must be 1 to " + std::to_string(kMaxUndoSteps));
        count = static_cast<int64_t>(steps);
    }
    if (groom.undo.empty()) throw ToolError("nothing to undo");
    const std::vector<std::string> labels = impl.undo(groom, count);
    return ToolResult::fromJson(addGroomSummary(groom, json{{"undone", labels}, {"undoStepsLeft", groom.undo.size()}}));
}

}  // namespace quorvane::cli
