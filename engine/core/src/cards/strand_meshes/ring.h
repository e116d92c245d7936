#pragma once

// Ring vertices around a frame sample, shared by the layer mesh and the
// per-frame strand-mesh fill so that both agree to the bit.

#include <quorvane/cards/feather_layer.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace quorvane::detail {

// cos and sin of k x 2pi / s for k = 0 .. count - 1, the angle in single
// precision and the functions in double.
inline void ringTable(int32_t s, std::size_t count, std::vector<float>& cosines, std::vector<float>& sines) {
    cosines.resize(count);
    sines.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        const float t = static_cast<float>(k) * 6.2831855f / static_cast<float>(s);
        cosines[k] = static_cast<float>(std::cos(static_cast<double>(t)));
        sines[k] = static_cast<float>(std::sin(static_cast<double>(t)));
    }
}

inline Vec3f tubeVertex(const FrameSample& p, float c, float s) {
    return p.position + (p.binormal * c + p.normal * s) * p.radius;
}

inline Vec3f ribbonVertex(const FrameSample& p, std::size_t k) {
    return k % 2 == 0 ? p.position + p.binormal * p.radius : p.position - p.binormal * p.radius;
}

}  // namespace quorvane::detail
