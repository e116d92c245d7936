#pragma once

// The edge padding of a baked scale-map tile: the UV islands grown outward
// by rings of one texel.

#include <quorvane/scales/scale_maps.h>

#include <cstdint>
#include <vector>

namespace quorvane {

// Grows the islands of `marks` (resolution x resolution bytes: 0 untouched,
// 1 inside the UV layout) by up to `rings` rings: in each, every untouched
// texel with a neighbour of an earlier ring copies the normal, colour and
// height of its first such neighbour, tried left, right, up, down, and is
// marked 1; the growth stops once a ring is empty. Each ring is found from
// the one before, so every texel is looked at a bounded number of times,
// however many rings there are.
void padScaleMapTile(std::vector<uint8_t>& marks, ScaleMapTile& tile, int32_t resolution, int32_t rings);

}  // namespace quorvane
