#pragma once

// Walking a polyline by arc length, as instances are placed along strands.

#include <quorvane/foundation/vec.h>

#include <cstddef>

namespace quorvane {

// The point at `distance` from the first point (clamped to the polyline:
// negative gives the root, past the end the tip with fraction 1), the unit
// direction of its segment ((0, 1, 0) for a segment of no length or a single
// point), the segment's end index (never 0 for two points or more) and the
// fraction within it. With no points only segment and fraction are written (0).
void pointAtArcLength(const Vec3f* points, std::size_t count, float distance, Vec3f& position, Vec3f& direction,
                      std::size_t& segment, float& fraction);

}  // namespace quorvane
