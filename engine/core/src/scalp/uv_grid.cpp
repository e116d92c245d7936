#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/uv_grid.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {

namespace {

// Twice the signed UV area of triangle t.
float uvArea2(const std::vector<ScalpMesh::Uv>& uvs, size_t t) {
    const Vec2f a = uvs[3 * t], b = uvs[3 * t + 1], c = uvs[3 * t + 2];
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

}  // namespace

UvGrid::UvGrid(std::shared_ptr<const ScalpMesh> mesh, const std::string& name) : mesh_(std::move(mesh)) {
    if (!mesh_) return;
    const size_t triangleCount = mesh_->triangles.size();
    const std::vector<ScalpMesh::Uv>& uvs = mesh_->cornerUvs;
    if (triangleCount == 0 || uvs.size() < 3 * triangleCount) return;

    uvMin_ = uvs[0];
    uvMax_ = uvs[0];
    for (const Vec2f& uv : uvs) {
        uvMin_.x = std::min(uvMin_.x, uv.x);
        uvMin_.y = std::min(uvMin_.y, uv.y);
        uvMax_.x = std::max(uvMax_.x, uv.x);
        uvMax_.y = std::max(uvMax_.y, uv.y);
    }
    // About one triangle per cell on an even layout; the cap bounds the grid
    // at about a million cells.
    const int32_t n = std::min<int32_t>(
        std::max<int32_t>(static_cast<int32_t>(std::sqrt(static_cast<double>(triangleCount))), 1), 1024);
    resolution_ = n;
    cellsPerUnit_ =
        Vec2f(float(n) / std::max(uvMax_.x - uvMin_.x, 1e-12f), float(n) / std::max(uvMax_.y - uvMin_.y, 1e-12f));

    struct Rect {
        int32_t i0, i1, j0, j1;
    };
    auto rectOf = [&](size_t t) {
        const Vec2f a = uvs[3 * t], b = uvs[3 * t + 1], c = uvs[3 * t + 2];
        return Rect{cellIndex(std::min({a.x, b.x, c.x}), uvMin_.x, cellsPerUnit_.x),
                    cellIndex(std::max({a.x, b.x, c.x}), uvMin_.x, cellsPerUnit_.x),
                    cellIndex(std::min({a.y, b.y, c.y}), uvMin_.y, cellsPerUnit_.y),
                    cellIndex(std::max({a.y, b.y, c.y}), uvMin_.y, cellsPerUnit_.y)};
    };
    // A triangle enters every cell of its UV box, so the entries are the
    // triangles times the cells each covers: per-face 0-1 UVs put every
    // triangle in every cell, past 2^32 entries above 65,536 triangles.
    // Counted before the boxes are kept, so that the ask covers them too.
    uint64_t entries = 0;
    for (size_t t = 0; t < triangleCount; ++t) {
        if (!(std::fabs(uvArea2(uvs, t)) >= 1e-14f)) continue;  // no UV area (or NaN UVs): never answered
        const Rect r = rectOf(t);
        entries = sizeSum(entries, sizeProduct(uint64_t(r.i1 - r.i0 + 1), uint64_t(r.j1 - r.j0 + 1)));
    }
    const uint64_t cellCount = uint64_t(n) * uint64_t(n);
    // At its peak the build holds the boxes, the cells' starts and their
    // fill cursors beside the entries, and the words that name it; a
    // megabyte for the heaps and stacks its threads touch, which a small
    // grid would otherwise pass.
    constexpr uint64_t kWords = 1u << 20;
    const uint64_t bytes =
        sizeSum(sizeSum(sizeProduct(entries, sizeof(int32_t)), sizeProduct(2 * (cellCount + 1), sizeof(uint64_t))),
                sizeSum(sizeProduct(triangleCount, sizeof(Rect)), kWords));
    const std::string grid = name + "'s UV grid of " + std::to_string(entries) + " cell entries (" +
                             std::to_string(triangleCount) + " triangles over " + std::to_string(cellCount) + " cells)";
    const std::string refusal = stepMemoryRefusal(grid, bytes);
    if (!refusal.empty()) throw std::invalid_argument(refusal);
    // The memory counted may be blocks the process freed, which an
    // address-space limit leaves no room to hold the grid's one large block
    // beside: that is said with the grid, not as a bare shortage.
    sayingWhatRanOut("build " + grid, [&] {
        std::vector<Rect> rects(triangleCount, Rect{0, -1, 0, -1});
        for (size_t t = 0; t < triangleCount; ++t)
            if (std::fabs(uvArea2(uvs, t)) >= 1e-14f) rects[t] = rectOf(t);
        cellStart_.assign(cellCount + 1, 0);
        for (size_t t = 0; t < triangleCount; ++t) {
            const Rect& r = rects[t];
            for (int32_t j = r.j0; j <= r.j1; ++j)
                for (int32_t i = r.i0; i <= r.i1; ++i) ++cellStart_[size_t(i) + size_t(j) * size_t(n) + 1];
        }
        for (size_t c = 0; c < cellCount; ++c) cellStart_[c + 1] += cellStart_[c];
        cellTriangles_.resize(cellStart_.back());
        std::vector<uint64_t> fill(cellStart_.begin(), cellStart_.end() - 1);
        // Triangles go in ascending order, so each cell's list is sorted.
        for (size_t t = 0; t < triangleCount; ++t) {
            const Rect& r = rects[t];
            for (int32_t j = r.j0; j <= r.j1; ++j)
                for (int32_t i = r.i0; i <= r.i1; ++i)
                    cellTriangles_[fill[size_t(i) + size_t(j) * size_t(n)]++] = static_cast<int32_t>(t);
        }
    });
}

int32_t UvGrid::cellIndex(float x, float min, float perUnit) const {
    const float f = (x - min) * perUnit;
    if (!(f >= 1.0f)) return 0;  // the integer part of anything below 1 (or NaN) clamps to 0
    if (f >= float(resolution_)) return resolution_ - 1;
    return static_cast<int32_t>(f);
}

std::vector<int32_t> UvGrid::cell(int32_t i, int32_t j) const {
    if (resolution_ == 0 || i < 0 || j < 0 || i >= resolution_ || j >= resolution_) return {};
    const size_t c = size_t(i) + size_t(j) * size_t(resolution_);
    return std::vector<int32_t>(cellTriangles_.begin() + cellStart_[c], cellTriangles_.begin() + cellStart_[c + 1]);
}

StrandRoot UvGrid::lookup(float u, float v) const {
    if (resolution_ == 0) return StrandRoot();
    // Written as "inside" tests so that a NaN UV answers no triangle too.
    if (!(u >= uvMin_.x - 1e-4f && u <= uvMax_.x + 1e-4f && v >= uvMin_.y - 1e-4f && v <= uvMax_.y + 1e-4f))
        return StrandRoot();
    const size_t c = size_t(cellIndex(u, uvMin_.x, cellsPerUnit_.x)) +
                     size_t(cellIndex(v, uvMin_.y, cellsPerUnit_.y)) * size_t(resolution_);
    const std::vector<ScalpMesh::Uv>& uvs = mesh_->cornerUvs;
    StrandRoot best;
    float bestOutside = 1e-4f;
    for (uint64_t k = cellStart_[c]; k < cellStart_[c + 1]; ++k) {
        const int32_t t = cellTriangles_[k];
        const Vec2f a = uvs[3 * size_t(t)], b = uvs[3 * size_t(t) + 1], cc = uvs[3 * size_t(t) + 2];
        const float d = (b.x - a.x) * (cc.y - a.y) - (b.y - a.y) * (cc.x - a.x);
        const float l1 = ((u - a.x) * (cc.y - a.y) - (v - a.y) * (cc.x - a.x)) / d;
        const float l2 = ((b.x - a.x) * (v - a.y) - (b.y - a.y) * (u - a.x)) / d;
        const float outside = std::max(std::max(0.0f, -l1), std::max(-l2, l1 + l2 - 1.0f));
        if (outside == 0.0f) return StrandRoot{t, l1, l2};
        if (outside < bestOutside) {
            float cu = std::max(l1, 0.0f), cv = std::max(l2, 0.0f);
            const float sum = cu + cv;
            if (sum > 1.0f) {
                cu /= sum;
                cv /= sum;
            }
            best = StrandRoot{t, cu, cv};
            bestOutside = outside;
        }
    }
    return best;
}

UvFrame uvFrameAt(const ScalpMesh& mesh, const StrandRoot& root) {
    UvFrame out;
    if (!mesh.contains(root) || mesh.cornerUvs.size() < 3 * (size_t(root.face) + 1)) return out;
    const ScalpMesh::Triangle& tri = mesh.triangles[size_t(root.face)];
    const Vec3f p0 = mesh.points[size_t(tri[0])], p1 = mesh.points[size_t(tri[1])], p2 = mesh.points[size_t(tri[2])];
    const Vec2f a = mesh.cornerUvs[3 * size_t(root.face)];
    const Vec2f b = mesh.cornerUvs[3 * size_t(root.face) + 1];
    const Vec2f c = mesh.cornerUvs[3 * size_t(root.face) + 2];
    const Vec3f e1 = p1 - p0, e2 = p2 - p0;
    const float area2 = cross(e1, e2).lengthWithoutOverflow();
    const float du1 = b.x - a.x, dv1 = b.y - a.y, du2 = c.x - a.x, dv2 = c.y - a.y;
    const float d = du1 * dv2 - du2 * dv1;
    if (!(std::fabs(d) >= 1e-14f) || !(area2 > 0.0f)) return out;

    const Vec3f n = mesh.normalAt(root).normalized();
    Vec3f t = (e1 * dv2 - e2 * dv1) / d;
    t = t - n * dot(t, n);
    // A tangent along the normal has no direction left; how short that is
    // follows the face's own size below a unit, so a scalp of 1e-15 units
    // keeps its frames.
    const float size = std::max(e1.lengthWithoutOverflow(), e2.lengthWithoutOverflow());
    if (!(t.lengthWithoutOverflow() > 1e-12f * std::min(1.0f, size))) return out;
    t = t.normalized();

    out.frame = Mat3f::fromColumns(t, cross(n, t), n);
    out.density = std::sqrt(area2 / std::fabs(d));
    out.ok = true;
    return out;
}

}  // namespace quorvane
