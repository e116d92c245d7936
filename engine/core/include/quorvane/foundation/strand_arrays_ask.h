#pragma once

// What a step that makes a strand set of another size asks for its result:
// each array a set laid out like its input holds, as a heap block of the
// result's strands or points.

#include <cstdint>

namespace quorvane {

class StrandSet;

// The arrays of a set laid out like `like` (its ids, roots, offsets,
// positions, widths where it has them, and its strand and point channels)
// for `strands` strands of `points` points, with `addedStrandChannels` and
// `addedPointChannels` more channels the step adds.
uint64_t strandArraysBytes(const StrandSet& like, uint64_t strands, uint64_t points,
                           uint64_t addedStrandChannels = 0, uint64_t addedPointChannels = 0);

}  // namespace quorvane
