#pragma once

// Which strands share a card, and how many sub-cards each group gets.

#include <quorvane/cards/card_settings.h>

#include <cstdint>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// One depth layer's sub-card group of a clump.
struct ClumpPart {
    std::vector<uint64_t> strands;  // ascending
    int32_t layer = 0;              // 0 innermost
};

// One dense group index per strand, -1 for none: by the settings' clump
// channel when it groups any strand, else by well-spread seed roots. A
// strand whose mask byte is set keeps -1; an empty mask skips nothing.
std::vector<int32_t> groupStrands(const StrandSet& strands, const CardSettings& settings,
                                  const std::vector<uint8_t>& mask);

// Sub-cards per group of the given sizes: up to wanted, one per minStrands
// members; over a positive budget the groups whose cards hold the fewest
// strands each give up cards first, none below one.
std::vector<int32_t> allocateSubCards(const std::vector<uint64_t>& groupSizes, int32_t wanted, int32_t minStrands,
                                      int32_t budget);

// Over a budget below the number of groups with minStrands strands, merges
// the groups into budget groups around seeds spread by farthest-point
// sampling of the group centroids (first points), renumbered by seed.
void mergeGroupsToBudget(const StrandSet& strands, std::vector<int32_t>& groups, int32_t budget, int32_t minStrands);

// Splits a clump into up to three depth layers along its centre line's
// normal and each layer into sub-card groups of strands that lie together;
// outer layers take the remainder of the parts.
std::vector<ClumpPart> splitClump(const StrandSet& strands, const std::vector<uint64_t>& members,
                                  const ScalpMesh* scalp, int32_t parts, int32_t layers);

}  // namespace quorvane
