#pragma once

// Strands made on a scalp's rest pose, carried onto its current pose only
// when somebody asks, and bounds of the carried strands from one frame per
// strand instead of every point.

#include <quorvane/foundation/strand_set.h>
#include <quorvane/cards/surface_frame.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvane {

class ScalpMesh;

class FollowCarry {
public:
    FollowCarry(std::shared_ptr<const StrandSet> source, std::shared_ptr<const ScalpMesh> restScalp,
                std::shared_ptr<const ScalpMesh> currentScalp);

    // Carried once; concurrent callers wait and share the result. Without
    // both scalps the source strands as they are.
    std::shared_ptr<const StrandSet> carried() const;

    const std::shared_ptr<const StrandSet>& source() const { return source_; }
    const std::shared_ptr<const ScalpMesh>& restScalp() const { return restScalp_; }
    const std::shared_ptr<const ScalpMesh>& currentScalp() const { return currentScalp_; }

private:
    std::shared_ptr<const StrandSet> source_;
    std::shared_ptr<const ScalpMesh> restScalp_;
    std::shared_ptr<const ScalpMesh> currentScalp_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const StrandSet> cached_;
};

// Per strand: its rest-pose box and the rest frame at its root.
struct StrandBoxes {
    std::vector<Vec3f> centres;
    std::vector<Vec3f> halfExtents;  // (-1, -1, -1): no finite point
    std::vector<SurfaceFrame> frames;
    std::vector<int8_t> corners;
    bool allFinite = true;
    float longest = 0.0f;
};

std::shared_ptr<StrandBoxes> buildStrandBoxes(const StrandSet& strands, const ScalpMesh& rest);

// Contains the carried strands' points up to float rounding.
StrandSet::Extent estimateCarriedExtent(const StrandSet& strands, const StrandBoxes& boxes, const ScalpMesh& current);

// Exact: every point carried.
StrandSet::Extent carriedExtent(const StrandSet& strands, const ScalpMesh& rest, const ScalpMesh& current);

}  // namespace quorvane
