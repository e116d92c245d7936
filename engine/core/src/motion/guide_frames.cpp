/*
 * Provides quaternion helpers and uses them to build the rest-pose data of guides. For each guide
 * buildGuideFrames picks a root frame, from the scalp surface when the root binding is usable and
 * otherwise from the guide's own first segment, and stores the points in that frame. It then walks
 * the segments from root to tip, carrying a normal along, and records each frame's rotation
 * relative to the one before. Quaternions are stored as w, x, y, z, and rotating or inverting with
 * them expects unit length.
 */
#include "guide_frames.h"

#include <quorvane/foundation/frame.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/cards/surface_frame.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

// The product rotates by b first, then by a, so the arguments can't be swapped.
Quat quatMultiply(const Quat& a, const Quat& b) {
    return {
        a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
        a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

Quat quatConjugate(const Quat& q) { return {q[0], -q[1], -q[2], -q[3]}; }

Quat quatNormalize(const Quat& q) {
    const float l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(l > 0.0f)) return kIdentityQuat;
    return {q[0] / l, q[1] / l, q[2] / l, q[3] / l};
}

Vec3f quatRotate(const Quat& q, const Vec3f& v) {
    const Vec3f u(q[1], q[2], q[3]);
    const Vec3f t = cross(u, v);
    return v + t * (2.0f * q[0]) + cross(u, t) * 2.0f;
}

// The axes must be orthonormal and right-handed. The branches solve for the largest quaternion
// component first, so the divisor s stays well away from zero: for a half turn about z the trace
// is -1 and m22 is 1, so the last branch gives s = 4 and the result {0, 0, 0, 1}.
Quat quatFromAxes(const Vec3f& X, const Vec3f& Y, const Vec3f& Z) {
    // Matrix m[row][col] with columns X, Y, Z.
    const float m00 = X.x, m10 = X.y, m20 = X.z;
    const float m01 = Y.x, m11 = Y.y, m21 = Y.z;
    const float m02 = Z.x, m12 = Z.y, m22 = Z.z;
    const float trace = m00 + m11 + m22;
    Quat q;
    if (trace >= m00 && trace >= m11 && trace >= m22) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        q = {0.25f * s, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s};
    } else if (m00 >= m11 && m00 >= m22) {
        const float s = std::sqrt(std::max(1.0f + m00 - m11 - m22, 1e-12f)) * 2.0f;
        q = {(m21 - m12) / s, 0.25f * s, (m01 + m10) / s, (m02 + m20) / s};
    } else if (m11 >= m22) {
        const float s = std::sqrt(std::max(1.0f + m11 - m00 - m22, 1e-12f)) * 2.0f;
        q = {(m02 - m20) / s, (m01 + m10) / s, 0.25f * s, (m12 + m21) / s};
    } else {
        const float s = std::sqrt(std::max(1.0f + m22 - m00 - m11, 1e-12f)) * 2.0f;
        q = {(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, 0.25f * s};
    }
    return quatNormalize(q);
}

namespace {

Vec3f normalizedOrZero(const Vec3f& v) {
    const float l = std::sqrt(dot(v, v));
    return l > 0.0f ? v / l : Vec3f(0.0f, 0.0f, 0.0f);
}

float lengthOf(const Vec3f& v) { return std::sqrt(dot(v, v)); }

RootFrame ownRootFrame(const std::vector<Vec3f>& p) {
    RootFrame f;
    if (p.empty()) return f;
    f.position = p[0];
    Vec3f d = p.size() >= 2 ? normalizedOrZero(p[1] - p[0]) : Vec3f(0.0f, 0.0f, 0.0f);
    // A normalized vector has length 1 or 0, so 0.5 tells them apart; a single point or two
    // coincident ones fall back to +y.
    if (p.size() < 2 || lengthOf(d) < 0.5f) d = Vec3f(0.0f, 1.0f, 0.0f);
    const Vec3f x = anyPerpendicular(d);
    f.rotation = quatFromAxes(x, d, cross(x, d));
    return f;
}

}  // namespace

GuideFrames buildGuideFrames(const GuideSet& set, const ScalpMesh* scalp, const std::vector<int32_t>& rootCorner,
                             std::size_t pointCount) {
    const std::size_t n = set.guides.size();
    GuideFrames out;
    out.roots.assign(n, RootFrame());
    out.localPoints.assign(pointCount, Vec3f(0.0f, 0.0f, 0.0f));
    out.restLengths.assign(pointCount, 0.0f);
    out.restDarboux.assign(pointCount, kIdentityQuat);
    out.lengthWeights.assign(pointCount, 0.0f);
    std::vector<std::size_t> first(n + 1, 0);
    // Offsets into the flat arrays: guides of 3 and 2 points give 0, 3, 5. Each guide writes only
    // its own range, so the parallel loop needs no locks.
    for (std::size_t g = 0; g < n; ++g) first[g + 1] = first[g] + set.guides[g].points.size();
    parallelRange(
        0, n,
        [&](std::size_t g) {
            const Guide& guide = set.guides[g];
            const std::vector<Vec3f>& p = guide.points;
            const std::size_t e = first[g];
            // A guide that would run past the arrays keeps the default values, root included.
            if (e + p.size() > pointCount) return;
            RootFrame root;
            bool fromScalp = false;
            if (scalp && g < rootCorner.size() && rootCorner[g] >= 0 && guide.root.face >= 0 &&
                static_cast<std::size_t>(guide.root.face) < scalp->triangles.size()) {
                const SurfaceFrame s = surfaceFrameAt(*scalp, guide.root, rootCorner[g]);
                if (s.valid) {
                    root.position = s.origin;
                    root.rotation = quatFromAxes(s.tangent, s.normal, s.binormal);
                    fromScalp = true;
                }
            }
            if (!fromScalp) root = ownRootFrame(p);
            out.roots[g] = root;
            const Quat inverse = quatConjugate(root.rotation);
            for (std::size_t j = 0; j < p.size(); ++j)
                out.localPoints[e + j] = quatRotate(inverse, p[j] - root.position);
            if (p.size() < 2) return;
            const Vec3f rootX = quatRotate(root.rotation, Vec3f(1.0f, 0.0f, 0.0f));
            const Vec3f rootY = quatRotate(root.rotation, Vec3f(0.0f, 1.0f, 0.0f));
            Vec3f previousD = rootY, normal;
            Quat previousQ = root.rotation;
            for (std::size_t j = 0; j + 1 < p.size(); ++j) {
                const Vec3f seg = p[j + 1] - p[j];
                const float L = lengthOf(seg);
                // A segment of no length keeps the previous direction, or the root's y axis at the
                // start.
                const Vec3f d = L > 1e-12f ? seg / L : previousD;
                Vec3f nrm;
                if (j == 0) {
                    nrm = rootX - d * dot(rootX, d);
                    // The root's x axis leaves no usable normal when the segment runs along it.
                    if (lengthOf(nrm) < 1e-4f) nrm = anyPerpendicular(d);
                } else {
                    // Carrying the normal over from segment to segment ties each frame to the
                    // last; the projection then makes it perpendicular to d again.
                    const Vec3f carried = rotateBetween(previousD, d).apply(normal);
                    nrm = carried - d * dot(carried, d);
                    if (lengthOf(nrm) < 1e-6f) nrm = anyPerpendicular(d);
                }
                normal = normalizedOrZero(nrm);
                const Quat q = quatFromAxes(normal, cross(d, normal), d);
                // A segment is stored at its end point, so the guide's first entry keeps length 0,
                // weight 0 and identity.
                const std::size_t i = e + j + 1;
                out.restLengths[i] = L;
                // The floor bounds the weight at 2.5e7; a length of 0.5 gives 1.
                const float Lw = std::max(L, 1e-4f);
                out.lengthWeights[i] = 1.0f / (4.0f * Lw * Lw);
                // Relative to the previous segment's frame, or to the root for the first one; a
                // straight run gives identity.
                out.restDarboux[i] = quatMultiply(quatConjugate(previousQ), q);
                previousQ = q;
                previousD = d;
            }
        },
        256);
    return out;
}

}  // namespace quorvane
