/*
 * Builds a single line of JSON text that describes a groom file already loaded. The helpers each
 * give one section from the GroomFile and change nothing in it; groomFileSummary puts the sections
 * together with the plain fields. Top-level keys are written even when the file lacks that part,
 * with null or an empty container as the value, so a reader need not test for missing keys. The
 * "found" flags come from the disk at the time of the call, so the same file can give different
 * summaries.
 */
#include "import_commands/groom_file_summary.h"

#include "import_commands/scalp_match.h"

#include <quorvane/foundation/path_nul.h>
#include <quorvane/guides/correctives.h>
#include <quorvane/guides/guide.h>
#include <quorvane/session/scale_source.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quorvane::maya {

namespace {

using Json = nlohmann::json;

// Null means that no cache is referenced, while an object with "found" false means that one is
// referenced but its file is missing.
Json cacheReferenceJson(const CacheRef& cache) {
    if (cache.file.empty()) return nullptr;
    return Json{{"file", genericPathText(cache.file)}, {"found", pathExists(cache.file)}, {"object", cache.object}};
}

// Gives counts and flags rather than the geometry, which keeps the summary small for a dense
// scalp.
Json scalpJson(const GroomFile& file) {
    const auto& scalp = file.data.scalp;
    if (!scalp) return nullptr;
    return Json{{"colorSets", importColorSets(file)},
                {"points", scalp->points.size()},
                {"rest", !scalp->restPoints.empty()},
                {"triangles", scalp->triangles.size()},
                {"uvs", scalp->hasUvs()}};
}

Json mapsJson(const GroomFile& file) {
    Json maps = Json::object();
    for (const auto& [name, entry] : file.data.maps) {
        // Channel counts are reduced to 4 or 1: an entry that says 3 is reported as 1.
        Json map{{"channels", entry.channels == 4 ? 4 : 1}, {"kind", entry.kind}};
        // Other kinds name no file, so they carry neither "texture" nor "found"; a reader must
        // look at "kind" first.
        if (entry.kind == "texture") {
            const std::string texture = resolveGroomFilePath(file, entry.path);
            map["texture"] = texture;
            map["found"] = pathExists(texture);
        }
        maps[name] = std::move(map);
    }
    return maps;
}

// Layers with a negative slot are left out, so the array can be shorter than the stored list and a
// position in it is not a slot; use the "slot" value. Empty text returns early because it is not
// valid JSON to parse.
Json correctivesJson(const GroomFile& file) {
    Json layers = Json::array();
    if (file.data.correctivesJson.empty()) return layers;
    for (const CorrectiveLayer& layer : Correctives::fromJson(file.data.correctivesJson).layers) {
        if (layer.slot < 0) continue;
        Json curve = Json::array();
        // Each key is a [time, weight] pair, in the order stored.
        for (const auto& [time, weight] : layer.weightCurve) curve.push_back(Json::array({time, double(weight)}));
        layers.push_back(Json{{"name", layer.name},
                              {"slot", layer.slot},
                              {"weight", double(layer.weight)},
                              {"weightCurve", std::move(curve)}});
    }
    return layers;
}

// No guides gives an empty array, not null as for the scalp.
Json guidesJson(const GroomFile& file) {
    Json guides = Json::array();
    if (!file.data.guides) return guides;
    for (const Guide& guide : file.data.guides->guides) {
        Json points = Json::array();
        for (const Vec3f& p : guide.points) points.push_back(Json::array({double(p.x), double(p.y), double(p.z)}));
        guides.push_back(Json{{"id", guide.id}, {"points", std::move(points)}});
    }
    return guides;
}

}  // namespace

// Works on a copy, so the caller's path keeps its own separators: C:\hair\a.json gives
// C:/hair/a.json.
std::string genericPathText(const std::string& path) {
    std::string text = path;
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// An embedded NUL is refused first, since the system call would stop at it and test a shorter
// path. The link itself is examined, not its target, so a dangling link counts as existing, and so
// does a folder. The error_code form reports failures such as a denied folder as false instead of
// throwing.
bool pathExists(const std::string& path) {
    if (path.empty() || holdsNul(path)) return false;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found &&
           status.type() != std::filesystem::file_type::none;
}

// The quorvane:: qualifier picks the engine's function of three arguments rather than this one.
std::string resolveGroomFilePath(const GroomFile& file, const std::string& name) {
    // The engine's rule: variables expanded, absolute kept, then the file's
    // folder and its search paths.
    return genericPathText(quorvane::resolveGroomFilePath(file, name, std::string()));
}

std::string groomFileSummary(const GroomFile& file, const std::string& storedUpAxis,
                             const std::string& sceneUpAxis) {
    Json summary = Json::object();
    if (file.cardBake.prefix.empty()) {
        summary["cardBake"] = nullptr;
    } else {
        // The prefix is joined to the file name without a separator: "out/hair_" looks for
        // "out/hair_Atlas.json".
        summary["cardBake"] = Json{{"found", pathExists(file.cardBake.prefix + "Atlas.json")},
                                   {"prefix", genericPathText(file.cardBake.prefix)},
                                   {"strands", file.cardBake.strands}};
    }
    Json controls = Json::object();
    // Widening shows the float's exact value, so a control of 0.1f prints as 0.10000000149011612.
    for (const auto& [name, value] : file.data.controls) controls[name] = double(value);
    summary["controls"] = std::move(controls);
    summary["correctives"] = correctivesJson(file);
    summary["directory"] = genericPathText(file.directory);
    // "fileUpAxis" is the axis stored in the file, taken as Y when none is stored; "upAxis" below
    // is the scene's.
    summary["fileUpAxis"] = storedUpAxis.empty() ? std::string("Y") : storedUpAxis;
    summary["flatGuides"] = guidesJson(file);
    summary["followScalp"] = file.data.followScalp;
    summary["framesPerSecond"] = file.framesPerSecond;
    summary["guideCache"] = cacheReferenceJson(file.guideCache);
    summary["maps"] = mapsJson(file);
    summary["scaleReference"] = file.data.scaleReference;
    summary["scaleSource"] = scaleSourceName(file.data.scaleSource);
    summary["scaleTransformReference"] = file.data.scaleTransformReference;
    summary["scalp"] = scalpJson(file);
    summary["scalpCache"] = cacheReferenceJson(file.scalpCache);
    summary["searchPaths"] = file.searchPaths;
    summary["source"] = file.source;
    summary["units"] = file.units;
    summary["upAxis"] = sceneUpAxis;
    // A path is bytes: one that is not UTF-8 is shown with replacement
    // characters rather than failing the summary.
    return summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvane::maya
