#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "quorvane/foundation/vec.h"

namespace quorvane {

class StrandSet;
class ScalpMesh;

// Per-index passes of the planner, in parallel past the grain (0 counts as 1).

// Points below the split count come from the first array, the rest from the
// second, index for index; the first holds at least `split` points, the
// second at least `count`.
std::vector<Vec3f> mergePointArrays(const std::vector<Vec3f>& first, const std::vector<Vec3f>& second,
                                    std::size_t split, std::size_t count, std::size_t grain);
// Each strand's root on the scalp; (0, 0, 0) without a scalp or a triangle.
std::vector<Vec3f> rootPositions(const StrandSet& strands, const ScalpMesh* scalp, std::size_t grain);
// Nine words per clump centre (the share kernel's neighbour record) from the
// centres' roots; a centre the predicate skips keeps zeros and is no one's
// neighbour.
std::vector<uint32_t> nearestCentres(const std::vector<Vec3f>& roots, const std::function<bool(std::size_t)>& skip,
                                     std::size_t grain);
// Each strand's polyline length.
std::vector<float> strandLengths(const StrandSet& strands, std::size_t grain);

}  // namespace quorvane
