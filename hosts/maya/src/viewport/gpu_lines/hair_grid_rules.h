#pragma once

// The density grid's sizing and rebuild rules, free of Maya: the cell from
// the groom's padded bounds and strand spacing, headroom while the groom
// changes, the key of a build, and how often playback rebuilds.

#include <array>
#include <cstdint>

namespace quorvane::maya {

struct HairGridShape {
    std::array<float, 3> origin{};
    float cell = 1.0f;
    std::array<uint32_t, 3> size{};
};

// The grid over a box (min, max) for strands `spacing` apart (0: unknown):
// cell = max(3 spacing, H / 192, cube root of the padded volume / 4,000,000),
// at most H / 16, at most 256 cells an axis; H the longest padded extent.
HairGridShape hairGridShape(const std::array<double, 3>& low, const std::array<double, 3>& high, double spacing);

// The spacing of the full groom's strands over a scalp of `area`, `strands`
// of them drawn at `density`.
double strandSpacing(double area, double strands, double density);

uint32_t gridSlack(uint32_t n);
// The size kept while the groom changes: the previous one when it holds the
// new one within twice the slack, else the new one with slack.
std::array<uint32_t, 3> grownGridSize(bool hasTexture, const std::array<uint32_t, 3>& previous,
                                      const std::array<uint32_t, 3>& size);

uint64_t hairGridKey(const HairGridShape& shape, uint64_t item, float pieceWeight, uint64_t points,
                     uint64_t strandsVersion);

// QUORVANE_HAIR_GRID_EVERY's reading (null: unset, 4); below 2 gives 1.
int hairGridEveryOf(const char* value);
// Read once for the process.
int hairGridEvery();

}  // namespace quorvane::maya
