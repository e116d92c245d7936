#pragma once

// What a frame that follows the scalp lazily hands the viewport so that the
// GPU, not the CPU, moves its strands: the strands at rest and the two scalp
// poses they move between, each pose flat with a content version.

#include <memory>
#include <vector>
#include <cstdint>

namespace quorvane {
class ScalpMesh;
class StrandSet;
}  // namespace quorvane

namespace quorvane::maya {

// A scalp pose as the follow kernel reads it.
struct FollowScalp {
    std::vector<float> positions;  // 3 a vertex
    std::vector<float> normals;
    uint64_t version = 0;
};

struct FrameFollowState {
    std::shared_ptr<const StrandSet> restStrands;
    // The meshes behind the poses: the strand table is made on the rest one.
    std::shared_ptr<const ScalpMesh> restMesh, currentMesh;
    std::shared_ptr<const FollowScalp> restScalp, currentScalp;
};

// The pose of a mesh; its version moves with its points and triangles, so
// an unchanged scalp is never uploaded again.
std::shared_ptr<const FollowScalp> followScalpOf(const ScalpMesh& mesh);

// The follow state of a lazily carried frame, null without a carry with both
// scalps. Poses of the same meshes as in `previous` are shared, not copied.
std::shared_ptr<const FrameFollowState> frameFollowStateOf(const std::shared_ptr<const StrandSet>& rest,
                                                           const std::shared_ptr<const ScalpMesh>& restMesh,
                                                           const std::shared_ptr<const ScalpMesh>& currentMesh,
                                                           const FrameFollowState* previous);

}  // namespace quorvane::maya
