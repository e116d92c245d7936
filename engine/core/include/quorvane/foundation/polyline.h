#pragma once

// Measures and resampling of polylines given as a pointer to the first point
// and a point count. Single precision; none of them fails.

#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane {

// Sum of the segment lengths in point order; 0 for fewer than two points.
float polylineLength(const Vec3f* points, std::size_t n);

// Arc length at each point into out[0 .. n).
void arcLengths(const Vec3f* points, std::size_t n, float* out);

// Each point's share of the whole length into out[0 .. n), from 0 to 1; evenly
// spaced shares when the polyline has no length.
void arcShares(const Vec3f* points, std::size_t n, float* out);

// `count` points evenly spaced by arc length over the first `share` of the
// length (clamped to [0, 1]) into out. Allocates nothing.
void resampleInto(const Vec3f* points, std::size_t n, Vec3f* out, std::size_t count, float share);

std::vector<Vec3f> resampleUniform(const Vec3f* points, std::size_t n, std::size_t count, float share = 1.0f);

// A centripetal Catmull-Rom spline through the points with `samplesPerSpan`
// samples per span: (n - 1) * samplesPerSpan + 1 points. Fewer than three
// points, or fewer than two samples, give a copy.
std::vector<Vec3f> refinePolyline(const Vec3f* points, std::size_t n, int32_t samplesPerSpan);

// `count` points evenly spaced by arc length along the smooth refinement.
std::vector<Vec3f> resampleSmooth(const Vec3f* points, std::size_t n, std::size_t count);

// Per-point values read at the arc shares where resampleUniform (share 1)
// puts its outputs, into out[0 .. count). Only the first min(valueCount, n)
// values and points are used.
void resamplePointValues(const Vec3f* points, std::size_t n, const float* values, std::size_t valueCount, float* out,
                         std::size_t count);

}  // namespace quorvane
