/*
 * Turns a box and a strand spacing into a cell size, an origin and a cell count for each axis, all
 * held within fixed bounds. A second step pads those counts while the groom changes, so that a
 * texture can outlive small growth, and a hash of the build's inputs tells whether a grid is still
 * current. The functions keep no state between calls, except for the playback interval, which is
 * cached on first use.
 */
#include "hair_grid_rules.h"

#include <quorvane/foundation/hash.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quorvane::maya {

namespace {
uint64_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
}  // namespace

HairGridShape hairGridShape(const std::array<double, 3>& low, const std::array<double, 3>& high, double spacing) {
    double diagonal2 = 0.0;
    for (int a = 0; a < 3; ++a) diagonal2 += (high[a] - low[a]) * (high[a] - low[a]);
    // The constant part keeps a box of no size from giving a zero cell: every padded extent is
    // then 0.002.
    const double margin = 0.02 * std::sqrt(diagonal2) + 0.001;
    std::array<double, 3> padded{};
    double longest = 0.0, volume = 1.0;
    for (int a = 0; a < 3; ++a) {
        padded[a] = high[a] - low[a] + 2.0 * margin;
        longest = std::max(longest, padded[a]);
        volume *= padded[a];
    }
    double cell = std::max({3.0 * spacing, longest / 192.0, std::cbrt(volume / 4000000.0)});
    // Applied last, so it overrides wide spacing and leaves the longest axis about 16 cells or
    // more.
    cell = std::min(cell, longest * 0.0625);
    HairGridShape shape;
    shape.cell = float(cell);
    for (int a = 0; a < 3; ++a) {
        // Clamped as a double before the conversion, so no extent overflows it.
        const double cells = std::ceil(padded[a] / cell);
        // std::clamp would let a NaN through, and converting that to an integer is undefined.
        shape.size[size_t(a)] = static_cast<uint32_t>(std::isnan(cells) ? 1.0 : std::clamp(cells, 1.0, 256.0));
        shape.origin[size_t(a)] = float(low[a] - margin);
    }
    return shape;
}

double strandSpacing(double area, double strands, double density) {
    // 100 strands drawn at density 0.25 stand for 400, so an area of 4 gives a spacing of 0.1.
    const double full = density > 0.0 ? strands / density : 0.0;
    return area > 0.0 && full > 0.0 ? std::sqrt(area / full) : 0.0;
}

uint32_t gridSlack(uint32_t n) { return std::max<uint32_t>(2, n / 8); }

std::array<uint32_t, 3> grownGridSize(bool hasTexture, const std::array<uint32_t, 3>& previous,
                                      const std::array<uint32_t, 3>& size) {
    bool keep = hasTexture;
    for (int a = 0; a < 3 && keep; ++a) {
        const uint64_t n = size[size_t(a)];
        // For n = 80 the slack is 10, so a previous 80 to 100 is kept. One axis outside its range
        // resizes all three.
        keep = previous[size_t(a)] >= n && previous[size_t(a)] <= n + 2ull * gridSlack(uint32_t(n));
    }
    if (keep) return previous;
    std::array<uint32_t, 3> grown{};
    for (int a = 0; a < 3; ++a)
        grown[size_t(a)] = std::min<uint32_t>(size[size_t(a)] + gridSlack(size[size_t(a)]), 256);
    return grown;
}

uint64_t hairGridKey(const HairGridShape& s, uint64_t item, float pieceWeight, uint64_t points,
                     uint64_t strandsVersion) {
    uint64_t key =
        (uint64_t(s.size[1]) * 19349663ull) ^ (uint64_t(s.size[2]) * 83492791ull) ^ (uint64_t(s.size[0]) * 73856093ull);
    key = hashCombine(key, bitsOf(s.cell));
    key = hashCombine(key, bitsOf(s.origin[1] * 3.0f + s.origin[0] + s.origin[2] * 7.0f));
    key = hashCombine(key, item);
    key = hashCombine(key, bitsOf(pieceWeight));
    key = hashCombine(key, points);
    return hashCombine(key, strandsVersion);
}

int hairGridEveryOf(const char* value) {
    // atoi reads text that isn't a number as 0, which ends as 1: a rebuild on every update.
    const int every = value ? std::atoi(value) : 4;
    return every < 2 ? 1 : every;
}

int hairGridEvery() {
    static const int every = hairGridEveryOf(std::getenv("QUORVANE_HAIR_GRID_EVERY"));
    return every;
}

}  // namespace quorvane::maya
