#pragma once

// The side the groom shape bakes its hair cap at, which the card bake
// command measures before it asks for the bake.

#include <algorithm>
#include <cstdint>

namespace quorvane::maya {

// Capped as the card bakes are: a typo of a size would otherwise ask for
// side² texels of work maps before any file refused it.
inline int32_t hairCapBakeSide(int32_t resolution) { return std::min<int32_t>(resolution, 8192); }

}  // namespace quorvane::maya
