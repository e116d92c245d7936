/*
 * Picks the scalp roots that guides start from and handles their left-right symmetry. Roots come
 * either from seeded sampling over the mesh or from a caller's list. They can then be thinned to
 * one side, labelled by what the photo views show at each, and the guides grown from them
 * reflected to the other side. Thinning and reflection both read the SymmetryMap that
 * resolveReferenceSymmetry fills, so that call comes first. The map holds a plain pointer to the
 * scalp, which must outlive it.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/photos/reference_growth.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace quorvane {

namespace {

constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;

// Every step is reversible modulo 2^64, so distinct inputs give distinct outputs. Zero maps to
// itself.
uint64_t mix(uint64_t z) {
    z ^= z >> 30;
    z *= 0xbf58476d1ce4e5b9ull;
    z ^= z >> 27;
    z *= 0x94d049bb133111ebull;
    z ^= z >> 31;
    return z;
}

Vec3f pointOn(const ScalpMesh& scalp, const StrandRoot& root) {
    const ScalpMesh::Triangle& t = scalp.triangles[std::size_t(root.face)];
    const Vec3f& p0 = scalp.points[std::size_t(t[0])];
    const Vec3f& p1 = scalp.points[std::size_t(t[1])];
    const Vec3f& p2 = scalp.points[std::size_t(t[2])];
    return (1.0f - root.u - root.v) * p0 + root.u * p1 + root.v * p2;
}

// Coordinates wrap to 32 bits and different cells may share a key. That only costs extra
// comparisons, because the sampler checks true distances within a bucket.
uint64_t cellKey(int64_t cx, int64_t cy, int64_t cz) {
    return (uint64_t(uint32_t(cx)) * 73856093ull) ^ (uint64_t(uint32_t(cy)) * 19349663ull) ^
           (uint64_t(uint32_t(cz)) * 83492791ull);
}

// Floor keeps cells equally wide across zero: -0.5 with r = 1 lands in cell -1, where truncation
// would give 0. The negated tests also catch NaN, since converting it or a huge float to int64_t
// is undefined.
int64_t cellOf(float value, float r) {
    const float f = std::floor(value / r);
    // Beyond any scalp: every such point shares the edge cell.
    if (!(f > -1e15f)) return int64_t(-1e15);
    if (!(f < 1e15f)) return int64_t(1e15);
    return int64_t(f);
}

}  // namespace

// Matching is exact and case-sensitive. The aliases collapse, so "world" comes back from
// referenceSymmetryName as "x".
ReferenceSymmetry parseReferenceSymmetry(const std::string& text) {
    if (text == "none" || text == "off") return ReferenceSymmetry::None;
    if (text == "x" || text == "worldX" || text == "world") return ReferenceSymmetry::X;
    if (text == "topology") return ReferenceSymmetry::Topology;
    if (text == "auto") return ReferenceSymmetry::Auto;
    throw std::invalid_argument("symmetry is none, x, topology or auto, not '" + text + "'");
}

const char* referenceSymmetryName(ReferenceSymmetry mode) {
    switch (mode) {
        case ReferenceSymmetry::None:
            return "none";
        case ReferenceSymmetry::X:
            return "x";
        case ReferenceSymmetry::Topology:
            return "topology";
        default:
            return "auto";
    }
}

// A mesh of 1000 points needs a partnerCount of at least 900.
bool scalpLooksSymmetric(const ScalpMesh& scalp) {
    if (scalp.points.empty()) return false;
    const std::shared_ptr<const ScalpMirror> mirror = ScalpMirror::of(scalp);
    return mirror && double(mirror->partnerCount()) >= 0.9 * double(scalp.points.size());
}

// Returns the mode actually in force, which can differ from the request: Topology becomes None
// when no usable mirror is found. Callers should go by the result and not by the mode they passed.
ReferenceSymmetry resolveReferenceSymmetry(const ScalpMesh& scalp, ReferenceSymmetry mode, float center,
                                           SymmetryMap& map) {
    map = SymmetryMap();
    map.scalp = &scalp;
    if (mode == ReferenceSymmetry::Auto)
        mode = scalpLooksSymmetric(scalp) ? ReferenceSymmetry::Topology : ReferenceSymmetry::None;
    if (mode == ReferenceSymmetry::X) {
        map.axis = 0;
        map.center = center;
        return mode;
    }
    if (mode == ReferenceSymmetry::Topology) {
        std::shared_ptr<const ScalpMirror> mirror = scalp.points.empty() ? nullptr : ScalpMirror::of(scalp);
        // A mirror that pairs no point mirrors nothing.
        if (mirror && mirror->partnerCount() > 0) {
            map.mirror = std::move(mirror);
            return mode;
        }
    }
    return ReferenceSymmetry::None;
}

// Draws a pool of area-weighted candidates, then accepts them greedily at a shrinking minimum
// distance. The same mesh, count and seed repeat the same roots. Fewer than count may come back,
// and none when the total area is zero, because r then starts at 0.
std::vector<ReferenceRoot> sampleScalpRoots(const ScalpMesh& scalp, int32_t count, uint64_t seed) {
    std::vector<ReferenceRoot> result;
    if (count <= 0 || scalp.triangles.empty()) return result;
    std::vector<double> running(scalp.triangles.size());
    double total = 0.0;
    for (std::size_t t = 0; t < scalp.triangles.size(); ++t) {
        const ScalpMesh::Triangle& tri = scalp.triangles[t];
        const Vec3f& p0 = scalp.points[std::size_t(tri[0])];
        const Vec3f e1 = scalp.points[std::size_t(tri[1])] - p0, e2 = scalp.points[std::size_t(tri[2])] - p0;
        total += double(0.5f * cross(e1, e2).lengthWithoutOverflow());
        // The running sums never decrease, which the binary search below depends on.
        running[t] = total;
    }
    const uint64_t base = mix(seed + kGolden);
    // The top 24 bits fit a float exactly, and dividing by 2^24 gives a value in [0, 1).
    const auto output = [base](uint64_t k) { return float(mix(base + k * kGolden) >> 40) * (1.0f / 16777216.0f); };
    const std::size_t candidates = 8 * std::size_t(count);
    std::vector<ReferenceRoot> pool(candidates);
    for (std::size_t j = 0; j < candidates; ++j) {
        // Each candidate owns three stream positions: 2, 3, 4 for the first, 5, 6, 7 for the
        // second. Changing one offset alone would make candidates share numbers.
        const double pick = double(output(3 * j + 2)) * total;
        // With areas 1 and 3 the sums are 1 and 4, so a pick of 0.9 gives triangle 0 and a pick of
        // 2 gives triangle 1.
        std::size_t t = std::size_t(std::lower_bound(running.begin(), running.end(), pick) - running.begin());
        t = std::min(t, running.size() - 1);
        float u = output(3 * j + 3), v = output(3 * j + 4);
        // Folds the far half of the unit square back into the triangle, keeping the density even
        // and the third weight non-negative: (0.8, 0.6) becomes (0.2, 0.4).
        if (u + v > 1.0f) {
            u = 1.0f - u;
            v = 1.0f - v;
        }
        ReferenceRoot& c = pool[j];
        c.root.face = int32_t(t);
        c.root.u = u;
        c.root.v = v;
        c.position = pointOn(scalp, c.root);
        c.normal = scalp.normalAt(c.root);
    }
    std::vector<uint8_t> accepted(candidates, 0);
    // Starts from the side of a square holding one root's share of the area: area 4 for 100 roots
    // gives 0.2.
    float r = float(std::sqrt(total / double(count)));
    std::unordered_map<uint64_t, std::vector<std::size_t>, IdHash> grid;
    // Roots accepted at a wider spacing stay, and later passes fill the gaps between them. The
    // grid is rebuilt each time because its cell size is r.
    while (result.size() < std::size_t(count) && r > 1e-9f) {
        grid.clear();
        const auto keyOf = [r](const Vec3f& p, int dx, int dy, int dz) {
            return cellKey(cellOf(p.x, r) + dx, cellOf(p.y, r) + dy, cellOf(p.z, r) + dz);
        };
        for (std::size_t i = 0; i < result.size(); ++i) grid[keyOf(result[i].position, 0, 0, 0)].push_back(i);
        const float r2 = r * r;
        for (std::size_t j = 0; j < candidates && result.size() < std::size_t(count); ++j) {
            if (accepted[j]) continue;
            const Vec3f& p = pool[j].position;
            bool near = false;
            // Cells are r wide, so a root closer than r lies at most one cell away on each axis.
            for (int dz = -1; dz <= 1 && !near; ++dz)
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx) {
                        const auto it = grid.find(keyOf(p, dx, dy, dz));
                        if (it == grid.end()) continue;
                        for (std::size_t i : it->second) {
                            const Vec3f d = result[i].position - p;
                            if (dot(d, d) < r2) {
                                near = true;
                                break;
                            }
                        }
                    }
            if (near) continue;
            accepted[j] = 1;
            // The size before the push is the index the new root is about to get.
            grid[keyOf(p, 0, 0, 0)].push_back(result.size());
            result.push_back(pool[j]);
        }
        r *= 0.85f;
    }
    return result;
}

// Roots with a face outside the mesh are dropped, so positions in the result need not match those
// in the input.
std::vector<ReferenceRoot> explicitScalpRoots(const ScalpMesh& scalp, const std::vector<StrandRoot>& roots) {
    std::vector<ReferenceRoot> out;
    for (const StrandRoot& root : roots) {
        if (root.face < 0 || std::size_t(root.face) >= scalp.triangles.size()) continue;
        out.push_back({root, pointOn(scalp, root), scalp.normalAt(root)});
    }
    return out;
}

// Leaves middle parallel to roots. Without active symmetry all roots stay with flag 0; explicit
// roots all stay with flag 1.
void thinToOneSide(const SymmetryMap& map, bool explicitRoots, float spacing, std::vector<ReferenceRoot>& roots,
                   std::vector<uint8_t>& middle) {
    middle.assign(roots.size(), 0);
    if (!map.active()) return;
    if (explicitRoots) {
        middle.assign(roots.size(), 1);
        return;
    }
    std::vector<ReferenceRoot> kept;
    std::vector<uint8_t> flags;
    for (const ReferenceRoot& root : roots) {
        const Vec3f mirror = map.mirrorPoint(root.position);
        const float d = (root.position - mirror).length();
        // With spacing 0.4 and a plane at x = 0, a root at 0.05 is 0.1 from its image and counts
        // as middle. One at -0.3 is 0.6 away and is dropped for its lower x.
        const bool inMiddle = d < 0.5f * spacing;
        if (!inMiddle && !(root.position.x >= mirror.x)) continue;
        kept.push_back(root);
        flags.push_back(inMiddle ? 1 : 0);
    }
    roots = std::move(kept);
    middle = std::move(flags);
}

std::vector<RootStatus> classifyRoots(const ReferenceGrowthContext& context, const std::vector<ReferenceRoot>& roots) {
    std::vector<RootStatus> status(roots.size(), RootStatus::Growable);
    const auto classify = [&](std::size_t i) {
        // The probe is lifted off the skin along the normal, by step plus offset.
        const Vec3f probe = roots[i].position + roots[i].normal * (context.step + context.offset);
        const ViewSample s = sampleViews(context, probe);
        // Tested first, because without a view there is no evidence that the spot is bald.
        if (s.seen == 0)
            status[i] = RootStatus::Unseen;
        else if (s.inHair == 0 || !hairSeenAt(context, probe))
            status[i] = RootStatus::Bald;
    };
    parallelRange(std::size_t(0), roots.size(), classify, 4);
    return status;
}

// Use mirrored only on true: a failed landing leaves it half filled. Just the first point is moved
// onto the scalp; the others keep their plain reflection.
bool mirroredGuide(const ReferenceGrowthContext& context, const ReferenceGuide& guide, int32_t sourceIndex,
                   ReferenceGuide& mirrored) {
    if (guide.points.empty()) return false;
    mirrored = guide;
    for (Vec3f& p : mirrored.points) p = context.symmetry.mirrorPoint(p);
    const SurfacePoint landing = context.scalp->closestPoint(mirrored.points[0]);
    if (landing.root.face < 0) return false;
    mirrored.root = landing.root;
    mirrored.points[0] = landing.position;
    mirrored.mirror_of = sourceIndex;
    return true;
}

}  // namespace quorvane
