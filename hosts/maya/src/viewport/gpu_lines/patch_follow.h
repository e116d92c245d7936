#pragma once

// Tests: the patch groom's strands at rest on its scalp, with the scalp
// moved up by `dy` under the version `scalpVersion`.

#include "gpu_line_write.h"

#include "groom_shape.h"

#include <quorvane/foundation/strand_set.h>
#include <quorvane/cards/surface_frame.h>

#include <memory>
#include <vector>

namespace quorvane::maya::testing {

inline std::shared_ptr<FollowState> patchFollow(GroomShape& shape, float dy, uint64_t scalpVersion) {
    auto f = std::make_shared<FollowState>();
    f->restStrands = shape.shownStrands();
    const auto scalp = shape.frameScalp();
    auto records = std::make_shared<std::vector<RootBinding>>(f->restStrands->strandCount());
    f->recordsVersion = computeRootBindings(*f->restStrands, *scalp, records->data()) | 1u;
    f->restRecords = records;
    f->linesVersion = 21;
    f->restVersion = 23;
    const auto floats = [](const std::vector<Vec3f>& v) {
        return std::vector<float>(reinterpret_cast<const float*>(v.data()),
                                  reinterpret_cast<const float*>(v.data()) + 3 * v.size());
    };
    f->restScalp = std::make_shared<FollowScalp>(FollowScalp{floats(scalp->points), floats(scalp->pointNormals), 25});
    std::vector<Vec3f> moved = scalp->points;
    for (Vec3f& p : moved) p.y += dy;
    f->currentScalp =
        std::make_shared<FollowScalp>(FollowScalp{floats(moved), floats(scalp->pointNormals), scalpVersion});
    return f;
}

}  // namespace quorvane::maya::testing
