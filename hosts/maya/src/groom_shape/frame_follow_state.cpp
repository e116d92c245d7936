// The follow state a lazily carried frame hands the viewport.

#include "frame_follow_state.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>

namespace quorvane::maya {

namespace {

// Turns a carried frame's rest and current scalp meshes into flat arrays with a version, and
// bundles them with the rest strands and the meshes themselves. Both poses go through one path,
// which takes the pose over from the previous state when the mesh is the same object and flattens
// it otherwise.
std::vector<float> flatten(const std::vector<Vec3f>& points) {
    std::vector<float> out(3 * points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        out[3 * i] = points[i].x;
        out[3 * i + 1] = points[i].y;
        out[3 * i + 2] = points[i].z;
    }
    return out;
}

std::shared_ptr<const FollowScalp> poseOf(const std::shared_ptr<const ScalpMesh>& mesh,
                                          const std::shared_ptr<const ScalpMesh>& previousMesh,
                                          const std::shared_ptr<const FollowScalp>& previousPose) {
    // The mesh object decides, not its content. A new object is flattened again, but equal hashes
    // and point count still give it the same version.
    if (mesh == previousMesh && previousPose) return previousPose;
    return followScalpOf(*mesh);
}

}  // namespace

std::shared_ptr<const FollowScalp> followScalpOf(const ScalpMesh& mesh) {
    auto pose = std::make_shared<FollowScalp>();
    pose->positions = flatten(mesh.points);
    pose->normals = flatten(mesh.pointNormals);
    pose->version = hashCombine(hashCombine(mesh.pointsHash, mesh.topologyHash), mesh.points.size());
    return pose;
}

std::shared_ptr<const FrameFollowState> frameFollowStateOf(const std::shared_ptr<const StrandSet>& rest,
                                                           const std::shared_ptr<const ScalpMesh>& restMesh,
                                                           const std::shared_ptr<const ScalpMesh>& currentMesh,
                                                           const FrameFollowState* previous) {
    // poseOf dereferences its mesh unchecked, so both scalps must be present before it is called.
    if (!rest || !restMesh || !currentMesh) return nullptr;
    auto state = std::make_shared<FrameFollowState>();
    state->restStrands = rest;
    state->restMesh = restMesh;
    state->currentMesh = currentMesh;
    // Rest is compared with rest and current with current, so a scalp that deforms over a fixed
    // rest mesh rebuilds only its current pose.
    state->restScalp =
        poseOf(restMesh, previous ? previous->restMesh : nullptr, previous ? previous->restScalp : nullptr);
    state->currentScalp =
        poseOf(currentMesh, previous ? previous->currentMesh : nullptr, previous ? previous->currentScalp : nullptr);
    return state;
}

}  // namespace quorvane::maya
