#pragma once

// The nearest centres whose shapes a clump centre takes by copyAmount, in
// the record the look engine's share kernel reads: the count (at most 4),
// four centre indices, four weights (float bits) that sum to 1.

#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorvane {

class PointIndex;

inline constexpr std::size_t kClumpNeighbourWords = 9;

// index holds the centres' roots. A centre the predicate excludes takes no
// part as a neighbour; the record of centre c is zeros when no neighbour is
// found or their weights vanish.
void clumpNeighbourEntries(const PointIndex& index, const std::vector<Vec3f>& roots, std::size_t c,
                           const std::function<bool(std::size_t)>& excluded, uint32_t out[kClumpNeighbourWords]);

}  // namespace quorvane
