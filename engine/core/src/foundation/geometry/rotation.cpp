/*
 * Builds the rotation that takes one direction to another, keeping the identity and the half turn
 * apart from the general case.
 */
#include <quorvane/foundation/frame.h>

#include <cmath>

namespace quorvane {

Rotation rotateBetween(const Vec3f& from, const Vec3f& to) {
    Rotation r;
    // This is the cosine of the angle only if both vectors have unit length, as the thresholds
    // below assume.
    const float d = from.x * to.x + from.y * to.y + from.z * to.z;
    if (d > 0.999999f) return r;
    // Near -1 the cross product vanishes and 1 / (1 + d) blows up, so the axis is chosen freely.
    if (d < -0.999999f) {
        r.kind = Rotation::kHalfTurn;
        r.axis = anyPerpendicular(from);
        return r;
    }
    // Also taken when d is NaN, so bad input yields NaN rather than a silent identity.
    r.kind = Rotation::kGeneral;
    r.axis = cross(from, to);
    r.cosine = d;
    r.invOnePlusCosine = 1.0f / (1.0f + d);
    return r;
}

Vec3f rotateVectorBetween(const Vec3f& v, const Vec3f& from, const Vec3f& to) {
    return rotateBetween(from, to).apply(v);
}

// Crossing with the axis of the smallest component avoids a parallel pair: (0, 0, 1) takes x and
// gives (0, 1, 0).
Vec3f anyPerpendicular(const Vec3f& v) {
    const float ax = std::fabs(v.x);
    const float ay = std::fabs(v.y);
    const float az = std::fabs(v.z);
    Vec3f e(0.0f, 0.0f, 1.0f);
    if (ay >= ax && az >= ax) {
        e = Vec3f(1.0f, 0.0f, 0.0f);
    } else if (az >= ay) {
        e = Vec3f(0.0f, 1.0f, 0.0f);
    }
    return cross(v, e).normalized();
}

}  // namespace quorvane
