#include <quorvane/foundation/frame.h>

namespace quorvane {

Vec3f polylineTangent(const Vec3f* points, std::size_t count, std::size_t i) {
    if (i == 0) return (points[1] - points[0]).normalized();
    if (i == count - 1) return (points[count - 1] - points[count - 2]).normalized();
    return (points[i + 1] - points[i - 1]).normalized();
}

void rotationMinimizingFramesInto(const Vec3f* points, std::size_t count, const Vec3f& up, std::vector<Frame>& frames) {
    frames.assign(count, Frame());
    if (count == 0) return;

    if (count == 1) {
        // A lone point has no direction: the frame comes from up alone.
        Frame& f = frames[0];
        f.normal = up.length() > 0.0f ? up.normalized() : Vec3f(1.0f, 0.0f, 0.0f);
        f.tangent = cross(anyPerpendicular(f.normal), f.normal).normalized();
        f.binormal = cross(f.tangent, f.normal);
        return;
    }

    {
        Frame& f = frames[0];
        f.tangent = (points[1] - points[0]).normalized();
        // Tested unnormalised, so a tiny up falls back as well as one along the segment.
        const Vec3f r = up - f.tangent * dot(f.tangent, up);
        const float len = r.length();
        f.normal = len > 0.000001f ? r / len : anyPerpendicular(f.tangent);
        f.binormal = cross(f.tangent, f.normal);
    }

    for (std::size_t i = 1; i < count; ++i) {
        const Frame& prev = frames[i - 1];
        Frame& f = frames[i];
        const Vec3f t1 = polylineTangent(points, count, i);
        const Vec3f s = points[i] - points[i - 1];
        const float c = dot(s, s);
        if (c < 1e-12f) {
            f = prev;
            continue;
        }
        // First reflection in the plane bisecting the segment.
        const Vec3f nL = prev.normal - s * ((2.0f / c) * dot(s, prev.normal));
        const Vec3f tL = prev.tangent - s * ((2.0f / c) * dot(s, prev.tangent));
        // Second reflection takes the reflected tangent onto the new one.
        const Vec3f q = t1 - tL;
        const float cq = dot(q, q);
        Vec3f r = cq < 1e-12f ? nL : nL - q * ((2.0f / cq) * dot(q, nL));
        r = r - t1 * dot(t1, r);
        Vec3f n1 = r.normalized();
        if (n1 == Vec3f()) n1 = anyPerpendicular(t1);
        f.tangent = t1;
        f.normal = n1;
        f.binormal = cross(t1, n1);
    }
}

std::vector<Frame> rotationMinimizingFrames(const Vec3f* points, std::size_t count, const Vec3f& up) {
    std::vector<Frame> frames;
    rotationMinimizingFramesInto(points, count, up, frames);
    return frames;
}

}  // namespace quorvane
