#pragma once

// What a texture map painted at a scalp's UVs holds at once, so that a
// caller can refuse a size the process cannot hold before the map is made.

#include <cstdint>

namespace quorvane {

// The values (channels floats a texel) beside the peak of making the map's
// table of the scalp's texels: its roots, kinds and positions (25 bytes a
// texel), the texel grid's lists (4), and the gutter's sources and marks
// while they are found (9), with a byte a texel for the grid's cells and
// the seams' and gutter's lists, which follow the charts' borders; 0 for a
// size the map refuses itself.
inline uint64_t texturePaintBytes(int32_t width, int32_t height, int32_t channels) {
    if (width < 1 || height < 1 || channels < 1) return 0;
    const uint64_t perTexel = static_cast<uint64_t>(channels) * sizeof(float) + 39;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * perTexel;
}

// What making a map's texel table holds for the scalp beside the map's own
// arrays: for each triangle its setup (seven floats, four bounds and a
// flag), its entry in each band of rows it crosses (at least one), and the
// surface's topology, its corners, neighbours, sorted edges, chart and
// chart root (80 bytes); for each point its copy, its welded point and
// the weld's table of cells (a node, a list and a bucket). Counted again
// where the scalp's topology was made already, which is the safe side: a
// fine scalp under a small map takes more for these than the map.
inline uint64_t texelTableScalpBytes(uint64_t triangles, uint64_t points) {
    return triangles * (48 + 4 + 80) + points * (12 + 4 + 4 + 48 + 32 + 8);
}

}  // namespace quorvane
