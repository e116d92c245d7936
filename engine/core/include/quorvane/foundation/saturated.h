#pragma once

// A product or sum of finite numbers held at the largest float of its sign
// where it leaves float range: sin, cos and floor of an infinity are NaN, and
// so is an infinity times 0 further on, while the largest float is an angle
// or a noise coordinate like any other. Inside the range it is the value
// itself, bit for bit; a NaN stays NaN.

#include <quorvane/foundation/vec.h>

#include <algorithm>
#include <limits>

namespace quorvane {

inline float saturated(float v) {
    constexpr float largest = std::numeric_limits<float>::max();
    return std::min(std::max(v, -largest), largest);
}

inline Vec3f saturated(const Vec3f& v) { return Vec3f(saturated(v.x), saturated(v.y), saturated(v.z)); }

}  // namespace quorvane
