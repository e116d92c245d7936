#pragma once

// Values known at scattered points (guide roots) spread to other points by
// the inverse-squared-distance mean of the four nearest.

#include <quorvane/foundation/vec.h>

#include <vector>

namespace quorvane {

class PointIndex;
class ScalpMesh;

// One query: a sample within 1e-12 squared distance gives its value outright;
// 0 without samples. Each weight is taken as (1/d2) * value, as the graph's
// guide-map fields always have, so both paths agree to the bit.
float interpolateScatteredAt(const PointIndex* samples, const std::vector<float>& values, const Vec3f& query);

// One value per query point, unclamped; queries run in order on this thread.
std::vector<float> interpolateScattered(const std::vector<Vec3f>& positions, const std::vector<float>& values,
                                        const std::vector<Vec3f>& queries);

// A copy of the scalp's rest points, or of its points when it has none.
std::vector<Vec3f> restPointsOrPoints(const ScalpMesh& scalp);

}  // namespace quorvane
