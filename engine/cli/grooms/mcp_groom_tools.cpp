#include "mcp_groom_tools.h"

#include "groom_rebase.h"
#include "mcp_preset_tools.h"
#include "mcp_tool_checks.h"
#include "mesh_file.h"
#include "open_grooms.h"

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/presets/preset_fit.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace quorvane::cli {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Where the groom's stored relative paths count from: as a groom file read
// from that folder resolves them, then through its search paths.
void resolveFrom(Groom& groom, const std::string& folder) {
    GroomScene& scene = *groom.scene;
    scene.file.directory = folder;
    // The folder held is the new one: the old one's would lend its files to
    // the names counted from the new.
    HeldFolder held = HeldFolder::open(fs::u8path(folder));
    scene.file.heldFolder = held.anchorReaches() ? sharedGroomFolder(std::move(held), folder) : nullptr;
    scene.session->setPathResolver(groomReadResolver(scene.file));
}

// The open groom follows its file: its graph and the graphs its undo steps
// put back name their files from the new folder too.
void rebaseGroom(Groom& groom, const std::string& folder, const std::string& graph) {
    const std::string& from = groomFolder(groom);
    const std::vector<std::string>& searchPaths = groom.scene->file.searchPaths;
    std::map<const std::string*, SharedText> rebased;  // steps share texts
    for (UndoStep& step : groom.undo) {
        if (!step.graphJson) continue;
        SharedText& moved = rebased[step.graphJson.get()];
        if (!moved) {
            std::string text = rebasedGraphJson(*step.graphJson, from, folder, searchPaths);
            moved = text == *step.graphJson ? step.graphJson : std::make_shared<const std::string>(std::move(text));
        }
        step.graphJson = moved;
    }
    groom.scene->session->setGraphJson(graph);
}

// The open groom's map catalogue follows its file as its graph does. (No
// tool paints maps, so the catalogue is the session's own.)
void rebaseMaps(GroomSession& session, const FolderRebase& move) {
    if (move.moves()) session.setMaps(rebasedMaps(session.data().maps, move));
}

}  // namespace

std::string stringArgument(const json& arguments, const std::string& key, const std::string& fallback) {
    const auto found = arguments.find(key);
    return found == arguments.end() ? fallback : found->get<std::string>();
}

json addGroomSummary(Groom& groom, json result) {
    result["groom"] = groom.name;
    try {
        result["summary"] = evaluationSummary(groom, 1.0f, "", false);
    } catch (const std::bad_alloc& failure) {
        // The change is made and stays: the call says so, and what ran out
        // is among the evaluation's errors, as any other node's failure is.
        // Failing the call would report a change that was kept as refused.
        const OutOfMemoryError* named = dynamic_cast<const OutOfMemoryError*>(&failure);
        const std::string error = named ? std::string("out of memory: ") + named->what() : "out of memory";
        result["summary"] = json{{"strands", 0}, {"points", 0}, {"guides", 0}, {"errors", json::array({error})}};
    } catch (const std::exception& failure) {
        // Any other failure of the evaluation is said the same way.
        result["summary"] =
            json{{"strands", 0}, {"points", 0}, {"guides", 0}, {"errors", json::array({std::string(failure.what())})}};
    }
    return result;
}

std::vector<SampleMesh> sampleMeshes(const McpTools::Impl& context) {
    std::vector<SampleMesh> samples;
    if (context.meshesDir.empty()) return samples;
    const fs::path folder = fs::u8path(context.meshesDir);
    // Said with the file system's message when the walk itself fails.
    for (const std::string& name : namesInFolder(folder.string())) {
        // Every path text takes a backslash for a separator: the mesh read
        // by the path of a name holding one would be another file.
        if (name.find('\\') != std::string::npos) continue;
        const fs::path path = folder / name;
        if (!fs::is_regular_file(path)) continue;
        std::string extension = path.extension().u8string();
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension != ".obj") continue;
        // Named as shown: a file name that is not UTF-8 would fail the whole
        // answer's JSON, and is still taken by the name it is listed under.
        const std::string stem = path.stem().u8string();
        samples.push_back({shownName(stem.substr(0, stem.find('_'))), path.u8string()});
    }
    std::sort(samples.begin(), samples.end(), [](const SampleMesh& a, const SampleMesh& b) {
        return a.name != b.name ? a.name < b.name : a.path < b.path;
    });
    return samples;
}

ToolResult listSampleMeshesTool(McpTools& tools, const json&) {
    struct Description {
        const char* name;
        const char* text;
    };
    static constexpr Description descriptions[]{
        {"oruna", "Oruna, a human head (CC BY 4.0), about 25 units tall, Y-up, facing +Z: for hair."},
        {"belto", "Belto, a human head (CC BY 4.0), about 34 units tall, Y-up, facing +Z: for hair."},
        {"wolf", "A wolf's body, Y-up: for fur."},
        {"pimsy",
         "Pimsy, a cartoon character's body (CC BY 4.0), about 57 units tall, Y-up, facing +Z; the "
         "Maya/Blender samples also ship it rigged."}};
    json list = json::array();
    for (const SampleMesh& sample : sampleMeshes(tools.impl())) {
        json item{{"name", sample.name}, {"file", shownName(fs::u8path(sample.path).filename().u8string())}};
        const auto found = std::find_if(std::begin(descriptions), std::end(descriptions),
                                        [&](const Description& entry) { return sample.name == entry.name; });
        if (found != std::end(descriptions)) item["description"] = found->text;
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
        if (!(steps >= 1.0 && steps < static_cast<double>(kMaxUndoSteps) + 1.0))
            throw ToolError("steps must be 1 to " + std::to_string(kMaxUndoSteps));
        count = static_cast<int64_t>(steps);
    }
    if (groom.undo.empty()) throw ToolError("nothing to undo");
    const std::vector<std::string> labels = impl.undo(groom, count);
    return ToolResult::fromJson(addGroomSummary(groom, json{{"undone", labels}, {"undoStepsLeft", groom.undo.size()}}));
}

std::string resolveMesh(const McpTools::Impl& context, const std::string& mesh) {
    // A sample listed under a name shown escaped holds a backslash: it is
    // looked up as a sample's name before it is taken for a path.
    const bool sample = mesh.find('/') == std::string::npos && fs::u8path(mesh).extension().empty();
    if (sample) {
        std::string wanted = mesh;
        for (char& c : wanted)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const std::vector<SampleMesh> samples = sampleMeshes(context);
        std::string names;
        for (const SampleMesh& entry : samples) {
            std::string stem = shownName(fs::u8path(entry.path).stem().u8string());
            for (char& c : stem)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (wanted == entry.name || wanted == stem) return entry.path;
            names += (names.empty() ? "" : ", ") + entry.name;
        }
        if (mesh.find('\\') == std::string::npos)
            throw ToolError("no sample mesh '" + mesh + "' (samples: " + (names.empty() ? "none installed" : names) +
                        "; or give a .obj or .abc file's path)");
    }
    const std::string path = context.resolvePath(mesh);
    checkNotSpecialFile(path);
    std::error_code ec;
    const fs::path p = fs::u8path(path);
    const uintmax_t size = fs::is_directory(p, ec) ? static_cast<uintmax_t>(-1) : fs::file_size(p, ec);
    if (ec || size == static_cast<uintmax_t>(-1)) throw ToolError("no mesh file '" + mesh + "'");
    if (size > (uintmax_t{1} << 29))
        throw ToolError("'" + mesh + "' is bigger than a scalp this server reads (512 MB)");
    return path;
}

ToolResult newGroomTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    const std::string name = stringArgument(arguments, "name", "");
    checkName(name, "a groom's name");
    if (impl.grooms.count(name)) throw ToolError("a groom named '" + name + "' is open already: pick another name");
    const std::string mesh = stringArgument(arguments, "mesh", "");
    const std::string path = resolveMesh(impl, mesh);

    std::shared_ptr<const ScalpMesh> scalp;
    try {
        scalp = loadScalpMeshFile(path, stringArgument(arguments, "object", ""));
    } catch (const MeshFileError& e) {
        throw ToolError(e.what());
    }
    GroomFile file;
    file.data.scalp = scalp;
    const std::optional<float> size = pointBounds(scalp->points);
    file.data.graphJson = defaultGraphJsonFor(size ? std::optional<double>(*size) : std::nullopt);
    file.source = fs::u8path(path).filename().u8string();
    // Not the server's current folder: a new groom's paths count from the root.
    file.directory = impl.root;

    auto scene = std::make_unique<GroomScene>(std::move(file));
    Groom& groom = impl.putGroom(name, std::move(scene));
    // A call that fails, in its preset or after, leaves no groom open.
    try {
        groom.mesh = isInsideRoot(impl.root, path) ? impl.displayPath(path) : mesh + " (sample)";

        Vec3f low{0.0f, 0.0f, 0.0f}, high{0.0f, 0.0f, 0.0f};
        if (!scalp->points.empty()) {
            low = high = scalp->points.front();
            for (const Vec3f& p : scalp->points) {
                low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
                high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
            }
        }
        json result{{"mesh", groom.mesh},
                    {"scalp",
                     {{"points", scalp->points.size()},
                      {"triangles", scalp->triangles.size()},
                      {"min", roundedVec3Json(low)},
                      {"max", roundedVec3Json(high)},
                      {"upAxis", "Y"},
                      {"units", "cm"}}}};
        if (arguments.contains("preset"))
            result["preset"] = applyPreset(impl, groom, stringArgument(arguments, "preset", ""), "replace", "");
        groom.undo.clear();
        return ToolResult::fromJson(addGroomSummary(groom, std::move(result)));
    } catch (...) {
        impl.grooms.erase(name);
        throw;
    }
}

namespace {

size_t nodeCount(const json& graph) {
    if (!graph.is_object() || !graph.contains("nodes")) return 0;
    const json& nodes = graph["nodes"];
    return nodes.is_array() || nodes.is_object() ? nodes.size() : 0;
}

}  // namespace

ToolResult openGroomTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    const std::string path = impl.resolvePath(stringArgument(arguments, "path", ""));
    if (!hasExtension(path, ".groom")) throw ToolError("open_groom reads .groom files");
    const std::string name = stringArgument(arguments, "name", fs::u8path(path).stem().u8string());
    checkName(name, "a groom's name");
    if (impl.grooms.count(name)) throw ToolError("a groom named '" + name + "' is open already: give another \"name\"");

    // The groom and the files it names in its folder are read through the
    // folder as found now, one version of it whatever is published meanwhile.
    std::string read;
    HeldFolder held = holdGroomFolder(path, &read);
    std::string text;
    try {
        text = readInputFile(read, uint64_t{1} << 30);
    } catch (const ToolError& e) {
        if (read == path) throw;
        std::string message = e.what();
        for (std::size_t at = message.find(read); at != std::string::npos; at = message.find(read, at + path.size()))
            message.replace(at, read.size(), path);
        throw ToolError(message);
    }
    GroomFile file;
    try {
        file = groomFileFromJson(text, fs::u8path(path).parent_path().u8string());
    } catch (const GroomFileError& e) {
        throw ToolError(std::string("cannot read the groom: ") + e.what());
    }
    if (held.isOpen()) file.heldFolder = sharedGroomFolder(std::move(held), file.directory);
    if (!file.data.scalp) throw ToolError("the groom file has no scalp");
    std::vector<std::string> references{file.scalpCache.file, file.guideCache.file};
    for (const auto& entry : file.simCaches) references.push_back(entry.second.file);
    for (const std::string& reference : references)
        if (!reference.empty() && !isInsideRoot(impl.root, reference))
            throw ToolError("the groom reads '" + reference + "', outside the folder this server may use");

    // Walked as the save's rebase walks it: a Compound's inner nodes in any
    // form, never a Script's code. A graph too deep to walk loads nowhere.
    if (detail::jsonNestsWithin(file.data.graphJson)) {
        const json graph = quorvane::platform::parseJsonC<json>(file.data.graphJson, nullptr, false);
        if (graph.is_object() && graph.contains("nodes")) checkGraphParamPaths(impl, graph["nodes"], file.directory);
    }

    auto scene = std::make_unique<GroomScene>(std::move(file));
    Groom& groom = impl.putGroom(name, std::move(scene));
    // A call that fails leaves no groom open: opening it again would be
    // refused by its name, and no tool closes one.
    try {
        groom.path = path;
        const json current =
            quorvane::platform::parseJsonC<json>(groom.scene->session->data().graphJson, nullptr, false);
        json result{{"path", impl.displayPath(path)},
                    {"upAxis", groom.scene->file.upAxis},
                    {"units", groom.scene->file.units},
                    {"nodes", nodeCount(current)}};
        return ToolResult::fromJson(addGroomSummary(groom, std::move(result)));
    } catch (...) {
        impl.grooms.erase(name);
        throw;
    }
}

ToolResult saveGroomTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    const OutputTarget target = impl.outputTarget(stringArgument(arguments, "path", ""));
    const std::string& path = target.path;
    if (!hasExtension(path, ".groom")) throw ToolError("a groom file ends in .groom");
    const std::string folder = fs::u8path(path).parent_path().u8string();
    GroomFile file = groom.scene->file;
    file.data = groom.scene->session->data();
    file.framesPerSecond = groom.scene->session->framesPerSecond();
    // Its relative paths, the graph's and the map catalogue's, are written
    // for the folder it is saved in, so the file reads what the groom read.
    const FolderRebase move(groomFolder(groom), folder, file.searchPaths);
    const std::string graph = file.data.graphJson;
    file.data.graphJson = rebasedGraphJson(graph, groomFolder(groom), folder, file.searchPaths);
    file.data.maps = rebasedMaps(file.data.maps, move);
    // Its relative search paths count from its folder too.
    file.searchPaths = searchPathsMoved(file.searchPaths, groomFolder(groom), folder);
    try {
        writeGroomFile(target.anchored(), file);
    } catch (const GroomFileError& e) {
        throw ToolError(e.what());
    }
    groom.path = path;
    if (file.data.graphJson != graph) rebaseGroom(groom, folder, file.data.graphJson);
    rebaseMaps(*groom.scene->session, move);
    // Saved, it reads its paths from its own folder, as it will when opened.
    groom.scene->file.searchPaths = file.searchPaths;
    resolveFrom(groom, folder);
    std::error_code ec;
    const uintmax_t bytes = fs::file_size(fs::u8path(target.anchored()), ec);
    return ToolResult::fromJson(
        json{{"groom", groom.name}, {"path", impl.displayPath(path)}, {"bytes", ec ? 0 : bytes}});
}

}  // namespace quorvane::cli
