#pragma once

// How far a brush reaches: the falloff of a dab around its centre, or a
// caller's weight function in its place. The brush tools build on these.

#include <quorvane/foundation/ramp.h>
#include <quorvane/foundation/vec.h>

#include <functional>
#include <memory>

namespace quorvane {

struct BrushFalloff {
    // Values outside 0-1 act as clamped.
    float hardness = 0.0f;
    // From the centre at 0 to the edge at 1; used when it has keys.
    std::shared_ptr<const Ramp> profile;

    // 0 at or past the radius (and for a radius <= 0); the default falloff is
    // (1 - (distance / radius)^2)^2.
    float weight(float distance, float radius) const;
};

// A point's weight replacing the falloff: screen-space brushes, brush
// alphas, symmetry and scripted weights.
using BrushWeightFunction = std::function<float(const Vec3f&)>;

// The weight function's value clamped to 0-1 when it holds a target (the
// falloff and radius are then unused), else the falloff of the distance.
float brushWeightAt(const Vec3f& point, const Vec3f& centre, float radius, const BrushFalloff& falloff,
                    const BrushWeightFunction& weight);

}  // namespace quorvane
