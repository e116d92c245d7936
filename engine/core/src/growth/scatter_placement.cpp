/*
 * Places strand roots on a scalp mesh, either at random by area and density or on a grid in uv
 * space, and can push random roots apart or blend the two sets. Random and grid placement derive a
 * key for each root from the seed and drop candidates by hashed draws on that key, so a result
 * doesn't depend on threads. A guide filter, tested in rest positions, can limit the roots to the
 * surroundings of guides. The spread roots, the scattered roots and the keys share one numbering,
 * which blending relies on.
 */
#include "growth/scatter_placement.h"
#include "growth/nearest_grid.h"
#include "foundation/strands/touched_arrays.h"

#include <quorvane/foundation/cow_array.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/param.h>
#include <quorvane/growth/point_grid.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/subdivision.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <utility>

namespace quorvane {
namespace {

constexpr std::size_t kGrain = 256;
constexpr uint64_t kG = kHashGoldenIncrement;
constexpr std::size_t kNeighbours = 24;
// Has to stay a multiple of four: moved roots are put back on the surface after each fourth step,
// and moves after the last such step would be lost.
constexpr int kSpreadSteps = 24;
// The neighbour grid, in spacings: the 24 nearest of a root lie about 2.6
// spacings away, so a query first reads the cells within 3.2.
constexpr float kNeighbourCell = 1.5f;
constexpr float kNeighbourReach = 3.2f;
// Up to this many roots the grid leaves to the tree are searched without
// building the whole tree.
constexpr std::size_t kFewAsked = 1024;

std::atomic<uint64_t> gEvenPlacements{0};
std::atomic<uint64_t> gRootBlends{0};
std::atomic<uint64_t> gBorderSerial{0};

// True where the density has to be read at the root itself; otherwise one value serves the whole
// surface.
bool densityMapped(const ScalarField& density) { return density.isMapped() || density.input != nullptr; }

Vec3f pointOn(const ScalpMesh& surface, const StrandRoot& root) { return surface.positionAt(root); }

// Uses the rest pose where there is one, so deforming the surface doesn't change how many
// candidates a triangle gets.
double triangleArea(const ScalpMesh& surface, std::size_t t) {
    return surface.hasRest() ? surface.restTriangleArea(t) : surface.triangleAreas[t];
}

// The open border of a surface: edges used by one triangle only, with
// samples along them in a hash grid for the nearest-edge lookup.
struct BoundaryEdges {
    // The end points a and b, and the unit vector w in the triangle's plane, at right angles to
    // the edge and pointing to the third corner, so inwards.
    struct Edge {
        Vec3f a, b, w;
    };
    std::vector<Edge> edges;
    std::vector<Vec3f> samples;
    // Runs parallel to samples: the entry for a sample is the index of its edge in edges.
    std::vector<uint32_t> sampleEdge;
    std::unique_ptr<PointGrid> grid;

    // Counts the triangles at each undirected edge and keeps the edges with a count of one,
    // measured in the rest pose where there is one. The map is walked in order of the point
    // indices, so the edge numbers that settle ties in nearestEdge are the same on each run.
    BoundaryEdges(const ScalpMesh& surface, float spacing, float cell) {
        struct Use {
            int count = 0;
            std::size_t triangle = 0;
        };
        std::map<std::pair<uint32_t, uint32_t>, Use> uses;
        for (std::size_t t = 0; t < surface.triangles.size(); ++t) {
            const auto& tri = surface.triangles[t];
            for (int k = 0; k < 3; ++k) {
                const uint32_t i = static_cast<uint32_t>(tri[k]);
                const uint32_t j = static_cast<uint32_t>(tri[(k + 1) % 3]);
                // The smaller index goes first, so two triangles that run along an edge in
                // opposite directions count towards one entry.
                Use& use = uses[{std::min(i, j), std::max(i, j)}];
                ++use.count;
                // Holds the last triangle seen, which is the right one for the entries used below,
                // as those have a single triangle.
                use.triangle = t;
            }
        }
        const std::vector<Vec3f>& pts = surface.hasRest() ? surface.restPoints : surface.points;
        for (const auto& entry : uses) {
            if (entry.second.count != 1) continue;
            const auto& tri = surface.triangles[entry.second.triangle];
            uint32_t third = 0;
            for (int k = 0; k < 3; ++k) {
                const uint32_t c = static_cast<uint32_t>(tri[k]);
                if (c != entry.first.first && c != entry.first.second) third = c;
            }
            const Vec3f a = pts[entry.first.first];
            const Vec3f b = pts[entry.first.second];
            const Vec3f ab = b - a;
            const float len2 = dot(ab, ab);
            // An edge without length has no direction, and the divisions by its squared length
            // here and in spreadEvenly would fail.
            if (len2 == 0.0f) continue;
            const Vec3f ap = pts[third] - a;
            const Vec3f perp = ap - ab * (dot(ap, ab) / len2);
            // A third corner on the edge's own line gives no inward direction.
            if (perp.length() == 0.0f) continue;
            const Vec3f w = perp.normalized();
            const float len = std::sqrt(len2);
            // The edge is cut into m equal parts no longer than the spacing, up to 4096 parts.
            // With length 1 and spacing 0.3, m is 3 + 1 = 4, which gives five samples 0.25 apart,
            // both ends included.
            const std::size_t m =
                std::min<std::size_t>(static_cast<std::size_t>(std::floor(len / std::max(spacing, 1e-9f))) + 1, 4096);
            const uint32_t index = static_cast<uint32_t>(edges.size());
            for (std::size_t k = 0; k <= m; ++k) {
                samples.push_back(a + ab * (static_cast<float>(k) / static_cast<float>(m)));
                sampleEdge.push_back(index);
            }
            edges.push_back({a, b, w});
        }
        // A closed surface has no samples and so no grid, and nearestEdge then answers -1.
        if (!samples.empty()) grid = std::make_unique<PointGrid>(samples, cell);
    }

    // Starts at 1, so a thread's fresh memo with serial 0 matches no border. The memo outlives
    // this object, and the serial keeps a later border from reading its list.
    const uint64_t serial = gBorderSerial.fetch_add(1) + 1;

    // Returns the edge whose sample lies closest to p, or -1 where the cells around p hold none.
    // The distance is taken to the samples, not to the edge itself, so it is as fine as their
    // spacing.
    int64_t nearestEdge(const Vec3f& p) const {
        if (!grid) return -1;
        // The samples of the 27 cells around p depend only on p's cell, and
        // roots come in cell order: each thread keeps the last cell's list.
        struct Memo {
            uint64_t serial = 0;
            int64_t cell[3] = {0, 0, 0};
            std::vector<uint32_t> near;
        };
        thread_local Memo memo;
        const float c = grid->cell();
        const int64_t cell[3] = {gridCellCoordinate(p.x, c), gridCellCoordinate(p.y, c), gridCellCoordinate(p.z, c)};
        if (memo.serial != serial || memo.cell[0] != cell[0] || memo.cell[1] != cell[1] || memo.cell[2] != cell[2]) {
            memo.serial = serial;
            std::copy(cell, cell + 3, memo.cell);
            memo.near.clear();
            grid->forEachNear(p, [&](uint32_t s) {
                memo.near.push_back(s);
                return true;
            });
        }
        float best = 0.0f;
        int64_t edge = -1;
        for (uint32_t s : memo.near) {
            const Vec3f d = samples[s] - p;
            const float d2 = dot(d, d);
            const int64_t e = sampleEdge[s];
            // On equal distances the lower edge number wins, so the order in which the grid hands
            // out samples doesn't matter. This happens at corners, where two edges have a sample
            // at the same point.
            if (edge < 0 || d2 < best || (d2 == best && e < edge)) {
                best = d2;
                edge = e;
            }
        }
        return edge;
    }
};

// Rounds to the nearest multiple of step, computed in double: 1.3 with step 0.5 gives 2.6, then 3,
// then 1.5. A step that is zero, negative or NaN leaves x as it is.
float roundToStep(float x, float step) {
    if (!(step > 0.0f)) return x;
    return static_cast<float>(std::round(static_cast<double>(x) / step) * step);
}

}  // namespace

// Hands the arrays back to the pool from which placeRandomRoots takes its work arrays.
ScatterPlaced::~ScatterPlaced() {
    detail::giveWorkVector(keys);
    detail::giveWorkVector(scatteredRoots);
    detail::giveWorkVector(evenRoots);
}

// Sorts the guides into two kinds: shaped tubes with more than one point become footprints in a
// grid, the others become plain root points in an index. The hash covers both kinds and the
// radius; the margin enters it only when there is a footprint, since it has no effect otherwise.
GuideRootFilter::GuideRootFilter(const GuideSet& guides, const SubdividedScalp& scalp, float radius, float margin)
    : radius_(radius), margin_(margin < 0.0f ? 0.0f : margin) {
    std::vector<Vec3f> roots;
    uint64_t footprintHash = 32446;
    // Guide roots are given on the scalp itself, so its normal is the one at the same spot.
    const ScalpMesh* surface = scalp.mesh.get();
    auto visit = [&](const Guide& g) {
        if (g.points.empty()) return;
        // Everything is compared in the rest pose; a guide whose root has no rest position falls
        // back on its first point.
        const Vec3f p = scalp.cageRestPositionOr(g.root, g.points.front());
        if (!(g.hasTube && g.tube.isShaped() && g.points.size() > 1)) {
            roots.push_back(p);
            return;
        }
        const Vec3f n = rootNormalOrZero(surface, g.root);
        std::vector<Vec3f> moved(g.points);
        // The whole curve is shifted so that it starts at the rest position, which puts the
        // footprint in the same space as the positions accepts is given.
        const Vec3f shift = p - g.points.front();
        for (Vec3f& q : moved) q = q + shift;
        TubeSweep sweep = sweepTube(moved.data(), moved.size(), g.frameUp, g.tube, 1.0f);
        sweep.alignRoot(n);
        // A footprint without an outline or flat in either axis holds no root.
        if (g.tube.outline().empty() || !(sweep.rootWidth > 0.0f) || !(sweep.rootHeight > 0.0f)) return;
        // The count of roll values goes in before the values, so lists of different length don't
        // run together with the data that follows.
        uint64_t h = hashCombine(footprintHash, g.tube.roll.size());
        h = g.tube.hash(h);
        for (float v : g.tube.roll) h = hashCombine(h, floatBits(v));
        for (const Vec3f& q : moved)
            h = hashCombine(hashCombine(hashCombine(h, floatBits(q.x)), floatBits(q.y)), floatBits(q.z));
        for (const Vec3f& v : {g.frameUp, n})
            h = hashCombine(hashCombine(hashCombine(h, floatBits(v.x)), floatBits(v.y)), floatBits(v.z));
        footprintHash = h;
        footprints_.push_back(std::move(sweep));
    };
    for (const Guide& g : guides.guides) visit(g);
    if (guides.relatedGuides)
        for (const Guide& g : *guides.relatedGuides) visit(g);
    uint64_t h = hashCombineFloat(hash64(roots.size()), radius_);
    if (!footprints_.empty()) {
        // Cells wide enough that a footprint's 27 cells hold every position
        // within its margin and height limit.
        float cell = 0.0f;
        for (const TubeSweep& f : footprints_) {
            const float e = std::max(f.rootWidth, f.rootHeight);
            // Covers an offset of (margin + 1) * e in the footprint's plane together with the
            // height limit of 4 * e that accepts applies. With margin 0.5 and e = 2 this is
            // sqrt(2.25 + 16) * 2, about 8.54.
            cell = std::max(cell, std::sqrt((margin_ + 1.0f) * (margin_ + 1.0f) + 16.0f) * e);
        }
        centres_.reserve(footprints_.size());
        for (const TubeSweep& f : footprints_) centres_.push_back(f.points.front());
        if (cell > 0.0f && std::isfinite(cell)) grid_ = std::make_unique<PointGrid>(centres_, cell);
        h = hashCombine(h, hashCombineFloat(hashCombine(footprintHash, footprints_.size()), margin_));
    }
    for (const Vec3f& p : roots) h = hashCombineFloat(hashCombineFloat(hashCombineFloat(h, p.x), p.y), p.z);
    hash_ = h;
    // The roots are moved away here, so they have to be hashed before this line.
    if (!roots.empty()) index_ = std::make_unique<PointIndex>(std::move(roots));
}

GuideRootFilter::~GuideRootFilter() = default;

// A position passes if a plain guide root lies within the radius, the radius itself included, or
// if it falls in a footprint widened by the margin. With neither kind of guide nothing passes.
bool GuideRootFilter::accepts(const Vec3f& position) const {
    if (index_) {
        float d2 = 0.0f;
        if (index_->nearestOne(position, &d2) != SIZE_MAX && d2 <= radius_ * radius_) return true;
    }
    if (!grid_) return false;
    bool accepted = false;
    grid_->forEachNear(position, [&](uint32_t k) {
        const TubeSweep& f = footprints_[k];
        const float e = std::max(f.rootWidth, f.rootHeight);
        float h = 0.0f;
        const Vec2f uv = f.rootLocal(position, &h);
        // Returning true goes on to the next footprint: this one is too far below or above the
        // position.
        if (std::fabs(h) > 4.0f * e) return true;
        // Measured in half-widths, as Interpolate's tube blend measures it.
        const float outside = f.profile.outsideDistance(f.rootHeight / f.rootWidth, uv.x, uv.y, margin_ + 1.0f);
        // The walk stops at the first hit, which also keeps a later footprint from setting
        // accepted back to false.
        accepted = outside <= margin_;
        return !accepted;
    });
    return accepted;
}

// Gives the density against which candidates are drawn and then thinned. The field's own bound is
// the start; a mapped field is also sampled on each triangle, as its values may lie above that
// bound. Peaks between the sampled spots can still be missed.
double densityBound(const ScalarField& density, const ScalpMesh& surface) {
    const float b = density.upperBound();
    double rho = b > 0.0f ? static_cast<double>(b) : 0.0;
    if (!densityMapped(density)) return rho;
    float m = 0.0f;
    // The three corners and the centroid of a triangle.
    static const float kSpots[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f / 3.0f, 1.0f / 3.0f}};
    for (std::size_t t = 0; t < surface.triangles.size(); ++t)
        for (const auto& spot : kSpots) {
            const float v = density.atRoot(StrandRoot{static_cast<int32_t>(t), spot[0], spot[1]});
            if (std::isfinite(v) && v > m) m = v;
        }
    // A larger sample is rounded up to the next eighth of a decade: 3 gives 8 * 0.477 = 3.82, then
    // 4, so 10^0.5, about 3.16. Small changes of the map therefore mostly leave the bound, and
    // with it the candidates, unchanged. The 1e-9 keeps a value already on a step, such as 10,
    // from going up one more.
    if (m > rho)
        rho = static_cast<float>(std::pow(10.0, std::ceil(8.0 * std::log10(static_cast<double>(m)) - 1e-9) / 8.0));
    return rho;
}

// Tests whether a root may stand at a spot at all, without the random thinning by density that the
// placing functions do.
bool rootAccepted(const StrandRoot& root, const ScalpMesh& surface, const ScalarField& density,
                  const GuideRootFilter* filter) {
    // Written as a negated comparison so that a NaN density is rejected too.
    if (densityMapped(density) && !(density.atRoot(root) > 0.0f)) return false;
    if (filter && !filter->accepts(surface.restPositionOr(root, surface.positionAt(root)))) return false;
    return true;
}

// Draws candidates per triangle at the density rhoMax and keeps each with probability density /
// rhoMax. A key depends on the seed, the triangle and the number within it, and the spot follows
// from the key. Both branches below build the same keys, so a smaller fraction gives a subset of
// the full placement with the same roots.
std::shared_ptr<const ScatterPlaced> placeRandomRoots(const ScalpMesh& surface, uint64_t seed,
                                                      const ScalarField& density, double rhoMax, bool keepAll,
                                                      double fraction, const GuideRootFilter* filter,
                                                      const ScalpMesh* rest) {
    struct Candidate {
        uint64_t key;
        int32_t triangle;
    };
    if (keepAll) gEvenPlacements.fetch_add(1);
    // The spread needs the complete set of roots, so keepAll overrides the fraction.
    const double f = keepAll ? 1.0 : fraction;
    const uint64_t s = hash64(seed);
    const bool mapped = densityMapped(density) && rhoMax > 0.0;
    const float rhoMaxF = static_cast<float>(rhoMax);
    // The candidates of triangle t: n_t keys hashCombine(l_t, j) in order.
    auto candidatesOf = [&](std::size_t t) -> uint64_t {
        const uint64_t lt = hashCombine(s, t);
        const double m = triangleArea(surface, t) * rhoMax;
        if (!(m > 0.0)) return 0;
        // The whole part is certain and the remainder is the chance of one more: area 0.5 at
        // density 7 gives m = 3.5, so three or four candidates, equally often. The cap keeps a
        // huge or infinite product from overflowing the cast.
        uint64_t n = static_cast<uint64_t>(std::min(m, 5e7));
        if (unitFromHash(hash64(lt)) < static_cast<float>(m - static_cast<double>(n))) ++n;
        return n;
    };
    // A candidate's spot, and whether the density map and the guide filter keep it.
    auto place = [&](uint64_t key, int32_t triangle, StrandRoot& root) {
        const uint64_t h = hash64(key);
        const float r1 = unitFromHash(hash64(h + kG));
        const float r2 = unitFromHash(hash64(h + 2 * kG));
        // The square root spreads the spots evenly over the triangle; without it they would crowd
        // at the first corner. With r1 = 0.25 and r2 = 0.5, q is 0.5 and the root gets the
        // coordinates (0.25, 0.25).
        const float q = std::sqrt(r1);
        root = StrandRoot{triangle, (1.0f - r2) * q, r2 * q};
        // Thins by density with a draw of its own, independent of the spot: density 2 against a
        // bound of 8 keeps a quarter of the candidates. A NaN density drops the candidate.
        if (mapped && !(density.atRoot(root) / rhoMaxF > unitFromHash(hashCombine(key, 54181)))) return false;
        if (filter && !filter->accepts(surface.restPositionOr(root, surface.positionAt(root)))) return false;
        return true;
    };
    auto placed = std::make_shared<ScatterPlaced>();
    if (f >= 1.0) {
        // Every candidate is kept at a full fraction, so a prefix sum over the
        // triangles numbers them in placement order and blocks fill in parallel.
        const std::size_t T = surface.triangles.size();
        // Entry t is the number of triangle t's first candidate, and the last entry is the total.
        // Counts of 3, 0 and 2 give 0, 3, 3, 5.
        std::vector<uint64_t> first(T + 1, 0);
        // Counted and summed block by block on all cores, the blocks' totals
        // summed in order, then added to each block's sums.
        constexpr std::size_t kSumBlock = 8192;
        const std::size_t sumBlocks = (T + kSumBlock - 1) / kSumBlock;
        std::vector<uint64_t> before(sumBlocks + 1, 0);
        parallelRange(
            0, sumBlocks,
            [&](std::size_t b) {
                uint64_t sum = 0;
                for (std::size_t t = b * kSumBlock, e = std::min(T, t + kSumBlock); t < e; ++t)
                    first[t + 1] = sum += candidatesOf(t);
                before[b + 1] = sum;
            },
            1);
        // Turns block totals into offsets: totals of 10, 4 and 7 become 0, 10, 14, 21. The first
        // block's sums are right already, so the next pass starts at block 1.
        for (std::size_t b = 0; b < sumBlocks; ++b) before[b + 1] += before[b];
        parallelRange(
            1, sumBlocks,
            [&](std::size_t b) {
                for (std::size_t t = b * kSumBlock, e = std::min(T, t + kSumBlock); t < e; ++t)
                    first[t + 1] += before[b];
            },
            1);
        const std::size_t C = static_cast<std::size_t>(first[T]);
        constexpr std::size_t kBlock = 4096;
        const std::size_t blocks = (C + kBlock - 1) / kBlock;
        // Every element is written below, so pooled arrays serve as they
        // are; a dropped candidate's root is marked by face -1, as every kept
        // one lies on a triangle.
        std::vector<uint64_t> keys = detail::workVector<uint64_t>(C);
        std::vector<StrandRoot> roots = detail::workVector<StrandRoot>(C);
        std::vector<uint32_t> keptInBlock(blocks, 0);
        parallelRange(
            0, blocks,
            [&](std::size_t b) {
                const std::size_t begin = b * kBlock, end = std::min(C, begin + kBlock);
                // Finds the last triangle that starts at or before the block's first candidate,
                // which steps over empty ones: with 0, 3, 3, 5 candidate 3 belongs to triangle 2,
                // not 1.
                std::size_t t =
                    static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), begin) - first.begin()) - 1;
                uint32_t count = 0;
                for (std::size_t c = begin; c < end; ++c) {
                    while (c >= first[t + 1]) ++t;
                    // Has to stay the same formula as in the branch for smaller fractions, or a
                    // partial placement would no longer be a subset of the full one.
                    const uint64_t key = hashCombine(hashCombine(s, t), c - first[t]);
                    keys[c] = key;
                    if (place(key, static_cast<int32_t>(t), roots[c]))
                        ++count;
                    else
                        roots[c].face = -1;
                }
                keptInBlock[b] = count;
            },
            1);
        std::vector<std::size_t> at(blocks + 1, 0);
        for (std::size_t b = 0; b < blocks; ++b) at[b + 1] = at[b] + keptInBlock[b];
        // If nothing was dropped, the arrays are already in their final form and are moved without
        // a copy.
        if (at[blocks] == C) {
            placed->keys = std::move(keys);
            placed->scatteredRoots = std::move(roots);
        } else {
            // Sized before the blocks run, so each block can write its own range from at[b] on.
            // The candidates' order is kept.
            placed->keys.resize(at[blocks]);
            placed->scatteredRoots.resize(at[blocks]);
            parallelRange(
                0, blocks,
                [&](std::size_t b) {
                    std::size_t w = at[b];
                    for (std::size_t c = b * kBlock, end = std::min(C, c + kBlock); c < end; ++c)
                        if (roots[c].face >= 0) {
                            placed->keys[w] = keys[c];
                            placed->scatteredRoots[w] = roots[c];
                            ++w;
                        }
                },
                1);
        }
    } else {
        struct Candidate {
            uint64_t key;
            int32_t triangle;
        };
        std::vector<Candidate> candidates;
        // An estimate for the reservation alone, with a tenth and 16 to spare. If it is not finite
        // or too large, the vector simply grows as needed.
        const double expected = 1.1 * static_cast<double>(surface.restTotalArea()) * rhoMax * f + 16.0;
        if (std::isfinite(expected) && expected < 6e7) candidates.reserve(static_cast<std::size_t>(expected));
        for (std::size_t t = 0; t < surface.triangles.size(); ++t) {
            const uint64_t lt = hashCombine(s, t);
            const uint64_t n = candidatesOf(t);
            for (uint64_t j = 0; j < n; ++j) {
                const uint64_t key = hashCombine(lt, j);
                // previewWeight makes the same draw from the key, so both agree on which roots lie
                // below a fraction.
                if (!(unitFromHash(hash64(key)) < f)) continue;
                candidates.push_back({key, static_cast<int32_t>(t)});
            }
        }
        std::vector<StrandRoot> roots(candidates.size());
        // Bytes rather than vector<bool>, whose elements share words and can't be written from
        // several threads at once.
        std::vector<uint8_t> kept(candidates.size(), 1);
        parallelRange(
            0, candidates.size(),
            [&](std::size_t i) { kept[i] = place(candidates[i].key, candidates[i].triangle, roots[i]); }, kGrain);
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (kept[i]) {
                placed->keys.push_back(candidates[i].key);
                placed->scatteredRoots.push_back(roots[i]);
            }
    }
    if (keepAll && !placed->scatteredRoots.empty()) {
        // The spacing goes with the inverse square root of the density: at 100 it is about 0.107,
        // and four times the density halves it.
        const float x = 1.0746f / std::sqrt(rhoMaxF);
        // Starts as a copy, and the spreading keeps the numbering, so evenRoots[i],
        // scatteredRoots[i] and keys[i] belong to one strand.
        placed->evenRoots = placed->scatteredRoots;
        spreadEvenly(placed->evenRoots, rest ? *rest : surface, x, density, filter);
        parallelRange(
            0, placed->evenRoots.size(),
            [&](std::size_t i) {
                // The spreading may have run on the rest mesh, so its results are tested again on
                // this surface. A rejected root returns to its scattered spot, which passed when
                // it was placed.
                if (!rootAccepted(placed->evenRoots[i], surface, density, filter))
                    placed->evenRoots[i] = placed->scatteredRoots[i];
            },
            kGrain);
    }
    return placed;
}

// Lays a grid of rows by columns over uv space and looks for the triangle under each cell's point.
// The key comes from the cell's number, so it doesn't depend on the triangles. An unmapped density
// has no influence here: the rows and columns set the count.
std::shared_ptr<const ScatterPlaced> placeGridRoots(const ScalpMesh& surface, const ParamSet& params, int64_t rows,
                                                    int64_t columns, uint64_t seed, double fraction,
                                                    const ScalarField& density, const GuideRootFilter* filter) {
    const std::size_t R = static_cast<std::size_t>(std::max<int64_t>(rows, 1));
    const std::size_t Cn = static_cast<std::size_t>(std::max<int64_t>(columns, 1));
    const std::size_t n = R * Cn;
    const float g = params.getFloat("gridRandom", 0.0);
    const uint64_t s2 = hash64(seed ^ 0x6121d5eedull);
    std::vector<float> tu(n), tv(n);
    parallelRange(
        0, n,
        [&](std::size_t k) {
            const std::size_t row = k / Cn, column = k % Cn;
            // Points start at cell centres: four columns give 0.125, 0.375, 0.625 and 0.875.
            float u = (static_cast<float>(column) + 0.5f) / static_cast<float>(Cn);
            float v = (static_cast<float>(row) + 0.5f) / static_cast<float>(R);
            if (g > 0.0f) {
                const uint64_t a = hashCombine(s2, k);
                // With g = 1 the shift is up to half a cell either way, so the point stays in its
                // own cell.
                v += (unitFromHash(hashCombine(a, 2)) - 0.5f) * g / static_cast<float>(R);
                u += (unitFromHash(hashCombine(a, 1)) - 0.5f) * g / static_cast<float>(Cn);
            }
            tu[k] = u;
            tv[k] = v;
        },
        kGrain);
    std::vector<StrandRoot> cells(n);  // face -1: unclaimed
    const float fR = static_cast<float>(R), fC = static_cast<float>(Cn);
    // The second condition ends the walk at the first triangle without a full set of corner uvs.
    for (std::size_t t = 0; t < surface.triangles.size() && 3 * t + 2 < surface.cornerUvs.size(); ++t) {
        const Vec2f& A = surface.cornerUvs[3 * t];
        const Vec2f& B = surface.cornerUvs[3 * t + 1];
        const Vec2f& C = surface.cornerUvs[3 * t + 2];
        // Twice the signed area in uv space. Triangles that are almost flat there are skipped,
        // since the coordinates below are divided by d. Its sign cancels out in them, so mirrored
        // uvs work as well.
        const float d = (C.y - A.y) * (B.x - A.x) - (C.x - A.x) * (B.y - A.y);
        if (std::fabs(d) <= 1e-14f) continue;
        const float umin = std::min({A.x, B.x, C.x}), umax = std::max({A.x, B.x, C.x});
        const float vmin = std::min({A.y, B.y, C.y}), vmax = std::max({A.y, B.y, C.y});
        // The cells that the triangle's uv box touches, one more on each side for shifted points,
        // clamped to the grid. A box from 0.32 to 0.58 over ten columns gives columns 2 to 6.
        const int64_t c0 = std::max<int64_t>(static_cast<int64_t>(std::floor(umin * fC)) - 1, 0);
        const int64_t c1 =
            std::min<int64_t>(static_cast<int64_t>(std::floor(umax * fC)) + 1, static_cast<int64_t>(Cn) - 1);
        const int64_t r0 = std::max<int64_t>(static_cast<int64_t>(std::floor(vmin * fR)) - 1, 0);
        const int64_t r1 =
            std::min<int64_t>(static_cast<int64_t>(std::floor(vmax * fR)) + 1, static_cast<int64_t>(R) - 1);
        for (int64_t row = r0; row <= r1; ++row)
            for (int64_t column = c0; column <= c1; ++column) {
                const std::size_t k = static_cast<std::size_t>(row) * Cn + static_cast<std::size_t>(column);
                // The triangle with the lowest number keeps the cell, so overlapping uvs or a
                // shared edge don't give two roots.
                if (cells[k].face >= 0) continue;
                const float du = tu[k] - A.x, dv = tv[k] - A.y;
                float b1 = (du * (C.y - A.y) - dv * (C.x - A.x)) / d;
                float b2 = (dv * (B.x - A.x) - du * (B.y - A.y)) / d;
                // The small tolerance keeps a point on a shared edge from being lost to rounding
                // in both triangles. The clamps after it bring the coordinates back inside, with
                // b1 + b2 at most 1.
                if (b1 >= -1e-6f && b2 >= -1e-6f && b1 + b2 <= 1.000001f) {
                    b1 = std::min(std::max(b1, 0.0f), 1.0f);
                    b2 = std::min(std::max(b2, 0.0f), 1.0f - b1);
                    cells[k] = StrandRoot{static_cast<int32_t>(t), b1, b2};
                }
            }
    }
    std::vector<std::size_t> claimed;
    // hashCombine(s2, k) is the key stored below, so this draw too matches the one in
    // previewWeight.
    for (std::size_t k = 0; k < n; ++k)
        if (cells[k].face >= 0 && unitFromHash(hash64(hashCombine(s2, k))) < fraction) claimed.push_back(k);
    const bool mapped = densityMapped(density);
    const double rhoMax = mapped ? densityBound(density, surface) : 0.0;
    const float rhoMaxF = static_cast<float>(rhoMax);
    std::vector<uint8_t> kept(claimed.size(), 1);
    parallelRange(
        0, claimed.size(),
        [&](std::size_t i) {
            const std::size_t k = claimed[i];
            const uint64_t key = hashCombine(s2, k);
            if (mapped && rhoMax > 0.0 &&
                !(density.atRoot(cells[k]) / rhoMaxF > unitFromHash(hashCombine(key, 54181)))) {
                kept[i] = 0;
                return;
            }
            if (filter && !filter->accepts(surface.restPositionOr(cells[k], surface.positionAt(cells[k])))) kept[i] = 0;
        },
        kGrain);
    auto placed = std::make_shared<ScatterPlaced>();
    for (std::size_t i = 0; i < claimed.size(); ++i)
        if (kept[i]) {
            placed->keys.push_back(hashCombine(s2, claimed[i]));
            placed->scatteredRoots.push_back(cells[claimed[i]]);
        }
    return placed;
}

// Moves the roots apart in place by repulsion, in 24 steps. Neighbours and border edges are looked
// up every fourth step, and positions return to the surface after every fourth. In between the
// roots float freely in space. A root's last accepted spot is kept throughout, and that is what is
// written back.
void spreadEvenly(std::vector<StrandRoot>& original, const ScalpMesh& surface, float spacing,
                  const ScalarField& density, const GuideRootFilter* filter) {
    const std::size_t n = original.size();
    if (n < 2) return;
    const bool mapped = densityMapped(density);
    std::vector<Vec3f> current(n), next(n), normals(n);
    parallelRange(
        0, n, [&](std::size_t i) { current[i] = pointOn(surface, original[i]); }, kGrain);
    // The steps run on the roots renumbered by cell, so that a root's
    // neighbours sit close to it in memory; the numbering is undone at the end
    // and every per-root rule below uses the root's own index.
    const float cell = kNeighbourCell * spacing;
    const float reach = kNeighbourReach * spacing;
    std::vector<uint32_t> order;
    {
        const NearestGrid start(current, cell, reach);
        order = start.order();
    }
    // Without a complete order from the grid the roots keep their own numbering, which costs
    // locality but not correctness.
    if (order.size() != n) {
        order.resize(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    }
    std::vector<uint32_t> renumbered(n);
    std::vector<StrandRoot> roots(n);
    std::vector<float> radius(n);
    {
        std::vector<Vec3f> placed(n);
        parallelRange(
            0, n,
            [&](std::size_t i) {
                const uint32_t o = order[i];
                // The inverse of order: order {2, 0, 1} gives renumbered {1, 2, 0}.
                renumbered[o] = static_cast<uint32_t>(i);
                roots[i] = original[o];
                placed[i] = current[o];
                normals[i] = surface.normalAt(roots[i]);
                if (!mapped) {
                    radius[i] = spacing;
                } else {
                    const float rho = density.atRoot(roots[i]);
                    // A quarter of the density doubles the radius. Zero marks a root without
                    // usable density, which neither moves nor pushes others. The radius is read at
                    // the starting spot and stays the same while the root moves.
                    radius[i] = rho > 0.0f ? 1.0746f / std::sqrt(rho) : 0.0f;
                }
            },
            kGrain);
        current.swap(placed);
    }
    const float rMax = *std::max_element(radius.begin(), radius.end());
    // No root can move, so the input is left untouched.
    if (!(rMax > 0.0f)) return;
    // A root moves less than half its radius per step and is pushed by a border closer than its
    // radius. Over the four steps an edge is kept, it therefore needs nothing further off than
    // three radii; the added spacing allows for the gaps between samples.
    const BoundaryEdges border(surface, spacing / 2.0f, 3.0f * rMax + spacing);
    std::vector<uint32_t> neighbours(n * kNeighbours);
    std::vector<int64_t> borderEdge(n, -1);
    std::vector<uint8_t> treeAsked(n);
    for (int s = 0; s < kSpreadSteps; ++s) {
        if (s % 4 == 0) {
            const NearestGrid grid(current, cell, reach);
            parallelRange(
                0, n,
                [&](std::size_t i) {
                    uint32_t found[kNeighbours];
                    std::size_t k = 0;
                    // A false answer means that the grid can't settle this root's list, and the
                    // tree does it below. Spare slots are filled with the root's own index, which
                    // the force loop skips.
                    treeAsked[i] = !grid.nearest(current[i], kNeighbours, found, &k);
                    if (!treeAsked[i])
                        for (std::size_t j = 0; j < kNeighbours; ++j)
                            neighbours[i * kNeighbours + j] = j < k ? found[j] : static_cast<uint32_t>(i);
                    borderEdge[i] = border.nearestEdge(current[i]);
                },
                kGrain);
            // Where equal distances decide, the tree over the roots in their
            // own numbering gives the order: searched without building all of
            // it when only a few roots ask.
            std::vector<uint32_t> asked;
            for (std::size_t i = 0; i < n; ++i)
                if (treeAsked[i]) asked.push_back(static_cast<uint32_t>(i));
            if (!asked.empty()) {
                // Positions go back to the original numbering, because the tree settles equal
                // distances by index and the result must not depend on the cell order.
                std::vector<Vec3f> own = detail::touchedVector<Vec3f>(n);
                parallelRange(
                    0, n, [&](std::size_t i) { own[order[i]] = current[i]; }, kGrain);
                // Translates the tree's answers from the original numbering into the one used by
                // the steps.
                auto put = [&](std::size_t i, const std::size_t* found, std::size_t k) {
                    for (std::size_t j = 0; j < kNeighbours; ++j)
                        neighbours[i * kNeighbours + j] = j < k ? renumbered[found[j]] : static_cast<uint32_t>(i);
                };
                if (asked.size() <= kFewAsked) {
                    std::vector<Vec3f> queries(asked.size());
                    for (std::size_t a = 0; a < asked.size(); ++a) queries[a] = current[asked[a]];
                    std::vector<std::size_t> found(asked.size() * kNeighbours), count(asked.size());
                    std::vector<float> d2(asked.size() * kNeighbours);
                    PointIndex::nearestWithoutTree(own, queries.data(), queries.size(), kNeighbours, found.data(),
                                                   d2.data(), count.data());
                    for (std::size_t a = 0; a < asked.size(); ++a)
                        put(asked[a], found.data() + a * kNeighbours, count[a]);
                } else {
                    const PointIndex index(std::move(own));
                    parallelRange(
                        0, asked.size(),
                        [&](std::size_t a) {
                            std::size_t found[kNeighbours];
                            float d2[kNeighbours];
                            put(asked[a], found, index.nearest(current[asked[a]], kNeighbours, found, d2));
                        },
                        kGrain);
                }
            }
        }
        const bool last = s == kSpreadSteps - 1;
        // Reads current and writes next, so a root sees its neighbours as they were before the
        // step, whatever order the threads run in.
        parallelRange(
            0, n,
            [&](std::size_t i) {
                next[i] = current[i];
                const float ri = radius[i];
                if (!(ri > 0.0f)) return;
                Vec3f force(0.0f, 0.0f, 0.0f);
                for (std::size_t slot = 0; slot < kNeighbours; ++slot) {
                    const uint32_t j = neighbours[i * kNeighbours + slot];
                    if (j == i || !(radius[j] > 0.0f)) continue;
                    const float f = ri + radius[j];
                    const Vec3f d = current[i] - current[j];
                    const float d2 = dot(d, d);
                    if (!(d2 < f * f)) continue;
                    const float l = std::sqrt(d2);
                    Vec3f dir;
                    // Roots at practically the same spot have no direction between them. Each
                    // takes one from a hash of its original index, so the two move apart, and in
                    // the same way on each run.
                    if (l > f * 1e-6f) {
                        dir = d / l;
                    } else {
                        const uint64_t own = order[i];
                        dir = Vec3f(unitFromHash(hash64(own)) - 0.5f, unitFromHash(hash64(n + own)) - 0.5f, 0.0f);
                    }
                    // The push falls from 1 at distance zero to 0 at f. With two radii of 1 and a
                    // distance of 1, f is 2, k is 0.5 and the push is 0.25.
                    const float k = 1.0f - l / f;
                    force = force + dir * (k * k);
                }
                if (borderEdge[i] >= 0) {
                    const BoundaryEdges::Edge& e = border.edges[static_cast<std::size_t>(borderEdge[i])];
                    const Vec3f ab = e.b - e.a;
                    // The nearest point on the edge, clamped to its two ends. The division is
                    // sound because BoundaryEdges drops edges without length.
                    float t = dot(current[i] - e.a, ab) / dot(ab, ab);
                    t = std::min(std::max(t, 0.0f), 1.0f);
                    const float u = (current[i] - (e.a + ab * t)).length();
                    if (u < ri) {
                        const float k = 1.0f - u / ri;
                        // A border pushes inwards like a neighbour does: full strength on the
                        // edge, none from ri on.
                        force = force + e.w * (k * k);
                    }
                }
                const Vec3f& ni = normals[i];
                // The part along the normal is removed, so the root slides along the surface
                // instead of lifting off it.
                const Vec3f tangential = (force - ni * dot(force, ni)) * (0.6f * ri);
                const float h = 0.5f * ri;
                // Shortens the move smoothly to less than h. With ri = 1, h is 0.5: a pull of 0.5
                // becomes about 0.354, and a pull of 5 about 0.498.
                Vec3f p = current[i] + tangential * (h / std::sqrt(dot(tangential, tangential) + h * h));
                if (last) {
                    // The last move snaps to steps of a 1024th of the radius, which removes most
                    // tiny differences in the arithmetic before the final return to the surface.
                    const float step = ri * 0x1p-10f;
                    p = Vec3f(roundToStep(p.x, step), roundToStep(p.y, step), roundToStep(p.z, step));
                }
                next[i] = p;
            },
            kGrain);
        // Three steps in four just take over the new positions. The fourth doesn't swap, because
        // the loop below sets current itself.
        if ((s + 1) % 4 != 0) {
            std::swap(current, next);
            continue;
        }
        parallelRange(
            0, n,
            [&](std::size_t i) {
                if (!(radius[i] > 0.0f)) return;
                float distance = 0.0f;
                // Four steps of less than half a radius stay within two radii of the last spot on
                // the surface, so a search of four radii leaves room. Without a hit the root keeps
                // its last accepted spot.
                const SurfacePoint hit = surface.closestPoint(next[i], 4.0f * radius[i], &distance);
                if (hit.root.face < 0) return;
                if (rootAccepted(hit.root, surface, density, filter)) {
                    roots[i] = hit.root;
                    current[i] = hit.position;
                    normals[i] = hit.normal;
                } else {
                    // The new spot lacks density or guides, so the root goes back to the last one
                    // accepted, whose normal is still in place.
                    current[i] = pointOn(surface, roots[i]);
                }
            },
            kGrain);
    }
    // Undoes the renumbering, so index i means the same strand as it did on entry.
    parallelRange(
        0, n, [&](std::size_t i) { original[order[i]] = roots[i]; }, kGrain);
}

// Mixes two placements strand by strand: t = 0 gives the even roots, t = 1 the random ones. Both
// vectors have to be of the same length and in the same order. In between, the point on the
// straight line is brought back to the surface.
std::vector<StrandRoot> blendRoots(const std::vector<StrandRoot>& even, const std::vector<StrandRoot>& random,
                                   const ScalpMesh& surface, float t) {
    gRootBlends.fetch_add(1);
    // The two ends return the input exactly, without the rounding of a trip through positions.
    if (t == 0.0f) return even;
    if (t == 1.0f) return random;
    std::vector<StrandRoot> out(even.size());
    parallelRange(
        0, even.size(),
        [&](std::size_t i) {
            const Vec3f pe = pointOn(surface, even[i]);
            const Vec3f pr = pointOn(surface, random[i]);
            const Vec3f target = pe + (pr - pe) * t;
            const float d = (pr - pe).length();
            float distance = 0.0f;
            // The search distance grows with the gap between the two roots, and with t once it
            // passes 1 and the target lies beyond the random root. The added 1e-6 keeps it above
            // zero when both roots coincide.
            const SurfacePoint hit = surface.closestPoint(target, d * std::max(1.0f, t) * 2.0f + 1e-6f, &distance);
            // Without a hit the root jumps to whichever input is nearer in t.
            out[i] = hit.root.face >= 0 ? hit.root : (t < 0.5f ? even[i] : random[i]);
        },
        kGrain);
    return out;
}

// Counts the calls of placeRandomRoots with keepAll, whatever they found; rootBlendCount counts
// the calls of blendRoots, including those that return an input unchanged.
uint64_t evenPlacementCount() { return gEvenPlacements.load(); }
uint64_t rootBlendCount() { return gRootBlends.load(); }

// Halves the fraction until 5000 to 10000 roots are left: 30000 / 5000 = 6 has a floored log2 of
// 2, so a quarter, or 7500 roots. Up to 10000 the result is 1. From 320000 on the lower limit of
// 0.03 holds, and the number of roots grows again.
double previewSampleFraction(double expected) {
    if (expected <= 5000.0) return 1.0;
    const double q = std::pow(2.0, -std::floor(std::log2(expected / 5000.0)));
    return std::max(q, static_cast<double>(0.03f));
}

// Sorts a key by one fixed draw u against both thresholds. With t = 0.3 and q = 0.5, u = 0.1 gives
// 1, u = 0.4 gives 2 and u = 0.7 gives -1. The result 0 needs q below t: with t = 0.5 and q =
// 0.25, u = 0.3 gives it.
int previewWeight(uint64_t key, double t, double q) {
    const double u = unitFromHash(hash64(key));
    if (u < t) return u < q ? 1 : 0;
    if (u < q) return 2;
    return -1;
}

}  // namespace quorvane
