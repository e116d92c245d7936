/*
 * Turns the -scales text into a mode and builds the scales mesh for strands that carry meshed
 * instances. Prototype meshes are read from the scene when the build first asks for a name, then
 * kept in SceneScales beside the mesh cache. For the scale commands, one function evaluates the
 * groom, reports its error or unread inputs, builds the mesh and hands out results only on
 * success.
 */
#include "scene_scales.h"

#include "command_frame.h"
#include "node_evaluator.h"
#include "unread_inputs.h"

#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane::maya {

// The match is exact, so "Mesh" is refused; mode is left as it was when the result is false.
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

PrototypeLookup SceneScales::lookup() {
    // The function holds this, so the SceneScales must outlive it. The pointers it returns stay
    // valid as more names are added, because std::map does not move its entries. Names without a
    // usable mesh are kept too, so they are not read again.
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
    UnreadInputs(command).sayNew(evaluator);
    SceneScales scales;
    std::shared_ptr<const ScaleMesh> built;
    if (strands) built = buildSceneScaleMesh(scales, *strands, evaluatedScalp);
    // One message covers no strands, no meshed instances and a mesh without triangles, since built
    // is still null in the first two cases.
    if (!built || built->triangles.empty())
        return reportCommandError(command, shapePath.partialPathName() + " has no scales (a Scales node)");
    mesh = std::move(built);
    scalp = std::move(evaluatedScalp);
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
