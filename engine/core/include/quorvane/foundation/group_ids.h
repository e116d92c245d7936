#pragma once

// Group numbers ("clumpId", "braidId", "featherId") of strand sets that are
// joined: the added strands' groups are moved past the existing ones so two
// sides never share a clump, braid or feather.

#include <cstdint>

namespace quorvane {

class StrandSet;

// Group numbers advance by whole blocks of this size, so a shifted number
// still reads as its block plus its old value.
inline constexpr int64_t kGroupIdBlock = 4194304;  // 2^22

// For each group channel both sets carry: when existing's largest whole
// number (over the strands its "_preview" channel keeps, when it has one) is
// at least 0, every number of at least 0 in added's channel is raised by the
// blocks that clear it; numbers below 0 (no group) stay.
void offsetGroupIds(const StrandSet& existing, StrandSet& added);

}  // namespace quorvane
