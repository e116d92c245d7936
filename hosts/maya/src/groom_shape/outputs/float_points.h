#pragma once

// Engine vertex buffers as Maya float points.

#include <maya/MFloatPointArray.h>

#include <quorvane/foundation/vec.h>

#include <vector>

namespace quorvane::maya {

// Every point as (x, y, z, 1); above 4096 points the copy runs on the
// engine's worker threads.
MFloatPointArray toFloatPoints(const std::vector<Vec3f>& points);

}  // namespace quorvane::maya
