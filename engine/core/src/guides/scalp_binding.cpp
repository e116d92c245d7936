/*
 * Ties guide shapes to the surface they grow from. A frame built at the root turns points into
 * local coordinates and back, so a guide can be rebuilt after the scalp changes. Two further
 * functions orient guides by the scalp normal: one picks an up vector from the guide's direction,
 * the other finds a roll angle per point that turns a tube towards the nearby surface.
 */
#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

// The tangent is the first edge of the root's triangle, flattened against the normal, so the frame
// turns with the mesh. root.face must be a valid triangle index.
ScalpRootFrame scalpRootFrame(const ScalpMesh& scalp, const StrandRoot& root) {
    ScalpRootFrame frame;
    frame.n = scalp.normalAt(root);
    const auto& tri = scalp.triangles[static_cast<std::size_t>(root.face)];
    const Vec3f e = scalp.points[static_cast<std::size_t>(tri[1])] - scalp.points[static_cast<std::size_t>(tri[0])];
    const Vec3f flat = e - frame.n * dot(e, frame.n);
    const float len = flat.length();
    // An edge that is parallel to the normal or has no length leaves nothing to normalise, so any
    // perpendicular stands in.
    frame.t = len > 1e-9f ? flat / len : anyPerpendicular(frame.n);
    frame.b = cross(frame.t, frame.n);
    return frame;
}

void HierarchyGuide::applyRootLocal(const ScalpMesh& scalp, float scale) {
    const ScalpRootFrame f = scalpRootFrame(scalp, root);
    const Vec3f p = scalp.positionAt(root);
    for (std::size_t i = 0; i < points.size() && i < rootLocal.size(); ++i) {
        const Vec3f& l = rootLocal[i];
        points[i] = p + ((f.t * l.x + f.n * l.y) + f.b * l.z) * scale;
    }
    frameUp = (f.t * frameUpLocal.x + f.n * frameUpLocal.y) + f.b * frameUpLocal.z;
}

// Inverse of applyRootLocal: x runs along t, y along n and z along b. The scale must not be zero.
// A point 4 along n bound at scale 2 stores y = 2, and applied at scale 3 it lands 6 along n. The
// up vector is a direction and is not scaled.
void HierarchyGuide::bindRootLocal(const ScalpMesh& scalp, float scale) {
    const ScalpRootFrame f = scalpRootFrame(scalp, root);
    const Vec3f p = scalp.positionAt(root);
    const float inv = 1.0f / scale;
    rootLocal.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vec3f d = points[i] - p;
        rootLocal[i] = Vec3f(dot(d, f.t) * inv, dot(d, f.n) * inv, dot(d, f.b) * inv);
    }
    frameUpLocal = Vec3f(dot(frameUp, f.t), dot(frameUp, f.n), dot(frameUp, f.b));
}

Vec3f scalpAlignedFrameUp(const std::vector<Vec3f>& points, const Vec3f& normal, const Vec3f& fallback) {
    if (points.size() < 2 || !(normal.length() > 0.0f)) return fallback;
    const Vec3f n = normal.normalized();
    // The root-to-tip line is tried first, then the first segment. A candidate almost parallel to
    // the normal is passed over, since its flat part gives no dependable direction.
    const Vec3f candidates[2] = {points.back() - points.front(), points[1] - points[0]};
    for (const Vec3f& c : candidates) {
        const Vec3f p = c - n * dot(c, n);
        const float len = p.length();
        if (len > 0.001f * c.length() && len > 1e-12f) return cross(n, p).normalized();
    }
    return fallback;
}

float smoothStep(float x) {
    x = std::min(1.0f, std::max(0.0f, x));
    return x * x * (3.0f - 2.0f * x);
}

std::vector<float> tubeScalpRoll(const std::vector<Vec3f>& points, const std::vector<Frame>& frames,
                                 const TubeProfile& tube, const ScalpMesh& scalp, float scale) {
    const std::size_t n = points.size();
    std::vector<float> roll(n, 0.0f);
    float a = 0.0f;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = n < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1);
        const float w = tube.widthAt(t) * scale;
        const float h = std::max(w, w * tube.aspectAt(t));
        float target = a;
        float weight = 0.0f;
        if (h > 0.0f && i < frames.size()) {
            float dist = 0.0f;
            const SurfacePoint hit = scalp.closestPoint(points[i], 6.0f * h, &dist);
            if (hit.root.face >= 0) {
                const Vec3f nrm = hit.normal;
                const Vec3f tan = frames[i].tangent;
                const Vec3f across = nrm - tan * dot(nrm, tan);
                const float nLen = std::max(nrm.length(), 1e-12f);
                const float wLen = across.length();
                if (wLen > 1e-4f * nLen) {
                    dist = (points[i] - hit.position).length();
                    const float k = std::min(1.0f, std::max(0.0f, 2.0f * wLen / nLen));
                    // Full effect up to a distance of 2h, none from 6h, the search radius. With h
                    // = 0.1, a distance of 0.4 gives m = 0.5 and half the weight.
                    const float m = std::min(1.0f, std::max(0.0f, (dist - 2.0f * h) / (4.0f * h)));
                    weight = (1.0f - smoothStep(m)) * smoothStep(k);
                    target = std::atan2(-dot(across, frames[i].normal), dot(across, frames[i].binormal));
                    while (target - a > 3.1415927f) target -= 6.2831855f;
                    while (target - a < -3.1415927f) target += 6.2831855f;
                }
            }
        }
        a = a + (target - a) * weight;
        roll[i] = a;
        if (std::fabs(a) > 1e-6f) any = true;
    }
    if (!any) return {};
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<float> next = roll;
        // The root's roll stays fixed. At the tip the missing neighbour is the tip itself.
        for (std::size_t i = 1; i < n; ++i)
            next[i] = (2.0f * roll[i] + roll[i - 1] + roll[std::min(n - 1, i + 1)]) * 0.25f;
        roll = std::move(next);
    }
    return roll;
}

}  // namespace quorvane
