#pragma once

// Carrying what a graph made on a scalp's rest pose onto the scalp as it is
// now: each strand, with its instances, is re-expressed from the surface frame
// at its root on the rest pose in the frame at the same root on the current
// pose. Whatever does not move stays shared with the input.

#include <quorvane/cards/card_mesh.h>
#include <quorvane/cards/surface_frame.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// One mapping per strand; true when any strand moves.
bool strandFrameMappings(const StrandSet& strands, const ScalpMesh& rest, const ScalpMesh& current,
                         std::vector<FrameMapping>& mappings);

// The input itself (also null) when nothing moves; else a set sharing every
// array but the positions, and the instance set when instances turn. Card
// layers move their cards (each at its first member's root, a shared source
// set carried once) and feather layers their samples (each layer strand at
// the rest scalp's point closest to its first sample); a layer that does not
// move is kept as the same pointer.
std::shared_ptr<const StrandSet> carryOntoScalp(const std::shared_ptr<const StrandSet>& strands, const ScalpMesh& rest,
                                                const ScalpMesh& current);

// A copy of the card with its points and directions through the mapping;
// widths, folds, offsets, cell and colours are kept.
CardMesh::Card carryCard(const CardMesh::Card& card, const FrameMapping& mapping);

// (strand id, strand index) sorted by id then index: equal ids resolve to the
// lowest index. The table of the set indexed last is kept process-wide.
using StrandIdIndex = std::vector<std::pair<uint64_t, uint32_t>>;
std::shared_ptr<const StrandIdIndex> strandIdIndex(const std::shared_ptr<const StrandSet>& strands);

}  // namespace quorvane
