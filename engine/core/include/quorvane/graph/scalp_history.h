#pragma once

// The scalp's earlier frames for nodes that follow its motion, and how an
// operator reads the evaluation's scalp.

#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/vec.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;

struct ScalpHistory {
    double frameSeconds = 0.0;  // 0 or less: no usable history
    std::vector<std::vector<Vec3f>> frames;
    std::vector<double> times;
    uint64_t hash = 0;

    // The leading frames that are the plain history (k frames back at entry
    // k - 1); the rest are extra loop frames, one per time.
    std::size_t regularFrameCount() const { return frames.size() - std::min(frames.size(), times.size()); }
};

// Keeps at most as many times as frames.
std::shared_ptr<const ScalpHistory> makeScalpHistory(double frameSeconds, std::vector<std::vector<Vec3f>> frames,
                                                     std::vector<double> times);

// The external input "scalp" when it holds a mesh; not owned.
const ScalpMesh* contextScalp(const EvalContext& context);
// 0 for an empty name or without a scalp.
uint64_t contextColorSetHash(const EvalContext& context, const std::string& name);

}  // namespace quorvane
