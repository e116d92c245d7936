#pragma once

// The layering order of the Plume node: levels of a lies-over relation.

#include <cstdint>
#include <vector>

namespace quorvane {

// below[a] lists the feathers a lies on; each feather comes one level above
// the highest it lies on. GraphError when the relation goes round a ring.
std::vector<std::vector<uint32_t>> plumeLevels(const std::vector<std::vector<uint32_t>>& below);

}  // namespace quorvane
