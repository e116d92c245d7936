/*
 * Works out what share of a pull towards the camera each overlay point can take before a scalp
 * mesh gets in the way, and packs per-vertex alpha into an RGBA array. The geometry variant only
 * unpacks positions and hands over to the point variant, which casts the rays in parallel.
 */
#include <quorvane/display/display.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>

namespace quorvane {

std::vector<float> overlayPullLimits(const std::vector<Vec3f>& points, const Vec3f& camera, float pull,
                                     const std::vector<std::shared_ptr<const ScalpMesh>>& occluders) {
    const std::size_t n = points.size();
    std::vector<float> out(n, 1.0f);
    // The negated comparison makes a NaN pull return full shares as well.
    if (occluders.empty() || !(pull > 0.0f)) return out;
    // From 80000 points on, neighbours in the list share one ray: 100000 points give a stride of 2
    // and 50000 rays.
    const std::size_t stride = std::max<std::size_t>(1, n / 40000);
    const std::size_t groups = (n + stride - 1) / stride;
    parallelRange(
        0, groups,
        [&](std::size_t g) {
            const std::size_t first = g * stride;
            const Vec3f p = points[first];
            const Vec3f v = camera - p;
            const float len = v.length();
            float share = 1.0f;
            if (len > 1e-6f) {
                const Vec3f d = v / len;
                // Starting a thousandth of the pull along the ray keeps it from hitting the
                // surface the point itself lies on.
                const Vec3f origin = p + d * (0.001f * pull);
                float t = pull;
                for (const auto& mesh : occluders) {
                    if (!mesh || mesh->triangles.empty()) continue;
                    float hitT = 0.0f;
                    if (mesh->intersectRay(origin, d, nullptr, &hitT) && hitT < t) t = std::max(hitT, 0.0f);
                }
                // A blocked point stops at nine tenths of the distance to the hit: a pull of 2
                // with a hit at 1 gives 0.45. An unblocked one gets exactly 1.
                share = std::clamp((t < pull ? 0.9f * t : t) / pull, 0.0f, 1.0f);
            }
            // Each group writes only its own range of out, so the parallel calls need no lock.
            for (std::size_t i = first; i < std::min(n, first + stride); ++i) out[i] = share;
        },
        256);
    return out;
}

std::vector<float> overlayPullLimitsForGeometry(const DisplayGeometry& geometry, const Vec3f& camera, float pull,
                                                const std::vector<std::shared_ptr<const ScalpMesh>>& occluders) {
    const std::size_t n = geometry.positions.size() / 3;
    if (occluders.empty() || !(pull > 0.0f)) return std::vector<float>(n, 1.0f);
    std::vector<Vec3f> points(n);
    for (std::size_t i = 0; i < n; ++i)
        points[i] = Vec3f(geometry.positions[3 * i], geometry.positions[3 * i + 1], geometry.positions[3 * i + 2]);
    return overlayPullLimits(points, camera, pull, occluders);
}

// The caller provides room for four floats per vertex in out. Without a full set of colours the
// vertices are white, and those past the end of alpha are opaque.
void colorsWithVertexAlpha(const DisplayGeometry& geometry, const std::vector<float>& alpha, float* out) {
    const std::size_t n = geometry.positions.size() / 3;
    const bool colored = geometry.colors.size() == 4 * n;
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) out[4 * i + k] = colored ? geometry.colors[4 * i + k] : 1.0f;
        out[4 * i + 3] = i < alpha.size() ? alpha[i] : 1.0f;
    }
}

}  // namespace quorvane
