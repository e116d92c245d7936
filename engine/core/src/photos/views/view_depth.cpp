/*
 * Turns a mesh into per-pixel depth and coverage for one camera, and turns rasters into distance
 * maps. Vertices are projected once, then bands of rows are filled in parallel from that shared
 * list; each band writes only its own rows, so the bands need no locks. Distances are built from
 * one-dimensional passes over columns and then rows on squared values, with the root taken last.
 */
#include "photos/views/view_depth.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

// The result keeps the order of mesh.points, so triangle indices address both. A vertex the camera
// rejects stays all zero with projected 0.
ProjectedMesh projectMesh(const ScalpMesh& mesh, const ReferenceCamera& camera) {
    ProjectedMesh out(mesh.points.size());
    for (std::size_t i = 0; i < mesh.points.size(); ++i) {
        const Vec3f& p = mesh.points[i];
        double u = 0.0, v = 0.0, d = 0.0;
        if (camera.project({p.x, p.y, p.z}, u, v, &d)) out[i] = {float(u), float(v), float(d), 1};
    }
    return out;
}

namespace {

// Fills rows a up to but not including b. Every band walks the whole triangle list and drops what
// misses its rows.
void drawBand(const ScalpMesh& mesh, const ProjectedMesh& pm, int32_t width, int32_t a, int32_t b, float* depth,
              uint8_t* coverage) {
    for (const ScalpMesh::Triangle& t : mesh.triangles) {
        const ProjectedVertex& p0 = pm[std::size_t(t[0])];
        const ProjectedVertex& p1 = pm[std::size_t(t[1])];
        const ProjectedVertex& p2 = pm[std::size_t(t[2])];
        if (!p0.projected || !p1.projected || !p2.projected) continue;
        const float minV = std::min({p0.v, p1.v, p2.v}), maxV = std::max({p0.v, p1.v, p2.v});
        const float minU = std::min({p0.u, p1.u, p2.u}), maxU = std::max({p0.u, p1.u, p2.u});
        // Written so that a NaN coordinate skips the triangle.
        if (!(maxV >= float(a) - 0.5f) || !(minV <= float(b) + 0.5f) || !(maxU >= 0.0f) || !(minU <= float(width)))
            continue;
        // Twice the signed area. Dividing by it cancels the sign, so both windings are drawn;
        // edge-on triangles are dropped before that division.
        const float A = (p2.v - p0.v) * (p1.u - p0.u) - (p1.v - p0.v) * (p2.u - p0.u);
        if (!(std::fabs(A) >= 1e-12f)) continue;
        // Bounds are clamped as floats before the cast, since converting a float outside the
        // int32_t range is undefined.
        const int32_t y0 = std::max(a, int32_t(std::floor(std::max(minV, float(a)))));
        const int32_t y1 = std::min(int32_t(std::min(std::ceil(maxV), float(b - 1))), b - 1);
        const int32_t x0 = std::max(int32_t(std::max(std::floor(minU), 0.0f)), 0);
        const int32_t x1 = std::min(int32_t(std::min(std::ceil(maxU), float(width - 1))), width - 1);
        for (int32_t y = y0; y <= y1; ++y) {
            const float py = float(y) + 0.5f;
            for (int32_t x = x0; x <= x1; ++x) {
                const float px = float(x) + 0.5f;
                const float w0 = ((p1.u - px) * (p2.v - py) - (p1.v - py) * (p2.u - px)) / A;
                const float w1 = ((p0.v - py) * (p2.u - px) - (p0.u - px) * (p2.v - py)) / A;
                const float w2 = 1.0f - w0 - w1;
                // The small tolerance keeps rounding from opening gaps along shared edges. A pixel
                // drawn by both neighbours does no harm, as the nearer depth is kept.
                if (w0 < -1e-4f || w1 < -1e-4f || w2 < -1e-4f) continue;
                // The inverse of depth, not depth itself, is linear across the image: halfway
                // between depths 4 and 12 this gives 6, not 8.
                const float d = 1.0f / (w0 / p0.depth + w1 / p1.depth + w2 / p2.depth);
                const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
                if (d < depth[i]) depth[i] = d;
                if (coverage) coverage[i] = 1;
            }
        }
    }
}

// One-dimensional lower envelope of parabolas over f (n values, stride apart).
void envelope(double* f, std::size_t n, std::size_t stride, std::vector<double>& g, std::vector<int64_t>& v,
              std::vector<double>& z) {
    if (n == 0) return;
    g.resize(n);
    v.resize(n);
    z.resize(n + 1);
    // The input is copied because f is overwritten below while its old values are still needed.
    for (std::size_t i = 0; i < n; ++i) g[i] = f[i * stride];
    const double inf = std::numeric_limits<double>::infinity();
    std::size_t k = 0;
    v[0] = 0;
    z[0] = -inf;
    z[1] = inf;
    for (std::size_t qi = 1; qi < n; ++qi) {
        const double q = double(qi);
        double s;
        for (;;) {
            const double vk = double(v[k]);
            // Position where the parabola rooted at qi meets the last one kept. If that is not
            // past the start of the last one's range, the last one is hidden everywhere and is
            // popped.
            s = ((g[qi] + q * q) - (g[std::size_t(v[k])] + vk * vk)) / (2.0 * q - 2.0 * vk);
            if (k > 0 && s <= z[k]) {
                --k;
                continue;
            }
            break;
        }
        ++k;
        v[k] = int64_t(qi);
        z[k] = s;
        z[k + 1] = inf;
    }
    k = 0;
    for (std::size_t qi = 0; qi < n; ++qi) {
        const double q = double(qi);
        while (z[k + 1] < q) ++k;
        const double d = q - double(v[k]);
        f[qi * stride] = d * d + g[std::size_t(v[k])];
    }
}

}  // namespace

void rasterizeDepth(const ScalpMesh& mesh, const ProjectedMesh& projected, int32_t width, int32_t height,
                    std::vector<float>& depth, std::vector<uint8_t>* coverage) {
    // Returns with the buffers untouched. Otherwise they must already hold width * height values.
    if (width < 1 || height < 1 || projected.size() < mesh.points.size()) return;
    // Rounded up: 170 rows give 11 bands, the last with 10 rows.
    const std::size_t bands = (std::size_t(height) + 15) / 16;
    float* d = depth.data();
    uint8_t* c = coverage ? coverage->data() : nullptr;
    const auto band = [&](std::size_t index) {
        const int32_t a = int32_t(index * 16);
        drawBand(mesh, projected, width, a, std::min(a + 16, height), d, c);
    };
    parallelRange(std::size_t(0), bands, band, 1);
}

std::vector<float> distanceTransform(const std::vector<uint8_t>& raster, int32_t width, int32_t height) {
    const std::size_t w = std::size_t(std::max(width, 0)), h = std::size_t(std::max(height, 0));
    std::vector<double> f(w * h);
    // A large finite value stands for "no set pixel"; infinity would make the subtraction in
    // envelope produce NaN.
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = raster[i] ? 0.0 : 1e10;
    std::vector<double> g, z;
    std::vector<int64_t> v;
    // Columns go first, leaving squared vertical distances; the row pass then adds the squared
    // horizontal offset and keeps the minimum.
    for (std::size_t x = 0; x < w; ++x) envelope(f.data() + x, h, w, g, v, z);
    for (std::size_t y = 0; y < h; ++y) envelope(f.data() + y * w, w, 1, g, v, z);
    std::vector<float> out(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) out[i] = float(std::sqrt(f[i]));
    return out;
}

// Only pixels in the raster count as uncovered, so a fully covered raster gives about 1e5
// everywhere, not the distance to its border.
std::vector<float> insideDistance(const std::vector<uint8_t>& coverage, int32_t width, int32_t height) {
    std::vector<uint8_t> inverted(coverage.size());
    for (std::size_t i = 0; i < coverage.size(); ++i) inverted[i] = coverage[i] ? 0 : 1;
    return distanceTransform(inverted, width, height);
}

}  // namespace quorvane
