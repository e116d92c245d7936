#include <quorvane/cardmaps/bake_memory.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

namespace {

// Card bake: transmittance, weight, depth, root to tip, seed, occlusion,
// root u and v, iridescence, clump id and thickness (a float each), tangent,
// colour and normal (three floats each), the filled mask and the dilation's
// copy of it; then the textures (17 bytes a texel).
constexpr uint64_t cardBytesPerTexel = 11 * 4 + 3 * 12 + 2 + 17;
// Hair cap: transmittance, weight, coverage, distance and stamp (four bytes
// each), colour (three floats), then the colour and coverage bytes and the
// RGBA image made of them.
constexpr uint64_t hairCapBytesPerTexel = 5 * 4 + 12 + 4 + 4;
// Card map write: the reduced maps (ten values and three vectors a texel),
// and one file of up to four channels as floats, the translucency map and
// its scratch, and its encoded bytes at up to four bytes a channel.
constexpr uint64_t reducedMapBytesPerTexel = 10 * 4 + 3 * 12;
constexpr uint64_t packedFileBytesPerTexel = 4 * 4 + 2 * 4 + 4 * 4;

// Beside the maps, the bake's grid of the strands' density: at most 64
// cells along each axis, a float each, whatever the side.
constexpr uint64_t densityGridBytes = 64 * 64 * 64 * 4;

// A card being drawn keeps, for every texel of its block, the touch it
// records there (six words), the stamp of the strand that touched it last
// and its place in the list of touched texels.
constexpr uint64_t rasterBytesPerTexel = 6 * 4 + 8 + 8;

// The texels a cell spans along one side of a map of `side` texels: at most
// the side, which its edges are clamped to.
uint64_t blockSpan(float from, float to, int32_t side) {
    const double n = side > 0 ? static_cast<double>(side) : 0.0;
    const double span = static_cast<double>(to) - static_cast<double>(from);
    if (std::isnan(span)) return static_cast<uint64_t>(n);
    if (!(span > 0.0)) return 0;
    return static_cast<uint64_t>(std::min(n, std::ceil(span * n) + 1.0));
}

uint64_t texels(int32_t side) {
    const uint64_t n = side > 0 ? static_cast<uint64_t>(side) : 0;
    return n * n;
}

}  // namespace

uint64_t cardBakeBytes(int32_t side) { return texels(side) * cardBytesPerTexel + densityGridBytes; }
uint64_t cardRasterBytes(const CardMesh& cards, int32_t side) {
    std::vector<uint64_t> blocks;
    blocks.reserve(cards.cards.size());
    for (const CardMesh::Card& card : cards.cards) {
        if (card.variationOf >= 0) continue;
        blocks.push_back(
            sizeProduct(blockSpan(card.cell[0], card.cell[2], side), blockSpan(card.cell[1], card.cell[3], side)));
    }
    const std::size_t atOnce = std::min(blocks.size(), std::max<std::size_t>(threadCount(), 1));
    std::partial_sort(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(atOnce), blocks.end(),
                      std::greater<uint64_t>());
    uint64_t drawn = 0;
    for (std::size_t i = 0; i < atOnce; ++i) drawn = sizeSum(drawn, blocks[i]);
    return sizeProduct(drawn, rasterBytesPerTexel);
}

uint64_t hairCapBakeBytes(int32_t side) { return texels(side) * hairCapBytesPerTexel; }
uint64_t cardMapBakeBytes(int32_t bakedSide, int32_t resolution) {
    constexpr uint64_t workBytesPerTexel = cardBytesPerTexel - 17;  // the float maps, not the 8-bit textures
    const uint64_t reduced = bakedSide > resolution ? texels(resolution) * reducedMapBytesPerTexel : 0;
    return texels(bakedSide) * workBytesPerTexel + reduced + texels(resolution) * packedFileBytesPerTexel +
           densityGridBytes;
}

std::string bakeMemoryRefusal(const char* flag, int32_t side, uint64_t bytes) {
    return bakeMemoryRefusal(std::string(flag), side, side, bytes);
}

std::string bakeMemoryRefusal(const std::string& what, int32_t given, int32_t side, uint64_t bytes) {
    std::string named = what + " " + std::to_string(given);
    if (side != given) named += " (baked at " + std::to_string(side) + ")";
    return stepMemoryRefusal(named, bytes);
}

}  // namespace quorvane
