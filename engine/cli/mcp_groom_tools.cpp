/*
 * Lists sample meshes and open grooms, undoes edits, and supplies the argument and summary helpers
 * for groom handlers. The handlers work on the state behind tools.impl() and pack their answer as
 * JSON through ToolResult::fromJson, while a refused request leaves as an exception. The undo
 * handler checks its arguments before it changes the groom and builds the summary afterwards, so
 * the answer describes the groom as the undo left it.
 */
#include "mcp_groom_tools.h"

#include "open_grooms.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace quorvane::cli {

using nlohmann::json;
namespace fs = std::filesystem;

// Only an absent key gives the fallback: a key present with null is found, and its conversion
// throws.
std::string stringArgument(const json& arguments, const std::string& key, const std::string& fallback) {
    const auto found = arguments.find(key);
    return found == arguments.end() ? fallback : found->get<std::string>();
}

json addGroomSummary(Groom& groom, json result) {
    result["groom"] = groom.name;
    result["summary"] = evaluationSummary(groom, 1.0f, "", false);
    return result;
}

// An unset or unopenable folder gives an empty list, but a walk that breaks off midway throws, so
// a partial list is never returned as if complete.
std::vector<SampleMesh> sampleMeshes(const McpTools::Impl& context) {
    std::vector<SampleMesh> samples;
    if (context.meshesDir.empty()) return samples;
    std::error_code ec;
    fs::directory_iterator it(fs::u8path(context.meshesDir), ec);
    if (ec) return samples;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // Throws with the file system's message when the walk itself fails.
        if (!it->is_regular_file()) continue;
        std::string extension = it->path().extension().u8string();
        // The cast matters because tolower is undefined for negative values, which bytes of a
        // UTF-8 name can be as plain char.
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension != ".obj") continue;
        const std::string stem = it->path().stem().u8string();
        // The name ends at the first underscore: "wolf_body_2.obj" gives "wolf". Without one, find
        // returns npos and the whole stem is kept.
        samples.push_back({stem.substr(0, stem.find('_')), it->path().u8string()});
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished; only ec tells the two apart.
    if (ec) throw fs::filesystem_error("directory_iterator::operator++", fs::u8path(context.meshesDir), ec);
    // Directory order is unspecified; the path settles the order of samples sharing a name.
    std::sort(samples.begin(), samples.end(), [](const SampleMesh& a, const SampleMesh& b) {
        return a.name != b.name ? a.name < b.name : a.path < b.path;
    });
    return samples;
}

ToolResult listSampleMeshesTool(McpTools& tools, const json&) {
    static const std::map<std::string, std::string> descriptions{
        {"oruna", "Oruna, a human head (CC BY 4.0), about 25 units tall, Y-up, facing +Z: for hair."},
        {"belto", "Belto, a human head (CC BY 4.0), about 34 units tall, Y-up, facing +Z: for hair."},
        {"wolf", "A wolf's body, Y-up: for fur."},
        {"pimsy",
         "Pimsy, a cartoon character's body (CC BY 4.0), about 57 units tall, Y-up, facing +Z; the "
         "Maya/Blender samples also ship it rigged."}};
    json list = json::array();
    for (const SampleMesh& sample : sampleMeshes(tools.impl())) {
        json item{{"name", sample.name}, {"file", fs::u8path(sample.path).filename().u8string()}};
        const auto found = descriptions.find(sample.name);
        if (found != descriptions.end()) item["description"] = found->second;
        list.push_back(std::move(item));
    }
    return ToolResult::fromJson(
        json{{"meshes", std::move(list)}, {"hint", "new_groom takes a sample by name as its mesh."}});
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
        // Written as a negation so that NaN is refused too. With a limit of 64, 64.5 passes and is
        // truncated to 64, while 0.5 is refused.
        if (!(steps >= 1.0 && steps < static_cast<double>(kMaxUndoSteps) + 1.0))
            throw ToolError("steps must be 1 to " + std::to_string(kMaxUndoSteps));
        count = static_cast<int64_t>(steps);
    }
    if (groom.undo.empty()) throw ToolError("nothing to undo");
    const std::vector<std::string> labels = impl.undo(groom, count);
    return ToolResult::fromJson(addGroomSummary(groom, json{{"undone", labels}, {"undoStepsLeft", groom.undo.size()}}));
}

}  // namespace quorvane::cli
