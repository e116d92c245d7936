/*
 * Carries strands and guides from the scalp they were made on to another one, giving each a new
 * root and one rigid motion that all its points share. RootBinder::bind works out the motion for a
 * single root, either by looking the root's UV up in a UvTriangleGrid and matching surface frames,
 * or by taking the closest point and turning one direction onto the normal there. rebindStrands
 * and rebindGuides call it per curve, drop the curves it leaves unbound and move the others. The
 * input sets are shared and const, so changes go into new sets.
 */
#include "reference_binding.h"

#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/size_arithmetic.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quorvane::reference {

namespace {

constexpr std::size_t kBlock = 256;

bool finiteUv(const Vec2f& uv) { return std::isfinite(uv.x) && std::isfinite(uv.y); }

std::array<float, 9> identityTurn() { return {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}; }

// The rotation taking unit a onto unit b, the shorter way; a half turn about
// a perpendicular axis when they are opposed.
std::array<float, 9> turnOnto(const Vec3f& a, const Vec3f& b) {
    // The cosine of the angle between the two unit vectors, which picks the case: nearly aligned
    // needs no turn, and nearly opposed can't use the general formula because 1 / (1 + c) grows
    // without limit as c nears -1.
    const float c = dot(a, b);
    if (c > 0.999999f) return identityTurn();
    if (c < -0.999999f) {
        const Vec3f k = anyPerpendicular(a);
        const float kk[3] = {k.x, k.y, k.z};
        std::array<float, 9> m{};
        // A half turn about unit k is 2 k k^T - I. With k = (0, 0, 1) it gives the diagonal -1,
        // -1, 1, so a vector perpendicular to k is reversed.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[3 * i + j] = 2.0f * kk[i] * kk[j] - (i == j ? 1.0f : 0.0f);
        return m;
    }
    // k is left at its length, the sine of the angle: the factor (1 - c) / sin^2 equals 1 / (1 +
    // c), so no normalising is needed.
    const Vec3f k = cross(a, b);
    const float s = 1.0f / (1.0f + c);
    // x -> c x + k x x + k (k . x) / (1 + c)
    return {c + k.x * k.x * s,    -k.z + k.x * k.y * s, k.y + k.x * k.z * s, k.z + k.y * k.x * s, c + k.y * k.y * s,
            -k.x + k.y * k.z * s, -k.y + k.z * k.x * s, k.x + k.z * k.y * s, c + k.z * k.z * s};
}

RootBinding unbound(const Vec3f& from) {
    RootBinding binding;
    binding.bound = false;
    binding.from = from;
    return binding;
}

}  // namespace

// The mesh is kept by pointer, so it must outlive the grid and keep its UVs unchanged. Each early
// return leaves cells_ empty, and find() then answers with no face.
UvTriangleGrid::UvTriangleGrid(const ScalpMesh& mesh) : mesh_(&mesh) {
    const std::size_t faces = mesh.triangles.size();
    if (faces == 0 || mesh.cornerUvs.size() < 3 * faces) return;
    float uMin = 1e30f;
    float vMin = 1e30f;
    float uMax = -1e30f;
    float vMax = -1e30f;
    for (std::size_t c = 0; c < 3 * faces; ++c) {
        const Vec2f& uv = mesh.cornerUvs[c];
        if (!finiteUv(uv)) continue;
        uMin = std::min(uMin, uv.x);
        vMin = std::min(vMin, uv.y);
        uMax = std::max(uMax, uv.x);
        vMax = std::max(vMax, uv.y);
    }
    if (!(uMin <= uMax && vMin <= vMax)) return;  // no finite UV at all
    uMin_ = uMin;
    vMin_ = vMin;
    uMax_ = uMax;
    vMax_ = vMax;
    // A triangle's cells, by its UVs' box; none for a NaN or infinite UV,
    // which is never found.
    struct Span {
        // The defaults run backwards (1 to 0), so a span that is never filled in counts no entries
        // and its fill loops don't run.
        std::size_t c0 = 1, c1 = 0, r0 = 1, r1 = 0;
    };
    const auto spanOf = [&](std::size_t i) {
        const Vec2f* uv = &mesh.cornerUvs[3 * i];
        Span s;
        if (!finiteUv(uv[0]) || !finiteUv(uv[1]) || !finiteUv(uv[2])) return s;
        s.c0 = cellIndex(std::min({uv[0].x, uv[1].x, uv[2].x}), 0);
        s.c1 = cellIndex(std::max({uv[0].x, uv[1].x, uv[2].x}), 0);
        s.r0 = cellIndex(std::min({uv[0].y, uv[1].y, uv[2].y}), 1);
        s.r1 = cellIndex(std::max({uv[0].y, uv[1].y, uv[2].y}), 1);
        return s;
    };
    // Triangles whose UVs lie over each other (every face laid on the whole
    // square, or long slivers across it) would each fill a row of cells or
    // all of them, and the grid would grow with the square of the faces: the
    // cells are made coarser until the entries are a few per face. A point's
    // triangle is the first in face order over it at any cell size.
    n_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(faces))));
    const uint64_t entriesAtMost = 16 * static_cast<uint64_t>(faces);
    while (n_ > 1) {
        uint64_t entries = 0;
        // Counting stops once the limit is passed, which is enough to reject this size. The spans
        // are worked out again for each size because cellIndex depends on n_.
        for (std::size_t i = 0; i < faces && entries <= entriesAtMost; ++i) {
            const Span s = spanOf(i);
            if (s.c0 <= s.c1 && s.r0 <= s.r1) entries += uint64_t(s.c1 - s.c0 + 1) * (s.r1 - s.r0 + 1);
        }
        if (entries <= entriesAtMost) break;
        n_ /= 2;
    }
    cells_.assign(n_ * n_, {});
    // Faces are added in ascending order, so each cell's list is sorted and the first hit in
    // find() is the lowest face.
    for (std::size_t i = 0; i < faces; ++i) {
        const Span s = spanOf(i);
        for (std::size_t r = s.r0; r <= s.r1; ++r)
            for (std::size_t c = s.c0; c <= s.c1; ++c) cells_[c + r * n_].push_back(static_cast<int32_t>(i));
    }
}

uint64_t UvTriangleGrid::heldBytes() const {
    uint64_t bytes = heapBlockBytes(sizeProduct(cells_.capacity(), sizeof(cells_[0])));
    for (const std::vector<int32_t>& cell : cells_)
        if (cell.capacity() > 0) bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(cell.capacity(), sizeof(int32_t))));
    return bytes;
}

// Filling and lookup must share this mapping, or a point could land in a cell that its triangle
// was not entered in. A UV range of no width maps to cell 0. The upper bound itself scales to n_,
// so it is pulled back to the last cell: with n_ = 10 over 0 to 1, 0.37 gives 3 and 1.0 gives 9.
std::size_t UvTriangleGrid::cellIndex(float x, int axis) const {
    if (n_ == 0) return 0;
    const float lo = axis == 0 ? uMin_ : vMin_;
    const float hi = axis == 0 ? uMax_ : vMax_;
    const float s = hi - lo > 0.0f ? (x - lo) / (hi - lo) : 0.0f;
    // Clamped before scaling, so a value far outside (or NaN) never becomes
    // an out-of-range integer.
    const double t = s > 0.0f ? std::min(static_cast<double>(s), 1.0) : 0.0;
    return std::min(n_ - 1, static_cast<std::size_t>(static_cast<double>(n_) * t));
}

StrandRoot UvTriangleGrid::find(float a, float b) const {
    // The comparisons are written as negations so that a NaN coordinate fails them and finds
    // nothing.
    if (cells_.empty() || !(a >= uMin_ && a <= uMax_) || !(b >= vMin_ && b <= vMax_)) return StrandRoot{};
    const std::vector<int32_t>& cell = cells_[cellIndex(a, 0) + cellIndex(b, 1) * n_];
    for (int32_t i : cell) {
        const Vec2f* uv = &mesh_->cornerUvs[3 * static_cast<std::size_t>(i)];
        const double u0 = uv[0].x, v0 = uv[0].y;
        const double du1 = uv[1].x - u0, dv1 = uv[1].y - v0;
        const double du2 = uv[2].x - u0, dv2 = uv[2].y - v0;
        const double d = dv2 * du1 - du2 * dv1;
        // A triangle with no area in UV space has no barycentric solution and is passed over; the
        // negated test skips a NaN too.
        if (!(std::fabs(d) > 1e-14)) continue;
        const double w2 = ((b - v0) * du1 - (a - u0) * dv1) / d;
        const double w1 = ((a - u0) * dv2 - (b - v0) * du2) / d;
        // The small tolerance lets a point on an edge shared by two triangles be found despite
        // rounding. The weights are then clamped, v against 1 - u, so the stored root doesn't lie
        // outside its triangle.
        if (w1 >= -1e-5 && w2 >= -1e-5 && w1 + w2 <= 1.00001) {
            const float u = static_cast<float>(std::clamp(w1, 0.0, 1.0));
            const float v = std::clamp(static_cast<float>(w2), 0.0f, 1.0f - u);
            return StrandRoot{i, u, v};
        }
    }
    return StrandRoot{};
}

Vec3f RootBinding::transform(const Vec3f& p) const {
    const Vec3f d = p - from;
    return Vec3f((turn[0] * d.x + turn[1] * d.y) + turn[2] * d.z, (turn[3] * d.x + turn[4] * d.y) + turn[5] * d.z,
                 (turn[6] * d.x + turn[7] * d.y) + turn[8] * d.z) +
           to;
}

// Builds the frame from the normal and the direction in which U grows across the face.
UvSurfaceFrame uvSurfaceFrame(const ScalpMesh& mesh, const StrandRoot& root) {
    UvSurfaceFrame frame;
    frame.normal = mesh.normalAt(root);
    const Vec3f& n = frame.normal;
    Vec3f t(0.0f, 0.0f, 0.0f);
    const std::size_t base = 3 * static_cast<std::size_t>(root.face);
    if (base + 2 < mesh.cornerUvs.size()) {
        const ScalpMesh::Triangle& tri = mesh.triangles[static_cast<std::size_t>(root.face)];
        const Vec2f& s0 = mesh.cornerUvs[base];
        const Vec2f& s1 = mesh.cornerUvs[base + 1];
        const Vec2f& s2 = mesh.cornerUvs[base + 2];
        const double d =
            static_cast<double>(s1.x - s0.x) * (s2.y - s0.y) - static_cast<double>(s2.x - s0.x) * (s1.y - s0.y);
        if (std::fabs(d) > 1e-12) {
            const Vec3f e1 = mesh.points[tri[1]] - mesh.points[tri[0]];
            const Vec3f e2 = mesh.points[tri[2]] - mesh.points[tri[0]];
            // Solves the two edge equations for the change of position per unit of U with V held.
            // For UVs (0,0), (1,0), (0,1) it is just e1.
            t = (e1 * (s2.y - s0.y) - e2 * (s1.y - s0.y)) / static_cast<float>(d);
        }
    }
    // Only the part of t lying in the surface is kept. When nothing is left, as with missing or
    // degenerate UVs, any perpendicular stands in, so the frame is still usable but its direction
    // around the normal no longer follows the UVs.
    t = t - n * dot(n, t);
    const float length = t.length();
    frame.tangent = length > 1e-9f ? t / length : anyPerpendicular(n);
    // Taken from the cross product and not from V, so mirrored UVs don't flip the frame's
    // handedness and the turn between two frames doesn't become a reflection.
    frame.bitangent = cross(frame.tangent, n);
    return frame;
}

// p0 is the curve's first point, the pivot of the motion; p1 is its second, or p0 again for a
// curve of one point.
RootBinding RootBinder::bind(const StrandRoot& root, const Vec3f& p0, const Vec3f& p1) const {
    RootBinding binding;
    binding.from = p0;
    const bool onFile = fileScalp && fileScalp->contains(root);
    if (uvMode) {
        // UV mode has no fallback: a root that isn't on the file's scalp, or whose UV no triangle
        // covers, is unbound.
        if (!onFile || !grid) return unbound(p0);
        const Vec2f uv = fileScalp->uvAt(root);
        const StrandRoot hit = grid->find(uv.x, uv.y);
        if (hit.face < 0) return unbound(p0);
        const UvSurfaceFrame f1 = uvSurfaceFrame(*fileScalp, root);
        const UvSurfaceFrame f2 = uvSurfaceFrame(*scalp, hit);
        const float t1[3] = {f1.tangent.x, f1.tangent.y, f1.tangent.z};
        const float n1[3] = {f1.normal.x, f1.normal.y, f1.normal.z};
        const float b1[3] = {f1.bitangent.x, f1.bitangent.y, f1.bitangent.z};
        const float t2[3] = {f2.tangent.x, f2.tangent.y, f2.tangent.z};
        const float n2[3] = {f2.normal.x, f2.normal.y, f2.normal.z};
        const float b2[3] = {f2.bitangent.x, f2.bitangent.y, f2.bitangent.z};
        // A sum of outer products that takes the first frame's tangent, normal and bitangent onto
        // the second's.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) binding.turn[3 * i + j] = (t2[i] * t1[j] + n2[i] * n1[j]) + b2[i] * b1[j];
        // The stored face is offset by the piece's place, while the lookups below need the piece's
        // own index: face 5 with an offset of 1000 is stored as 1005 but read at 5.
        binding.root = StrandRoot{hit.face + scalp->pieceTriangleOffset, hit.u, hit.v};
        const ScalpMesh::Triangle& tri = scalp->triangles[static_cast<std::size_t>(hit.face)];
        const float w = 1.0f - hit.u - hit.v;
        binding.to = (scalp->points[tri[0]] * w + scalp->points[tri[1]] * hit.u) + scalp->points[tri[2]] * hit.v;
        return binding;
    }
    const SurfacePoint hit = scalp->closestPoint(p0);
    if (hit.root.face < 0) return unbound(p0);
    // Without a root on the file's scalp, the curve's first segment stands in for the normal. If
    // that has no length, a is set to b and the curve is moved without being turned.
    const Vec3f d = onFile ? fileScalp->normalAt(root) : p1 - p0;
    const Vec3f b = hit.normal.normalized();
    const float length = d.length();
    const Vec3f a = length > 1e-9f ? d / length : b;
    binding.turn = turnOnto(a, b);
    binding.root = StrandRoot{hit.root.face + scalp->pieceTriangleOffset, hit.root.u, hit.root.v};
    binding.to = hit.position;
    return binding;
}

// Clears the roots on a copy and leaves the points alone; a null or empty set is handed back as it
// came.
std::shared_ptr<const StrandSet> unrootedStrands(const std::shared_ptr<const StrandSet>& strands) {
    if (!strands || strands->strandCount() == 0) return strands;
    auto out = std::make_shared<StrandSet>(*strands);
    std::vector<StrandRoot>& roots = out->mutableRoots();
    std::fill(roots.begin(), roots.end(), StrandRoot{});
    return out;
}

std::shared_ptr<const GuideSet> unrootedGuides(const std::shared_ptr<const GuideSet>& guides) {
    if (!guides) return nullptr;
    auto out = std::make_shared<GuideSet>(*guides);
    for (Guide& guide : out->guides) guide.root = StrandRoot{};
    return out;
}

std::shared_ptr<const StrandSet> rebindStrands(const std::shared_ptr<const StrandSet>& strands,
                                               const RootBinder& binder) {
    if (!strands || strands->strandCount() == 0) return strands;
    const StrandSet& in = *strands;
    const std::size_t count = in.strandCount();
    // One slot per strand, so parallel tasks never write to the same binding.
    std::vector<RootBinding> bindings(count);
    const auto bindOne = [&](std::size_t i) {
        const std::size_t points = in.strandPointCount(i);
        if (points == 0) {
            bindings[i].bound = false;
            return;
        }
        const Vec3f* p = in.strandPoints(i);
        bindings[i] = binder.bind(in.roots()[i], p[0], points > 1 ? p[1] : p[0]);
    };
    parallelRange(0, count, bindOne, kBlock);

    std::vector<std::size_t> kept;
    kept.reserve(count);
    // Maps each output strand to its input strand. If strand 1 of 3 is unbound, kept is {0, 2} and
    // output strand 1 must use bindings[2].
    for (std::size_t i = 0; i < count; ++i)
        if (bindings[i].bound) kept.push_back(i);
    auto out = std::make_shared<StrandSet>(kept.size() == count ? in : in.subset(kept));
    // Owned before the parallel pass, so no task copies an array.
    StrandRoot* roots = out->mutableRoots().data();
    Vec3f* positions = out->mutablePositions().data();
    const std::vector<uint64_t>& offsets = out->offsets();
    const auto moveOne = [&](std::size_t j) {
        const RootBinding& binding = bindings[kept[j]];
        roots[j] = binding.root;
        for (uint64_t k = offsets[j]; k < offsets[j + 1]; ++k) positions[k] = binding.transform(positions[k]);
    };
    parallelRange(0, kept.size(), moveOne, kBlock);
    return out;
}

// Guides are handled one after another in their input order, and those without points are dropped.
// The result is null when no guide is bound, so callers must test for it, whereas rebindStrands
// returns a set with no strands in that case.
std::shared_ptr<const GuideSet> rebindGuides(const std::shared_ptr<const GuideSet>& guides, const RootBinder& binder) {
    if (!guides) return nullptr;
    auto out = std::make_shared<GuideSet>();
    // At most every guide is bound: made to that size, the array never holds
    // its old and new blocks at once, and the node's ask of a whole set holds.
    out->guides.reserve(guides->guides.size());
    for (const Guide& guide : guides->guides) {
        if (guide.points.empty()) continue;
        const Vec3f& p0 = guide.points[0];
        const RootBinding binding = binder.bind(guide.root, p0, guide.points.size() > 1 ? guide.points[1] : p0);
        if (!binding.bound) continue;
        std::vector<Vec3f> moved;
        moved.reserve(guide.points.size());
        for (const Vec3f& p : guide.points) moved.push_back(binding.transform(p));
        Guide& added = out->addGuide(guide.id, std::move(moved));
        added.root = binding.root;
        added.attributes = guide.attributes;
        added.pointAttributes = guide.pointAttributes;
    }
    if (out->guides.empty()) return nullptr;
    return out;
}

}  // namespace quorvane::reference
