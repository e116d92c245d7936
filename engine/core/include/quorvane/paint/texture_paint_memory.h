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

}  // namespace quorvane
