/*
 * Gives each point along a shaft a frame that barbs can grow from. shaftReference picks an up
 * direction, initialNormal makes it perpendicular to the first segment, and the constructor
 * carries that normal along the shaft with little twist. After that, locate and at read the frames
 * by fraction of arc length. A shaft needs at least two points throughout.
 */
#include "feather_ops/shaft_frames.h"

#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

Vec3f shaftReference(const ScalpMesh* scalp, const StrandRoot& root, const Vec3f* points, std::size_t n) {
    if (scalp && scalp->contains(root)) return scalp->normalAt(root);
    const Vec3f d0 = (points[1] - points[0]).normalized();
    const Vec3f c = points[n - 1] - points[0];
    const Vec3f q = c - d0 * dot(d0, c);
    // A bend under a thousandth of the chord is too small to give a direction.
    if (q.length() <= std::max(c.length(), 1e-12f) * 0.001f) return Vec3f(0.0f, 1.0f, 0.0f);
    return -(q / q.length());
}

Vec3f initialNormal(const Vec3f& firstDirection, const Vec3f& reference) {
    const Vec3f t0 = firstDirection.normalized();
    for (const Vec3f& candidate : {reference, Vec3f(0.0f, 1.0f, 0.0f), Vec3f(0.0f, 0.0f, 1.0f)}) {
        const float r = candidate.length();
        const Vec3f q = candidate - t0 * dot(t0, candidate);
        // Rejects candidates within about 11.5 degrees of the shaft (sine 0.2), and a zero
        // reference.
        if (q.length() > 0.2f * std::max(r, 1e-12f)) return q / q.length();
    }
    return anyPerpendicular(t0);
}

// The points are not copied, so the caller's array must outlive the frames.
ShaftFrames::ShaftFrames(const Vec3f* p, std::size_t n, const Vec3f& reference)
    : points(p), count(n), arcLengths(n, 0.0f) {
    quorvane::arcLengths(p, n, arcLengths.data());
    rotationMinimizingFramesInto(p, n, initialNormal(p[1] - p[0], reference), frames);
}

void ShaftFrames::locate(float u, std::size_t& segment, float& fraction) const {
    const float L = arcLengths[count - 1];
    const float s = std::min(std::max(u, 0.0f), 1.0f) * L;
    const std::size_t position =
        static_cast<std::size_t>(std::upper_bound(arcLengths.begin(), arcLengths.end(), s) - arcLengths.begin());
    // Stepping back from the first point beyond s skips zero-length segments: lengths 0, 0, 1 at s
    // = 0 give segment 1.
    segment = std::min(count - 2, position > 0 ? position - 1 : 0);
    const float a = arcLengths[segment], b = arcLengths[segment + 1];
    fraction = b - a > 0.0f ? std::min(std::max((s - a) / (b - a), 0.0f), 1.0f) : 0.0f;
}

ShaftSample ShaftFrames::at(float u) const {
    std::size_t i;
    float f;
    locate(u, i, f);
    ShaftSample out;
    out.position = points[i] + (points[i + 1] - points[i]) * f;
    const Frame& a = frames[i];
    const Frame& b = frames[i + 1];
    // Opposed tangents cancel in the blend: take the segment's direction.
    const Vec3f t = a.tangent + (b.tangent - a.tangent) * f;
    out.tangent = t.length() < 0.5f ? (points[i + 1] - points[i]).normalized() : t.normalized();
    Vec3f nrm = a.normal + (b.normal - a.normal) * f;
    // Blending tilts the normal, so its part along the tangent is removed again.
    nrm = nrm - out.tangent * dot(nrm, out.tangent);
    out.normal = nrm.length() < 0.5f ? anyPerpendicular(out.tangent) : nrm.normalized();
    out.binormal = cross(out.tangent, out.normal);
    return out;
}

}  // namespace quorvane
