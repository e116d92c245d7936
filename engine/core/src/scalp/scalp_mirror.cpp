/*
 * Maps points and directions on one side of a scalp to the other across the plane through the
 * middle of its x range. The constructor finds, on the rest pose if there is one, a surface root
 * opposite each mesh point. localFrame() later reads those roots on the current pose and builds a
 * local linear map, which mirrorPoint() and mirrorDirection() apply. of() shares finished mirrors
 * through a process-wide cache keyed by shape.
 */
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/scalp/scalp_mirror.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

constexpr size_t kMaxMirrors = 4;

using MirrorCache = ProcessCache<std::shared_ptr<const ScalpMirror>>;

MirrorCache& mirrorCache() {
    static BuiltOnce<MirrorCache> cache;
    return processCacheOnce(cache, "scalp mirrors");
}

Vec3f barycentric(const Vec3f& a, const Vec3f& b, const Vec3f& c, float w0, float w1, float w2) {
    return a * w0 + b * w1 + c * w2;
}

}  // namespace

// Images are kept as roots, a face with u and v, not as positions, so they can be read on any pose
// of the same triangles. A face or partner of -1 means none was found.
ScalpMirror::ScalpMirror(const ScalpMesh& mesh)
    : mirroredRoots(mesh.points.size(), StrandRoot{-1, 0.0f, 0.0f}),
      partners(mesh.points.size(), -1),
      pointCount(mesh.points.size()),
      triangleCount(mesh.triangles.size()),
      meshKey(mesh.shapeKey()) {
    if (mesh.points.empty() || mesh.triangles.empty()) return;

    // The correspondence is found on the rest pose, so it survives animation.
    const ScalpMesh reference = mesh.hasRest() ? mesh.withPoints(mesh.restPoints) : mesh;
    const std::vector<Vec3f>& pts = reference.points;

    // The box starts inside out, so the first point replaces both corners.
    Vec3f lo(3.4028235e38f, 3.4028235e38f, 3.4028235e38f), hi(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
    for (const Vec3f& p : pts) {
        lo = Vec3f(p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z);
        hi = Vec3f(p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z);
    }
    const float centre = (lo.x + hi.x) * 0.5f;
    float diagonal = (hi - lo).length();
    // Written as a negated test so that a NaN diagonal also takes the lower limit. The tolerance
    // then can't be zero.
    if (!(diagonal >= 1e-6f)) diagonal = 1e-6f;
    const float tolerance = 1e-4f * diagonal;

    // Each point ends with the lowest-numbered triangle that uses it.
    std::vector<StrandRoot> cornerRoots(pointCount, StrandRoot{-1, 0.0f, 0.0f});
    // Runs from the last triangle to the first, so the lowest-numbered one writes last and stays.
    // The test comes before the decrement because t is unsigned.
    for (size_t t = reference.triangles.size(); t-- > 0;) {
        const ScalpMesh::Triangle& tri = reference.triangles[t];
        for (int k = 0; k < 3; ++k) {
            if (tri[k] < 0 || static_cast<uint64_t>(tri[k]) >= pointCount) continue;
            // Corner 0 is u = v = 0, corner 1 is u = 1 and corner 2 is v = 1.
            cornerRoots[tri[k]] = StrandRoot{static_cast<int32_t>(t), k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f};
        }
    }

    const PointIndex index(pts);
    // Each call writes only slot i of the two arrays, so the ranges need no lock.
    parallelRange(
        0, pts.size(),
        [&](size_t i) {
            // Only x is reflected: with the centre at 0.5, an x of 2 becomes 2 * 0.5 - 2 = -1.
            const Vec3f m(2.0f * centre - pts[i].x, pts[i].y, pts[i].z);
            size_t j = 0;
            float d2 = 0.0f;
            const size_t foundCount = index.nearest(m, 1, &j, &d2);
            // Both sides are squared distances. A near point that no triangle uses is turned down,
            // since it has no root to give.
            if (foundCount > 0 && j < pointCount && tolerance * tolerance >= d2 && cornerRoots[j].face >= 0) {
                partners[i] = static_cast<int32_t>(j);
                mirroredRoots[i] = cornerRoots[j];
                return;
            }
            // With no partner close enough the image is the nearest spot on the surface, and
            // partners[i] stays -1. If that fails too, the point's own root is used.
            const SurfacePoint hit = reference.closestPoint(m);
            mirroredRoots[i] = hit.root.face >= 0 ? hit.root : cornerRoots[i];
        },
        1024);
}

uint64_t ScalpMirror::partnerCount() const {
    uint64_t n = 0;
    for (int32_t p : partners) n += p >= 0 ? 1 : 0;
    return n;
}

bool ScalpMirror::localFrame(const ScalpMesh& mesh, const Vec3f& p, MirrorFrame& frame) const {
    // The stored roots are looked up by the mesh's point numbers, so another mesh must be turned
    // away before any indexing.
    if (!matches(mesh)) return false;
    const SurfacePoint hit = mesh.closestPoint(p);
    if (hit.root.face < 0) return false;
    frame.foot = hit.position;
    // Corner 0 takes what is left: u = 0.5 and v = 0.25 leave 0.25.
    const float w0 = 1.0f - hit.root.u - hit.root.v, w1 = hit.root.u, w2 = hit.root.v;
    const ScalpMesh::Triangle& tri = mesh.triangles[hit.root.face];

    Vec3f q[3], normals[3];
    for (int k = 0; k < 3; ++k) {
        const StrandRoot& r = mirroredRoots[tri[k]];
        if (!mesh.contains(r)) return false;  // a point no surface image was found for
        q[k] = mesh.positionAt(r);
        normals[k] = mesh.normalAt(r);
    }
    frame.mirroredFoot = barycentric(q[0], q[1], q[2], w0, w1, w2);
    const Vec3f nm = barycentric(normals[0], normals[1], normals[2], w0, w1, w2).normalized();

    const Vec3f& p0 = mesh.points[tri[0]];
    const Vec3f e1 = mesh.points[tri[1]] - p0;
    const Vec3f e2 = mesh.points[tri[2]] - p0;
    const Vec3f n = hit.normal;
    // The determinant of the matrix with columns e1, e2 and n. It nears zero when the triangle is
    // thin or n lies in its plane, and the inverse below divides by it.
    const float det = dot(e1, cross(e2, n));
    const Vec3f f1 = q[1] - q[0];
    const Vec3f f2 = q[2] - q[0];
    const float scale = e1.length() * e2.length();

    // The limits are relative to the product of the edge lengths, so the choice doesn't depend on
    // the scalp's size. The last test rejects blended normals that cancelled out.
    if (std::fabs(det) > 1e-8f * scale && cross(f1, f2).lengthWithoutOverflow() > 1e-6f * scale && nm.length() > 0.5f) {
        // These rows invert the matrix with columns e1, e2 and n, so toLocal gives a vector's
        // parts along them. fromLocal then rebuilds it from f1, f2 and nm: e1 becomes (1, 0, 0)
        // and comes out as f1.
        const Vec3f rows[3] = {cross(e2, n) / det, cross(n, e1) / det, cross(e1, e2) / det};
        const Vec3f cols[3] = {f1, f2, nm};
        for (int r = 0; r < 3; ++r) {
            frame.toLocal[r][0] = rows[r].x;
            frame.toLocal[r][1] = rows[r].y;
            frame.toLocal[r][2] = rows[r].z;
            frame.fromLocal[r][0] = cols[r].x;
            frame.fromLocal[r][1] = cols[r].y;
            frame.fromLocal[r][2] = cols[r].z;
        }
        return true;
    }
    // Degenerate frames: a plain reflection across the plane between n and nm.
    Vec3f d = (n - nm).normalized();
    // Equal normals leave no direction between them, so the reflection falls back to the x axis.
    if (d.length() < 0.5f) d = Vec3f(1.0f, 0.0f, 0.0f);
    const float dv[3] = {d.x, d.y, d.z};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The whole reflection, identity minus twice d times d, goes into toLocal and
            // fromLocal stays the identity, so applyFrame() needs no special case.
            frame.toLocal[r][c] = (r == c ? 1.0f : 0.0f) - 2.0f * dv[r] * dv[c];
            frame.fromLocal[r][c] = r == c ? 1.0f : 0.0f;
        }
    }
    return true;
}

namespace {

// Each row of fromLocal holds one image axis, so the result is the sum of those axes weighted by
// the local parts.
Vec3f applyFrame(const float toLocal[3][3], const float fromLocal[3][3], const Vec3f& v) {
    const float l0 = toLocal[0][0] * v.x + toLocal[0][1] * v.y + toLocal[0][2] * v.z;
    const float l1 = toLocal[1][0] * v.x + toLocal[1][1] * v.y + toLocal[1][2] * v.z;
    const float l2 = toLocal[2][0] * v.x + toLocal[2][1] * v.y + toLocal[2][2] * v.z;
    const Vec3f c0(fromLocal[0][0], fromLocal[0][1], fromLocal[0][2]);
    const Vec3f c1(fromLocal[1][0], fromLocal[1][1], fromLocal[1][2]);
    const Vec3f c2(fromLocal[2][0], fromLocal[2][1], fromLocal[2][2]);
    return c0 * l0 + c1 * l1 + c2 * l2;
}

}  // namespace

Vec3f ScalpMirror::mirrorPoint(const ScalpMesh& mesh, const Vec3f& p) const {
    MirrorFrame frame;
    // If no frame can be found the point comes back unmirrored, with no sign of failure to the
    // caller.
    if (!localFrame(mesh, p, frame)) return p;
    // Only the offset from the foot goes through the map, so a point on the surface lands exactly
    // on the mirrored foot.
    return frame.mirroredFoot + applyFrame(frame.toLocal, frame.fromLocal, p - frame.foot);
}

Vec3f ScalpMirror::mirrorDirection(const ScalpMesh& mesh, const Vec3f& at, const Vec3f& v) const {
    MirrorFrame frame;
    if (!localFrame(mesh, at, frame)) return v;
    // The point "at" only chooses the frame. A direction has no position, so the feet are left
    // out, and its length can change with the triangles' sizes.
    return applyFrame(frame.toLocal, frame.fromLocal, v);
}

std::shared_ptr<const ScalpMirror> ScalpMirror::of(const ScalpMesh& mesh) {
    MirrorCache& cache = mirrorCache();
    // With a rest pose this key ignores the current points, so all frames of an animation find the
    // same mirror.
    const uint64_t key = mesh.shapeKey();
    const auto cached = cache.find([&](const std::shared_ptr<const ScalpMirror>& mirror) {
        // The counts are checked along with the key as a guard against a hash collision. A mirror
        // without points is never reused.
        return mirror->meshKey == key && mirror->pointCount == mesh.points.size() &&
               mirror->triangleCount == mesh.triangles.size() && mirror->pointCount != 0;
    });
    if (cached) return *cached;
    auto built = std::make_shared<const ScalpMirror>(mesh);
    cache.pushNewest(built, kMaxMirrors);
    return built;
}

}  // namespace quorvane
