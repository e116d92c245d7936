/*
 * Evaluates a ramp repeated along t, and rounds positive values to a grid with equal steps per
 * factor of ten.
 */
#include <quorvane/ops/clump_family.h>

#include <quorvane/foundation/ramp.h>

#include <cmath>

namespace quorvane {

float repeatedRamp(const Ramp& ramp, float t, int32_t count, float scale, float offset) {
    const float n = static_cast<float>(count > 0 ? count : 1);
    const float x = n * t * scale + offset;
    if (x <= 0.0f) return ramp.evaluate(0.0f);
    // At t = 1 with scale 1 and no offset, x equals n, whose fraction is 0; without this line the
    // last band would end on the ramp's start value.
    if (x >= n) return ramp.evaluate(1.0f);
    return ramp.evaluate(x - std::floor(x));
}

float snapToLogGrid(float x, int32_t stepsPerDecade) {
    if (!(x > 0.0f) || !std::isfinite(x)) return x;
    const double steps = static_cast<double>(stepsPerDecade);
    return static_cast<float>(std::pow(10.0, std::round(std::log10(static_cast<double>(x)) * steps) / steps));
}

float snapToLogGridScaled(float x, double unit) {
    if (!(std::isfinite(unit) && unit > 0.0 && unit != 1.0)) return snapToLogGrid(x, 230);
    float y = static_cast<float>(static_cast<double>(x) / unit);
    y = snapToLogGrid(y, 230);
    return static_cast<float>(static_cast<double>(y) * unit);
}

}  // namespace quorvane
