#pragma once

// How a damped spring fixed to the scalp answers the scalp's earlier frames:
// a lag per scalp vertex and a turn per triangle, recomputed from the
// history at every evaluation so any frame can be evaluated in any order.

#include <quorvane/foundation/vec.h>
#include <quorvane/motion/wind_timing.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

class ParamSet;
class ScalpMesh;
struct ScalpHistory;

// What one evaluation reacted to.
struct JiggleMotionInputs {
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const ScalpHistory> history;
    double frame = 0.0;
    double framesPerSecond = 24.0;
};

using Matrix3d = std::array<double, 9>;  // row-major

// The point arrays the evaluation reacts to, most recent first; they point
// into the history or the scalp.
std::vector<const std::vector<Vec3f>*> jiggleHistoryFrames(const ParamSet& params, const ScalpHistory& history,
                                                           const ScalpMesh& scalp, double frame,
                                                           double framesPerSecond);

// N + 1 weights; w[0] is 0 and never read, and with N = 1 all are 0.
std::vector<double> jiggleSpringWeights(int32_t frameCount, double step, double frequency, double damping);

Vec3f jiggleVertexOffset(const std::vector<const std::vector<Vec3f>*>& frames, const ScalpMesh& scalp,
                         const std::vector<double>& weights, std::size_t vertex);

// Columns: the first edge's direction, normal x that, the normal. False for
// a triangle whose area or first edge is below 1e-12.
bool triangleFrame(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, Matrix3d& out);

// False when no frame contributes (degenerate now, or every frame still or
// degenerate).
bool jiggleTriangleTurn(const std::vector<const std::vector<Vec3f>*>& frames, const ScalpMesh& scalp,
                        const std::vector<double>& weights, int32_t c0, int32_t c1, int32_t c2, Matrix3d& out);

// mask: one byte per triangle, empty for all.
void jiggleScalpMotion(const ParamSet& params, const JiggleMotionInputs& inputs, const std::vector<uint8_t>& mask,
                       JiggleScalpMotion& out);

// 0 without a scalp or a history.
int64_t jiggleHistoryDepth(const ParamSet& params, const JiggleMotionInputs& inputs);

}  // namespace quorvane
