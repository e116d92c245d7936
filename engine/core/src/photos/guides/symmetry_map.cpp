/*
 * Reflects points and directions through the scalp's mirror when one is set, otherwise across an
 * axis plane, or returns them unchanged.
 */
#include <quorvane/photos/symmetry_map.h>

namespace quorvane {

namespace {

float& coordinate(Vec3f& p, int32_t axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

}  // namespace

Vec3f SymmetryMap::mirrorPoint(const Vec3f& p) const {
    if (mirror && scalp) return mirror->mirrorPoint(*scalp, p);
    Vec3f out = p;
    // The cast makes negative axes huge, so they fail too. With center 1, 3 becomes -1.
    if (static_cast<uint32_t>(axis) <= 2u) coordinate(out, axis) = 2.0f * center - coordinate(out, axis);
    return out;
}

Vec3f SymmetryMap::mirrorDirection(const Vec3f& at, const Vec3f& d) const {
    if (mirror && scalp) return mirror->mirrorDirection(*scalp, at, d);
    Vec3f out = d;
    if (static_cast<uint32_t>(axis) <= 2u) coordinate(out, axis) = -coordinate(out, axis);
    return out;
}

}  // namespace quorvane
