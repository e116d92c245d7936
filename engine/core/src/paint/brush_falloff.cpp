/*
 * Weighs how strongly a brush acts at a point, from its distance to the brush centre or from a
 * caller's function that replaces the falloff.
 */
#include <quorvane/paint/brush_falloff.h>

#include "paint/unit_value.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

float BrushFalloff::weight(float distance, float radius) const {
    // The negated tests also catch NaN, and a zero radius never reaches the division.
    if (!(radius > 0.0f) || !(distance < radius)) return 0.0f;
    const float t = distance / radius;
    if (profile && !profile->keys.empty()) return unitValue(profile->evaluate(t));
    const float h = unitValue(hardness);
    if (h >= 1.0f || t <= h) return 1.0f;
    // With hardness 0.5 and t 0.75, s is 0.5 and the weight 0.75 * 0.75 = 0.5625.
    const float s = (t - h) / (1.0f - h);
    const float k = 1.0f - s * s;
    return k * k;
}

float brushWeightAt(const Vec3f& point, const Vec3f& centre, float radius, const BrushFalloff& falloff,
                    const BrushWeightFunction& weight) {
    if (weight) {
        const float w = weight(point);
        // A NaN from the function weighs nothing.
        return w > 0.0f ? std::min(w, 1.0f) : 0.0f;
    }
    const float dx = point.x - centre.x, dy = point.y - centre.y, dz = point.z - centre.z;
    return falloff.weight(std::sqrt(dx * dx + dy * dy + dz * dz), radius);
}

}  // namespace quorvane
