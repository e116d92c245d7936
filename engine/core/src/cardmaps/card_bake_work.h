#pragma once

// The pieces of one card bake shared by its driver and its per-card strand
// rasteriser: the point density behind the occlusion, the work maps the
// strands add into, and the per-card task.

#include <quorvane/cards/card_colors.h>
#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quorvane {

// Point counts on a grid of 48 cells along the widest extent.
struct DensityGrid {
    Vec3f minimum{0.0f, 0.0f, 0.0f};
    Vec3f maximum{0.0f, 0.0f, 0.0f};
    float cell = 1.0f;
    float mean = 1.0f;
    std::array<int32_t, 3> counts{1, 1, 1};
    std::vector<float> cells;  // x fastest, then y, then z; empty without points

    explicit DensityGrid(const std::vector<Vec3f>& points);
    // Trilinear between cell centres; cells outside the grid count 0.
    float sample(const Vec3f& p) const;
};

// Sums weighted by coverage and depth, normalised once every card is drawn.
struct CardBakeWork {
    explicit CardBakeWork(std::size_t n);

    std::vector<float> transmittance, weight, depth, root_to_tip, seed, occlusion, root_u, root_v;
    std::vector<float> tangent, color;  // 3 a texel
    std::vector<float> iridescence, clump_id, thickness;
    std::vector<float> normal;  // 3 a texel
    std::vector<uint8_t> filled;
};

// What every per-card task reads; the colour sources and width flags are
// one per strand set, looked up through setOf.
struct CardBakeInputs {
    const CardMesh* cards = nullptr;
    const std::vector<std::size_t>* toBake = nullptr;
    int32_t side = 8;
    const std::vector<const StrandSet*>* sets = nullptr;  // the default strand set first
    const std::unordered_map<const StrandSet*, std::size_t>* setIndex = nullptr;
    const std::vector<CardColorSource>* colors = nullptr;
    const std::vector<uint8_t>* authoredWidths = nullptr;
    const CardBakeSettings* settings = nullptr;
    const DensityGrid* density = nullptr;

    // The position of a card's strand set in sets (its own or strands).
    std::size_t setOf(const CardMesh::Card& card) const;
};

// clamp(trunc(cell height × side / 2), 12, 400): samples per strand, and the
// cost unit of a card.
std::size_t cardStrandSamples(const CardMesh::Card& card, int32_t side);

// Draws card (*inputs.toBake)[position] into its block of the work maps; only
// texels of that block are written.
void rasterizeCard(const CardBakeInputs& inputs, std::size_t position, CardBakeWork& work);

// Spreads the filled texels' attributes (every map but transmittance, weight
// and thickness) over up to `passes` rings of the N x N work maps: in each,
// every unfilled texel with a filled neighbour of an earlier ring among the
// 8 around it takes their mean (float sums in row order, times 1 / count)
// and is marked filled; the spread stops once a ring is empty. Each ring is
// found from the one before, so every texel is looked at a bounded number
// of times, however many passes are asked for.
void dilateCardWork(CardBakeWork& work, std::size_t N, int32_t passes);

// The normal of a round fibre of direction t seen at the share a of its half
// width off its axis (card space: x across, y along, z out of the card);
// side names which way a positive a turns.
Vec3f roundFiberNormal(const Vec3f& t, float a, const Vec3f& side);

}  // namespace quorvane
