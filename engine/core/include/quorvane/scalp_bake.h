#pragma once

// Pieces of the hair cap bake into the scalp's UVs.

#include <vector>

namespace quorvane {

// Fills the colour (3 floats a texel) of texels of weight 0 from coarser
// averages of the covered ones (pull), level by level back down (push);
// filled texels get the weight 1e-6. The image is side × side.
void pullPushFill(std::vector<float>& color, std::vector<float>& weight, int side);

}  // namespace quorvane
