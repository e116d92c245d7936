// The float-point copy of a vertex buffer, in parallel when it is large
// enough to pay for the threads.

#include "float_points.h"

#include <quorvane/foundation/parallel.h>

namespace quorvane::maya {

MFloatPointArray toFloatPoints(const std::vector<Vec3f>& points) {
    constexpr std::size_t grain = 4096;
    MFloatPointArray out(static_cast<unsigned int>(points.size()));
    const Vec3f* from = points.data();
    // Each index is written by one thread only.
    const auto copyOne = [from, &out](std::size_t i) {
        out[static_cast<unsigned int>(i)] = MFloatPoint(from[i].x, from[i].y, from[i].z, 1.0f);
    };
    // parallelRange runs ranges no longer than the grain in one plain loop.
    if (!points.empty()) parallelRange(0, points.size(), copyOne, grain);
    return out;
}

}  // namespace quorvane::maya
