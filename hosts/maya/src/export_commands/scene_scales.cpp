#include "scene_scales.h"

#include "command_frame.h"
#include "named_meshes.h"
#include "node_evaluator.h"

#include <quorvane/hash.h>
#include <quorvane/instance_set.h>
#include <quorvane/strand_set.h>

namespace quorvane::maya {

namespace {
constexpr uint64_t kScenePrototypeSeed = 0x51c3a9e2d7b04f61ull;
}

bool parseScalesMode(const MArgDatabase& args, ScalesMode& mode) {
    const std::string text = flagString(args, "-scales", "mesh").asChar();
    if (text == "mesh")
        mode = ScalesMode::mesh;
    else if (text == "instancer")
        mode = ScalesMode::instancer;
    else if (text == "both")
        mode = ScalesMode::both;
    else if (text == "none")
        mode = ScalesMode::none;
    else
        return false;
    return true;
}

InstancePrototype readPrototypeMesh(const std::string& name) {
    NamedMesh mesh;
    readNamedMesh(name, mesh);
    InstancePrototype prototype;
    prototype.points = std::move(mesh.points);
    prototype.normals = std::move(mesh.normals);
    if (mesh.uvs.size() == prototype.points.size()) prototype.uvs = std::move(mesh.uvs);
    prototype.triangles.reserve(mesh.triangles.size() * 3);
    for (const auto& triangle : mesh.triangles)
        for (const int corner : triangle) prototype.triangles.push_back(static_cast<uint32_t>(corner));
    // The scales cache tells prototypes apart by this hash, so it folds the
    // geometry the scales copy.
    uint64_t h = kScenePrototypeSeed;
    for (const Vec3f& p : prototype.points) {
        h = hashCombineFloat(h, p.x);
        h = hashCombineFloat(h, p.y);
        h = hashCombineFloat(h, p.z);
    }
    for (const uint32_t index : prototype.triangles) h = hashCombine(h, index);
    prototype.hash = h == 0 ? 1 : h;
    prototype.usable = mesh.found && !prototype.triangles.empty();
    return prototype;
}

PrototypeLookup SceneScales::lookup() {
    return [this](const std::string& name) -> const InstancePrototype* {
        auto found = prototypes_.find(name);
        if (found == prototypes_.end()) {
            found = prototypes_.emplace(name, Entry()).first;
            found->second.prototype = readPrototypeMesh(name);
            found->second.found = found->second.prototype.usable;
        }
        return found->second.found ? &found->second.prototype : nullptr;
    };
}

std::shared_ptr<const ScaleMesh> buildSceneScaleMesh(SceneScales& scales, const StrandSet& strands,
                                                     const std::shared_ptr<const ScalpMesh>& scalp) {
    const std::shared_ptr<const InstanceSet>& instances = strands.instances();
    if (!instances || !instances->hasMeshedInstances()) return nullptr;
    return scales.cache.build(strands, scalp, scales.lookup(), ScaleMeshOptions());
}

MStatus sceneScaleMesh(const MString& command, const MDagPath& shapePath, std::shared_ptr<const ScaleMesh>& mesh,
                       std::shared_ptr<const ScalpMesh>& scalp) {
    NodeEvaluator evaluator(shapePath.node(), 0);
    std::string error;
    std::shared_ptr<const ScalpMesh> evaluatedScalp;
    const std::shared_ptr<const StrandSet> strands = evaluator.strandsAt(1.0f, &error, &evaluatedScalp, false);
    if (!error.empty()) return reportCommandError(command, error.c_str());
    SceneScales scales;
    std::shared_ptr<const ScaleMesh> built;
    if (strands) built = buildSceneScaleMesh(scales, *strands, evaluatedScalp);
    if (!built || built->triangles.empty())
        return reportCommandError(command, shapePath.partialPathName() + " has no scales (a Scales node)");
    mesh = std::move(built);
    scalp = std::move(evaluatedScalp);
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
