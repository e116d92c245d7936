/*
 * Reduces a camera view to coarse logarithmic levels and turns those levels back into pixel scales
 * and distances. lodViewKey brackets the groom's depth and quantizes both ends with
 * quantizeLodScale; LodViewKey and LodViewScale undo this through levelScale. INT32_MIN marks a
 * missing level throughout and reads back as an infinite scale.
 */
#include <quorvane/display/strand_lod.h>

#include <cmath>
#include <limits>

namespace quorvane {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Eight levels double the scale: level 8 gives 2, level -8 gives 0.5.
float levelScale(int32_t level) {
    if (level == INT32_MIN) return kInfinity;
    return static_cast<float>(std::exp2(static_cast<double>(level) / 8.0));
}

bool usable(float v) { return v > 0.0f && std::isfinite(v); }

}  // namespace

bool operator==(const LodViewKey& a, const LodViewKey& b) {
    return a.level == b.level && a.farLevel == b.farLevel && a.focalPixels == b.focalPixels &&
           a.orthographic == b.orthographic;
}

// Moves the near distance closer by the offset: focal 1000 at level 0 means distance 1000, so an
// offset of 500 gives scale 2. Reaching the camera gives infinity.
float LodViewKey::nearScale(float offset) const {
    const float s = levelScale(level);
    if (orthographic || !std::isfinite(s)) return s;
    const float d = focalPixels / s - std::max(0.0f, offset);
    return d > 0.0f ? focalPixels / d : kInfinity;
}

float LodViewKey::farScale(float offset) const {
    float s = kInfinity;
    if (level != INT32_MIN) s = levelScale(farLevel != INT32_MIN ? farLevel : level);
    if (orthographic || !std::isfinite(s)) return s;
    return focalPixels / (focalPixels / s + std::max(0.0f, offset));
}

LodViewScale::LodViewScale(const LodViewKey& key) {
    focalPixels = key.focalPixels;
    scale = levelScale(key.level);
    // An orthographic or infinite scale has no distances, so the remaining fields keep their
    // initial values.
    if (key.orthographic || !std::isfinite(scale)) return;
    fixedScale = false;
    nearDistance = focalPixels / scale;
    const float far = levelScale(key.farLevel != INT32_MIN ? key.farLevel : key.level);
    farDistance = focalPixels / far;
}

int32_t quantizeLodScale(float value, int32_t previous) {
    if (!usable(value)) return INT32_MIN;
    const double l = 8.0 * std::log2(static_cast<double>(value));
    // Keeps the previous level within 0.75 to stop flicker: from level 8, a value of 2.12 (8.67)
    // stays at 8, while 2.14 (8.78) becomes 9.
    if (previous != INT32_MIN && std::fabs(l - static_cast<double>(previous)) < 0.75) return previous;
    return static_cast<int32_t>(std::lround(l));
}

LodViewKey lodViewKey(const Vec3f& cameraPosition, const Vec3f& viewDirection, float focalPixels, bool orthographic,
                      const Vec3f& groomCenter, const Vec3f& orbitPoint, int32_t previousLevel,
                      int32_t previousFarLevel) {
    LodViewKey key;
    key.focalPixels = focalPixels;
    key.orthographic = orthographic;
    if (!usable(focalPixels)) return key;
    if (orthographic) {
        key.level = key.farLevel = quantizeLodScale(focalPixels, previousLevel);
    } else {
        const float len = viewDirection.length();
        const Vec3f d = len > 0.0f ? viewDirection / len : Vec3f(0.0f, 0.0f, 0.0f);
        const float depth = dot(orbitPoint - cameraPosition, d);
        // Turning about the orbit point keeps the groom centre within this radius, so depth - a
        // and depth + a bound its depth. Focal 1000, depth 1500 and radius 500 give levels 0 and
        // -8.
        const float a = (groomCenter - orbitPoint).length();
        // The camera may be inside the orbit sphere: no level of detail.
        if (!(depth - a > 0.0f) || !std::isfinite(depth + a)) return key;
        key.level = quantizeLodScale(focalPixels / (depth - a), previousLevel);
        key.farLevel = quantizeLodScale(focalPixels / (depth + a), previousFarLevel);
    }
    // Both levels are present or neither is.
    if (key.level == INT32_MIN || key.farLevel == INT32_MIN) key.level = key.farLevel = INT32_MIN;
    return key;
}

// Four levels double the factor, from 1 at level 0 to about 215 at 31.
float lodLevelFactor(int level) {
    const int c = level < 0 ? 0 : (level > 31 ? 31 : level);
    return std::exp2(static_cast<float>(c) * 0.25f);
}

}  // namespace quorvane
