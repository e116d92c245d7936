#pragma once

// Which strands become curves: the bad ones (fewer than two points, a point
// that is not finite) and the feathers' rachis strands are left out.

#include <quorvane/display/strand_lod.h>

#include <cstddef>
#include <optional>

namespace quorvane {
class StrandSet;
}

namespace quorvane::arnold {

// None when every candidate (the plan's kept strands, or all) is a good
// curve; otherwise a plan of the good, non-rachis candidates in order with
// the plan's width scales and counts. `bad` (may be null) gets the number
// of bad candidates.
std::optional<LodPlan> renderFilter(const StrandSet& strands, const LodPlan* plan, std::size_t* bad);

// Equal strand and point counts, point offsets and strand IDs.
bool sameStrandLayout(const StrandSet& a, const StrandSet& b);

}  // namespace quorvane::arnold
