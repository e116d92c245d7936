#pragma once

// The colours a strand set offers its cards (per strand, per point, a
// fallback) and its iridescence, reduced to a card's colour profile and the
// iridescence at its two edges.

#include <quorvane/cards/card_mesh.h>

#include <array>
#include <cstddef>
#include <vector>

namespace quorvane {

class StrandSet;

// Built once and then only read; holds copies, not references to the set.
struct CardColorSource {
    std::vector<Vec3f> strandColors;  // one per strand, may be empty
    std::vector<Vec3f> pointColors;   // one per point, may be empty
    std::vector<float> iridescence;   // the per-point "iridescence" channel, or empty
    Vec3f fallback{0.3f, 0.2f, 0.12f};

    CardColorSource() = default;
    CardColorSource(const StrandSet& strands, const Vec3f& fallbackColor);

    // t from 0 at the root to 1 at the tip.
    Vec3f colorAt(const StrandSet& strands, std::size_t strand, float t) const;
    float iridescenceAt(const StrandSet& strands, std::size_t strand, float t) const;
};

// 8 mean colours root to tip over at most 127 sampled members; empty for a
// card without strands.
std::vector<Vec3f> cardColorProfile(const CardMesh::Card& card, const StrandSet& strands,
                                    const CardColorSource& source);

// Mean iridescence at the -side and +side edges; a feather's strands count by
// their "side" channel.
std::array<float, 2> cardEdgeIridescence(const CardMesh::Card& card, const StrandSet& strands,
                                         const CardColorSource& source);

}  // namespace quorvane
