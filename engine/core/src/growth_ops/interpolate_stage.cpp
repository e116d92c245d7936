// The Interpolate node's hand-over to the look engine: the stage's inputs
// (binding state, guide rows, root normals, clearance, tubes) for every
// strand or a changed few, and the interpolate stage run on the CPU.

#include "growth_ops/interpolate_steps.h"

#include <quorvane/collision/collision_surface.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/growth/interpolate_clearance.h>
#include <quorvane/look/look_params.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/growth/point_grid.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/growth/tube_filling.h>

namespace quorvane {

// Builds the clearance record and the other inputs of the interpolate stage, then runs that stage
// on the CPU for every strand or for a changed few. The record and cursors from stageClearance are
// in the form runInterpolateStage takes. With a changed list, the per-strand inputs are cut down
// to it, so that entry k belongs to strand changed[k], while the guide rows stay whole.
std::shared_ptr<const InterpolateClearance> stageClearance(const ClearanceSettings& settings,
                                                           const std::shared_ptr<const ScalpMesh>& scalp,
                                                           const StrandSet& strands,
                                                           std::shared_ptr<const std::vector<int32_t>>& walk) {
    // The CPU engine asks the collider where the skin is, walking a deformed
    // scalp from each strand's cursor.
    std::string reason;
    std::shared_ptr<const InterpolateClearance> clearance = makeInterpolateClearance(settings, scalp, reason, true);
    if (!clearance) throw GraphError("Interpolate: " + reason);
    // walk is written only for a collider with a rest pose. Otherwise it keeps what the caller put
    // there, and a null walk makes the stage set-up skip the cursors.
    if (clearance->collider && clearance->collider->restPose) {
        walk = clearanceWalk(*clearance, strands, reason);
        if (!walk) throw GraphError("Interpolate: " + reason);
    }
    return clearance;
}

// Repacks the guide rows, narrows the per-strand data when changed is given, and hands both to the
// look engine. state must not be null with a changed list, as it is dereferenced to be restricted.
void runInterpolateStage(const ParamSet& params, const std::shared_ptr<const StrandSet>& strands,
                         const std::shared_ptr<const ScalpMesh>& scalp, std::shared_ptr<const InterpolateState> state,
                         const GuideRows& rows, const std::shared_ptr<std::vector<Vec3f>>& fullNormals,
                         const std::shared_ptr<const InterpolateClearance>& clearance,
                         std::shared_ptr<const std::vector<int32_t>> walk, const TubeTable* tubes,
                         const std::vector<uint32_t>* changed, StrandSet& output) {
    const std::size_t n = strands->strandCount();
    const std::size_t G = rows.restRoots.size();
    const std::size_t budget = static_cast<std::size_t>(rows.n);
    const std::size_t stride = rows.stride();
    const bool scalpUsable = scalp && !scalp->triangles.empty();
    auto interpolate = std::make_shared<gpu::InterpolateInputs>();
    interpolate->state = std::move(state);
    auto guideRows = std::make_shared<InterpolateGuideRows>();
    guideRows->n = budget;
    guideRows->offsets.resize(G * budget);
    for (std::size_t r = 0; r < G; ++r) {
        // Each source row holds an x, a y and a z plane of stride floats, padding included; the
        // target is packed points without padding. With 33 points the stride is 36 and a row takes
        // 108 floats, so point 2 of row 1 is read at 110, 146 and 182 and written to element 35.
        const float* planes = rows.offsets.data() + r * 3 * stride;
        for (std::size_t j = 0; j < budget; ++j)
            guideRows->offsets[r * budget + j] = Vec3f(planes[j], planes[stride + j], planes[2 * stride + j]);
    }
    guideRows->restRoots = rows.restRoots;
    guideRows->rootNormals = rows.rootNormals;
    guideRows->lengths = rows.lengths;
    interpolate->guideRows = guideRows;
    // A full run shares the caller's normals without a copy; a changed run ignores them and
    // computes its own.
    std::shared_ptr<std::vector<Vec3f>> normals = fullNormals;
    if (changed) {
        normals = std::make_shared<std::vector<Vec3f>>(changed->size());
        parallelRange(
            0, changed->size(),
            [&](std::size_t k) {
                // k counts through the list and the root is looked up by strand number. Each pass
                // writes only its own element, so the parallel loop needs no lock.
                const StrandRoot& root = strands->roots()[(*changed)[k]];
                (*normals)[k] = scalpUsable ? rootNormalOrZero(scalp.get(), root) : Vec3f(0.0f, 0.0f, 0.0f);
            },
            4096);
    }
    interpolate->rootNormals = normals;
    interpolate->clearance = clearance;
    if (walk && changed) {
        auto picked = std::make_shared<std::vector<int32_t>>(changed->size());
        // Cursors are picked in the same order as the normals, so one k serves both. With changed
        // = {4, 9}, entry 1 is the cursor of strand 9.
        for (std::size_t k = 0; k < changed->size(); ++k) (*picked)[k] = (*walk)[(*changed)[k]];
        // walk is a by-value parameter, so the caller's full cursor list stays as it was.
        walk = picked;
    }
    interpolate->walk = walk;
    if (tubes)
        interpolate->tubes = std::make_shared<const std::vector<uint32_t>>(packTubeWords(*tubes, changed, n, budget));
    gpu::StageInputs stageInputs;
    // The state has to be narrowed with the same list as the normals and cursors, or its entries
    // would belong to other strands.
    if (changed) interpolate->state = restrictState(*interpolate->state, *changed);
    stageInputs.interpolate = interpolate;
    gpu::StageParamReader reader(params, "Interpolate");
    // Time and frame rate are constants here, so the current frame does not enter through the
    // reader.
    reader.time = 0.0;
    reader.framesPerSecond = 24.0;
    reader.maxGuideRows = static_cast<int32_t>(budget);
    reader.takesLength = true;
    reader.fillsTubes = true;
    // Both runs get the whole strand set; the selection run also takes the list that orders the
    // narrowed inputs.
    if (changed)
        gpu::runStageOnSelectionWith(gpu::StageKind::Interpolate, reader, strands, *changed, scalp.get(), output,
                                     stageInputs);
    else
        gpu::runStageOnCpu(gpu::StageKind::Interpolate, reader, strands, scalp.get(), output, stageInputs);
}

}  // namespace quorvane
