#pragma once

// Pieces of the hair cap bake into the scalp's UVs.

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

struct ScalpBakeSettings {
    int32_t size = 2048;
    float reach = 0.0f;  // 0 or less: 0.03 × the scalp's diagonal
    Vec3f color{0.3f, 0.2f, 0.12f};
    float strand_width = 0.0f;  // 0 or less: the diagonal / 3000
    bool fill = true;
};

// Row 0 at the top (V = 1), x along U; colour sRGB bytes, 3 a texel.
struct ScalpTextures {
    int32_t size = 0;
    std::vector<uint8_t> color;
    std::vector<uint8_t> coverage;
};

// The groom seen from outside painted into the scalp's UVs. Throws
// std::invalid_argument "the scalp has no UVs to bake the groom into".
ScalpTextures bakeScalpTextures(const StrandSet& strands, const ScalpMesh& scalp, const ScalpBakeSettings& settings);

// Fills the colour (3 floats a texel) of texels of weight 0 from coarser
// averages of the covered ones (pull), level by level back down (push);
// filled texels get the weight 1e-6. The image is side × side.
void pullPushFill(std::vector<float>& color, std::vector<float>& weight, int side);

}  // namespace quorvane
