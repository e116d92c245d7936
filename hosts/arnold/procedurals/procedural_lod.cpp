/*
 * Turns a node's level-of-detail and culling parameters, plus the camera of its universe, into the
 * inputs of planLod, and logs how many strands the resulting plan keeps.
 */
#include "procedural_lod.h"

#include <lod_camera.h>

#include <quorvane/foundation/strand_set.h>

namespace quorvane::arnold {

std::optional<LodPlan> planProceduralLod(const AtNode* node, const StrandSet& strands, const ScalpMesh* scalp) {
    LodSettings settings;
    settings.distance = AiNodeGetBool(node, "lod_distance");
    settings.frustum = AiNodeGetBool(node, "camera_cull");
    settings.backface = AiNodeGetBool(node, "backface_cull");
    // Tested before the camera lookup, so a node with all three switches off, or with no strands,
    // never triggers the camera warning below.
    if ((!settings.distance && !settings.frustum && !settings.backface) || strands.strandCount() == 0)
        return std::nullopt;
    settings.near_distance = AiNodeGetFlt(node, "lod_near");
    settings.far_distance = AiNodeGetFlt(node, "lod_far");
    settings.min_density = AiNodeGetFlt(node, "lod_min_density");
    settings.width_compensation = AiNodeGetFlt(node, "lod_width_compensation");
    settings.margin = AiNodeGetFlt(node, "cull_margin");
    settings.backface_angle = AiNodeGetFlt(node, "backface_angle");

    const AtUniverse* universe = AiNodeGetUniverse(node);
    LodCamera camera;
    if (!lodCameraFromArnold(AiUniverseGetCamera(universe), AiUniverseGetOptions(universe),
                             AiNodeGetMatrix(node, "matrix"), camera)) {
        // The caller gets the same empty result as when the switches are off, so this warning is
        // the only sign that requested culling was skipped.
        AiMsgWarning("[quorvane] %s: LOD needs a render camera; rendering every strand", AiNodeGetName(node));
        return std::nullopt;
    }
    LodPlan plan = planLod(strands, camera, settings, scalp);
    // The casts matter because the arguments are variadic: each %zu must receive exactly a size_t.
    AiMsgInfo("[quorvane] %s: LOD keeps %zu of %zu strands (%zu outside the view, %zu facing away, %zu thinned)",
              AiNodeGetName(node), plan.kept.size(), strands.strandCount(), static_cast<std::size_t>(plan.culled),
              static_cast<std::size_t>(plan.backfacing), static_cast<std::size_t>(plan.thinned));
    return plan;
}

}  // namespace quorvane::arnold
