/*
 * Turns a guide's points and a tube profile into a cross-section frame at each point, then maps
 * between section coordinates and space. sweepTube must run first, as the TubeSweep methods read
 * the points and axes it stores. The axes carry the section's size in their length, so a point (u,
 * v) is placed by scaling and adding them. The root's axes are kept apart, so alignRoot can turn
 * them without moving the swept points. The two section functions do the same mapping in a flat
 * plane.
 */
#include <quorvane/guides/tube_sweep.h>

#include <quorvane/foundation/frame.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

TubeSweep sweepTube(const Vec3f* points, std::size_t count, const Vec3f& frameUp, const TubeProfile& profile,
                    float widthScale) {
    TubeSweep sweep;
    sweep.profile = profile;
    // One point has no direction, so only the profile is filled in and points stays empty.
    if (count < 2) return sweep;
    const std::vector<Frame> frames = rotationMinimizingFrames(points, count, frameUp);
    sweep.points.assign(points, points + count);
    sweep.widthAxes.resize(count);
    sweep.heightAxes.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        // The parameter follows the point index, not the length: with 5 points, index 1 is at 0.25
        // whatever the spacing.
        const float t = static_cast<float>(j) / static_cast<float>(count - 1);
        const float aspect = std::clamp(sampleSections(profile.aspect, t, 1.0f), 0.01f, 100.0f);
        const float w = sampleSections(profile.width, t, 0.1f) * widthScale;
        const float h = w * aspect;
        const float angle = sampleSections(profile.twist, t, 0.0f) + sampleSections(profile.roll, t, 0.0f);
        const float c = cosOf(angle);
        const float s = sinOf(angle);
        const Frame& f = frames[j];
        sweep.widthAxes[j] = (f.normal * c + f.binormal * s) * w;
        sweep.heightAxes[j] = (f.binormal * c - f.normal * s) * h;
    }
    sweep.rootWidthAxis = sweep.widthAxes[0];
    sweep.rootHeightAxis = sweep.heightAxes[0];
    sweep.rootTangent = frames[0].tangent;
    sweep.rootWidth = sampleSections(profile.width, 0.0f, 0.1f) * widthScale;
    sweep.rootHeight = sweep.rootWidth * std::clamp(sampleSections(profile.aspect, 0.0f, 1.0f), 0.01f, 100.0f);
    return sweep;
}

Vec3f TubeSweep::pointAt(std::size_t index, float u, float v) const {
    return points[index] + widthAxes[index] * u + heightAxes[index] * v;
}

// Needs at least two points, since n - 2 would wrap around. A t outside 0 to 1, or a NaN, is
// brought to an end. The cap on i keeps i + 1 in range: with 5 points and t = 1, x is 4, i is 3
// and f is 1.
Vec3f TubeSweep::pointAt(float t, float u, float v) const {
    const std::size_t n = points.size();
    const float clamped = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
    const float x = clamped * static_cast<float>(n - 1);
    const std::size_t i = std::min(static_cast<std::size_t>(std::floor(x)), n - 2);
    const float f = x - static_cast<float>(i);
    const Vec3f a = pointAt(i, u, v);
    if (f == 0.0f) return a;
    return a * (1.0f - f) + pointAt(i + 1, u, v) * f;
}

Vec2f TubeSweep::rootLocal(const Vec3f& p, float* along) const {
    Vec3f d = p - points[0];
    const float a = dot(d, rootTangent);
    if (along) *along = a;
    d = d - rootTangent * a;
    // Dividing by the squared length undoes the size in the axis: 0.25 along an axis of length 0.5
    // gives 0.125 / 0.25 = 0.5. The floor avoids a division by zero for a tube of no width.
    return Vec2f(dot(d, rootWidthAxis) / std::max(dot(rootWidthAxis, rootWidthAxis), 1e-20f),
                 dot(d, rootHeightAxis) / std::max(dot(rootHeightAxis, rootHeightAxis), 1e-20f));
}

void TubeSweep::alignRoot(const Vec3f& direction) {
    if (points.empty()) return;
    const float len = direction.length();
    // Written as a negated comparison so that a NaN length is refused too.
    if (!(len > 1e-12f) || !std::isfinite(len)) return;
    const Vec3f d = direction / len;
    // Opposite directions have no single axis to turn about, so the root stays as it is.
    if (dot(d, rootTangent) < -0.9999f) return;
    const Rotation r = rotateBetween(rootTangent, d);
    rootWidthAxis = r.apply(rootWidthAxis);
    rootHeightAxis = r.apply(rootHeightAxis);
    rootTangent = d;
}

// Undoes sectionOffset: with angle 0, scale 1, width 0.5 and aspect 2, the offset of (1, 1) is
// (0.5, 1), and this turns it back into (1, 1).
Vec2f sectionToUnit(const TubeSection& section, float x, float y, float scale) {
    const float a = -section.angle;
    const float c = cosOf(a);
    const float s = sinOf(a);
    return Vec2f((c * x - s * y) / std::max(scale * section.width, 1e-6f),
                 (s * x + c * y) / std::max(scale * section.width * section.aspect, 1e-6f));
}

Vec3f sectionOffset(const TubeSection& section, float u, float v, float scale) {
    const float h = scale * section.width;
    const float c = cosOf(section.angle);
    const float s = sinOf(section.angle);
    return Vec3f(h * u * c - h * section.aspect * v * s, h * u * s + h * section.aspect * v * c, 0.0f);
}

}  // namespace quorvane
