/*
 * Chooses which strands become clump centres, keeping accepted roots at least about 0.7 of a
 * spacing apart. planCenters measures the roots, settles the spacing, draws samples on the scalp
 * or from the strands, sorts them by hash key and accepts them in turn through a CenterGrid.
 * placeCenters then shifts each centre by its stored offset times the randomness and finds the
 * nearest eligible strand, so one plan serves many randomness values. Draws hash the seed with
 * strand ids or face numbers, and parallel passes write to their own slots, so the thread count
 * does not change the result.
 */
#include <quorvane/ops/center_plan.h>

#include <quorvane/ops/clump_family.h>
#include <quorvane/expr/expression.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/growth/point_grid.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/scalp/subdivision.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

constexpr std::size_t kRootBlock = 4096;
// Marks a surface sample that found no usable strand. Such samples stay in the list, since their
// slots are counted out beforehand, and the acceptance loop skips them.
constexpr uint32_t kNoCandidate = 0xFFFFFFFFu;

bool finitePoint(const Vec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The partial result of one root task. Blocks are merged in index order, so the candidates stay in
// ascending strand order. lo and hi hold bounds once hasBounds is set.
struct RootBlock {
    uint64_t rooted = 0;
    uint64_t considered = 0;
    std::vector<std::size_t> candidates;
    Vec3f lo, hi;
    bool hasBounds = false;
};

// candidate is a position in planCenters' candidates and P, not a strand index. Ties on the key
// fall back to it, so the unstable std::sort still gives one definite order.
struct CenterSample {
    uint64_t key;
    uint32_t candidate;
    bool operator<(const CenterSample& o) const { return key != o.key ? key < o.key : candidate < o.candidate; }
};

// A strand may be a centre: always without a test, else when its weight
// beats its draw.
struct WeightTest {
    const StrandSet& strands;
    const ScalarField& weight;
    uint64_t seed;
    bool needed;
    // The draw depends on the strand's id and the seed alone, so repeated calls for one strand
    // agree: a chosen centre also passes when the eligible list is built. A NaN weight fails the
    // comparison.
    bool passes(std::size_t strand) const {
        if (!needed) return true;
        return weight.at(strands, strand) > unitFromHash(hashCombine(strands.ids()[strand], seed ^ 0xc3e7));
    }
};

// The bounds' area estimate: the largest extent times the second (at least
// a tenth of the largest), at least 1e-12.
float boundsArea(const Vec3f& lo, const Vec3f& hi) {
    float e[3] = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    std::sort(e, e + 3);
    const float k = e[2];
    const float l = e[1];
    // Extents of 10, 4 and 2 give 40; extents of 10, 0 and 0 give 10 * 1 = 10, so roots on a line
    // still have an area.
    return std::max(k * std::max(l, 0.1f * k), 1e-12f);
}

}  // namespace

// The cell edge must not be smaller than the distance passed to anyWithin, which looks one cell to
// each side. The floor keeps a tiny spacing from giving a zero edge.
CenterGrid::CenterGrid(float spacing) : cell_(std::max(0.7f * spacing, 1e-6f)) {}

void CenterGrid::insert(const Vec3f& position, uint32_t candidate) {
    cells_[gridCellKey(cell_, position, 0, 0, 0)].push_back(Entry{position, candidate});
}

// Searches the 27 cells around the position, which is complete for distances up to the cell edge.
// The test is strict: an entry exactly at the distance does not count.
bool CenterGrid::anyWithin(const Vec3f& position, float distance) const {
    for (int64_t a = -1; a <= 1; ++a)
        for (int64_t b = -1; b <= 1; ++b)
            for (int64_t c = -1; c <= 1; ++c) {
                const auto it = cells_.find(gridCellKey(cell_, position, a, b, c));
                if (it == cells_.end()) continue;
                for (const Entry& e : it->second)
                    if ((e.position - position).length() < distance) return true;
            }
    return false;
}

// A finite positive size takes precedence over count. The plan comes back empty without strands,
// without either a count or a usable size, without candidates, or when no positive finite spacing
// results.
CenterPlan planCenters(const StrandSet& strands, const std::shared_ptr<const ScalpMesh>& scalp, uint64_t count,
                       float size, const ScalarField& weight, uint64_t seed, double groomScale) {
    CenterPlan plan;
    const std::size_t n = strands.strandCount();
    const bool bySize = std::isfinite(size) && size > 0.0f;
    if (n == 0 || (count == 0 && !bySize)) return plan;

    const SubdividedScalp sub = scalp ? SubdividedScalp(scalp) : SubdividedScalp();
    // Areas and samples use the cage when the subdivision has one. Strand roots carry face numbers
    // of the given scalp, so the range check in the root pass uses that mesh's face count instead.
    const ScalpMesh* mesh = scalp ? (sub.cage ? sub.cage.get() : scalp.get()) : nullptr;

    // Root pass, a block of strands per task.
    std::vector<Vec3f> rootOf(n);
    const std::vector<float>* marks = previewChannel(strands);
    const std::size_t blockCount = (n + kRootBlock - 1) / kRootBlock;
    std::vector<RootBlock> blocks(blockCount);
    const std::size_t faceCount = scalp ? scalp->triangles.size() : 0;
    auto rootPass = [&](std::size_t blockIndex) {
        RootBlock& block = blocks[blockIndex];
        const std::size_t end = std::min(n, (blockIndex + 1) * kRootBlock);
        for (std::size_t i = blockIndex * kRootBlock; i < end; ++i) {
            const std::size_t points = strands.strandPointCount(i);
            const Vec3f first = points > 0 ? strands.strandPoints(i)[0] : Vec3f(0.0f, 0.0f, 0.0f);
            const StrandRoot& root = strands.roots()[i];
            rootOf[i] = scalp ? sub.cageRestPositionOr(root, first) : first;
            // Written as a negated comparison so that a NaN mark also leaves the strand out.
            // Strands beyond the end of the marks count as shown.
            if (marks && i < marks->size() && !((*marks)[i] >= 0.5f)) continue;
            // Counted before the point tests, so a strand without points or with a non-finite root
            // still influences the choice between surface sampling and thinning.
            ++block.considered;
            if (scalp && root.face >= 0 && static_cast<std::size_t>(root.face) < faceCount) ++block.rooted;
            // A root that is no finite point would reach grid cells and
            // bounds as undefined casts: it takes no part.
            if (points == 0 || !finitePoint(rootOf[i])) continue;
            // A single-point strand cannot become a centre, yet its root still widens the bounds
            // below.
            if (points >= 2) block.candidates.push_back(i);
            const Vec3f& p = rootOf[i];
            if (!block.hasBounds) {
                block.lo = block.hi = p;
                block.hasBounds = true;
            } else {
                block.lo = Vec3f(std::min(block.lo.x, p.x), std::min(block.lo.y, p.y), std::min(block.lo.z, p.z));
                block.hi = Vec3f(std::max(block.hi.x, p.x), std::max(block.hi.y, p.y), std::max(block.hi.z, p.z));
            }
        }
    };
    if (blockCount > 1)
        parallelRange(0, blockCount, rootPass, 1);
    else
        rootPass(0);

    std::vector<std::size_t> candidates;
    uint64_t rooted = 0, considered = 0;
    Vec3f lo, hi;
    bool hasBounds = false;
    for (const RootBlock& block : blocks) {
        candidates.insert(candidates.end(), block.candidates.begin(), block.candidates.end());
        rooted += block.rooted;
        considered += block.considered;
        if (!block.hasBounds) continue;
        if (!hasBounds) {
            lo = block.lo;
            hi = block.hi;
            hasBounds = true;
        } else {
            lo = Vec3f(std::min(lo.x, block.lo.x), std::min(lo.y, block.lo.y), std::min(lo.z, block.lo.z));
            hi = Vec3f(std::max(hi.x, block.hi.x), std::max(hi.y, block.hi.y), std::max(hi.z, block.hi.z));
        }
    }
    if (candidates.empty()) return plan;

    const float meshArea = mesh ? mesh->restTotalArea() : 0.0f;
    // One shown strand without a valid face turns the whole plan to thinning, because rooted then
    // falls short of considered.
    const bool surface = mesh && !scalp->triangles.empty() && !mesh->triangles.empty() && rooted == considered &&
                         std::isfinite(meshArea) && meshArea > 0.0f;
    float spacing = size;
    if (!bySize) {
        const float area = surface ? meshArea : boundsArea(lo, hi);
        // Each centre gets an equal square share of the area: 16 units for 50 centres give
        // sqrt(0.32), about 0.566, before snapping. A spacing given as size is not snapped.
        spacing = snapToLogGridScaled(std::sqrt(area / static_cast<float>(count)), groomScale);
    }
    if (!(std::isfinite(spacing) && spacing > 0.0f)) return plan;
    plan.spacing = spacing;
    const std::size_t m = candidates.size();
    std::vector<Vec3f> P(m);
    for (std::size_t k = 0; k < m; ++k) P[k] = rootOf[candidates[k]];
    const float r2 = spacing * spacing;
    // Slightly below the grid's cell edge of 0.7 * spacing, so the neighbouring cells cover the
    // whole search distance.
    const float dmin = 0.7f * spacing * 0.9999f;
    const WeightTest test{strands, weight, seed, weight.isMapped() || weight.upperBound() < 1.0f};

    std::vector<CenterSample> samples;
    std::shared_ptr<const PointIndex> candidateIndex;
    if (surface) {
        const float area = meshArea;
        // Samples per unit of area. A spacing of 0.5 gives 4.98 / 0.25 = 19.92, or about 319
        // samples on an area of 16; the first term holds the expected total to two million.
        const float density = std::min(2000000.0f / area, 4.98f / r2);
        const uint64_t seedState = hash64(seed ^ 0xa07c1);
        const std::size_t faces = mesh->triangles.size();
        std::vector<uint64_t> firstSlot(faces + 1, 0);
        for (std::size_t f = 0; f < faces; ++f) {
            const float v = mesh->restTriangleArea(f) * density;
            uint64_t nf = 0;
            if (v > 0.0f) {
                nf = static_cast<uint64_t>(std::min(v, 10000000.0f));
                // The fraction is settled by a draw: v = 2.3 gives two samples, and a third when
                // the draw is below 0.3. Small faces thus get their fair share on average instead
                // of rounding to nothing.
                if (v - static_cast<float>(nf) > unitFromHash(hash64(hashCombine(seedState, f)))) ++nf;
            }
            // Running totals give each face its own slot range, so faces can be sampled in
            // parallel without locks. Counts 2, 0, 3 become 0, 2, 2, 5, and the last face writes
            // slots 2 to 4.
            firstSlot[f + 1] = firstSlot[f] + nf;
        }
        candidateIndex = std::make_shared<const PointIndex>(P);
        samples.resize(firstSlot[faces]);
        auto sampleFace = [&](std::size_t f) {
            const uint64_t faceState = hashCombine(seedState, f);
            const ScalpMesh::Triangle& t = mesh->triangles[f];
            const Vec3f& p0 = mesh->points[t[0]];
            const Vec3f& p1 = mesh->points[t[1]];
            const Vec3f& p2 = mesh->points[t[2]];
            for (uint64_t k = 0; k < firstSlot[f + 1] - firstSlot[f]; ++k) {
                const uint64_t base = hash64(hashCombine(faceState, k));
                const float u1 = unitFromHash(hash64(base + kHashGoldenIncrement));
                const float u2 = unitFromHash(hash64(base + 2 * kHashGoldenIncrement));
                // The square root spreads points evenly over the triangle instead of crowding them
                // at p0. With u1 = 0.25 and u2 = 0.5 the weights are w1 = 0.25, w2 = 0.25 and w0 =
                // 0.5.
                const float w1 = (1.0f - u2) * std::sqrt(u1);
                const float w2 = u2 * std::sqrt(u1);
                const float w0 = 1.0f - w1 - w2;
                const Vec3f current = p0 * w0 + p1 * w1 + p2 * w2;
                const Vec3f at = mesh->restPositionOr(StrandRoot{static_cast<int32_t>(f), w1, w2}, current);
                float d = 0.0f;
                const std::size_t near = candidateIndex->nearestOne(at, &d);
                uint32_t candidate = kNoCandidate;
                // d is a squared distance, hence r2. A sample farther than one spacing from its
                // nearest candidate is dropped, and one whose nearest strand fails the weight test
                // does not try the next nearest.
                if (near != SIZE_MAX && d <= r2 && test.passes(candidates[near]))
                    candidate = static_cast<uint32_t>(near);
                // The key comes from the face and sample number, so the acceptance order here does
                // not depend on strand ids.
                samples[firstSlot[f] + k] = CenterSample{base, candidate};
            }
        };
        if (faces > 64)
            parallelRange(0, faces, sampleFace, 64);
        else
            for (std::size_t f = 0; f < faces; ++f) sampleFace(f);
    } else {
        const PointGrid grid(P, spacing);
        // Bytes rather than vector<bool>, whose packed bits would make parallel writes to
        // neighbouring entries race.
        std::vector<uint8_t> kept(m, 0);
        auto thin = [&](std::size_t k) {
            const uint64_t id = strands.ids()[candidates[k]];
            // Drawn from the id and seed, not the index, so reordering the strands does not change
            // a strand's draw.
            const float draw = unitFromHash(hash64(hashCombine(id ^ 0xda27f, seed)));
            kept[k] = grid.countWithin(P[k], r2, draw, 15.645132f) && test.passes(candidates[k]);
        };
        if (m > 256)
            parallelRange(0, m, thin, 256);
        else
            for (std::size_t k = 0; k < m; ++k) thin(k);
        for (std::size_t k = 0; k < m; ++k)
            if (kept[k])
                samples.push_back(CenterSample{hash64(hashCombine(strands.ids()[candidates[k]], seed ^ 0xa07c1)),
                                               static_cast<uint32_t>(k)});
    }
    std::sort(samples.begin(), samples.end());

    // Dart throwing, on one thread, in sample order.
    CenterGrid accepted(spacing);
    std::vector<uint8_t> taken(m, 0);
    // Each acceptance depends on the ones before it, so this loop must stay serial and follow the
    // sort. Several surface samples can name one strand; taken skips the repeats without a grid
    // search.
    for (const CenterSample& sample : samples) {
        if (sample.candidate == kNoCandidate || taken[sample.candidate]) continue;
        const Vec3f& p = P[sample.candidate];
        if (accepted.anyWithin(p, dmin)) continue;
        accepted.insert(p, sample.candidate);
        taken[sample.candidate] = 1;
        const std::size_t strand = candidates[sample.candidate];
        plan.centerStrands.push_back(strand);
        plan.centerIds.push_back(strands.ids()[strand]);
        plan.centerRoots.push_back(p);
    }

    const std::size_t centers = plan.centerStrands.size();
    plan.centerOffsets.resize(centers);
    // Draws an offset of at most one spacing: within the face's plane for surface plans, else in a
    // ball. It is keyed on the centre's id, so it does not depend on the acceptance order.
    auto spot = [&](std::size_t c) {
        const uint64_t s0 = hashCombine(plan.centerIds[c], seed ^ 0x5a7d0f);
        const float r1 = unitFromHash(hashCombine(s0, 1));
        const float r2u = unitFromHash(hashCombine(s0, 2));
        const float r3 = unitFromHash(hashCombine(s0, 3));
        const float theta = 6.2831853f * r1;
        if (surface) {
            StrandRoot root = strands.roots()[plan.centerStrands[c]];
            // The mesh may be the cage, so the root has to be converted before its face number can
            // index mesh->triangles.
            if (sub.plan) root = sub.plan->cageRoot(root);
            if (mesh->contains(root)) {
                const ScalpMesh::Triangle& t = mesh->triangles[static_cast<std::size_t>(root.face)];
                const std::vector<Vec3f>& corners = mesh->hasRest() ? mesh->restPoints : mesh->points;
                const Vec3f e1 = corners[t[1]] - corners[t[0]];
                const Vec3f e2 = corners[t[2]] - corners[t[0]];
                const Vec3f across = cross(e1, e2);
                // A degenerate triangle has no normal or tangent to build the plane from, so its
                // centre falls through to the ball below.
                if (across.length() > 0.0f && e1.length() > 0.0f) {
                    const Vec3f normal = across.normalized();
                    const Vec3f tangent = e1.normalized();
                    // The square root spreads offsets evenly over the disc: r2u = 0.25 lands at
                    // half the spacing.
                    plan.centerOffsets[c] = (std::cos(theta) * tangent + std::sin(theta) * cross(normal, tangent)) *
                                            (spacing * std::sqrt(r2u));
                    return;
                }
            }
        }
        const float v = 2.0f * r3 - 1.0f;
        const float a = std::sqrt(std::max(0.0f, 1.0f - v * v));
        // The cube root does the same for a ball's volume: r2u = 0.125 gives half the spacing. v
        // is the height on the unit sphere.
        const float rho = std::cbrt(r2u) * spacing;
        plan.centerOffsets[c] = Vec3f(std::cos(theta) * a * rho, std::sin(theta) * a * rho, v * rho);
    };
    if (centers > 256)
        parallelRange(0, centers, spot, 256);
    else
        for (std::size_t c = 0; c < centers; ++c) spot(c);

    // eligibleStrands and eligibleIndex must share one numbering, as placeCenters uses an index
    // hit to look up the strand. Without a weight test all candidates qualify, so a surface plan
    // reuses the index it already has; a thinned plan has none yet.
    if (test.needed || !surface) {
        std::vector<Vec3f> eligibleRoots;
        for (std::size_t k = 0; k < m; ++k)
            if (test.passes(candidates[k])) {
                plan.eligibleStrands.push_back(candidates[k]);
                eligibleRoots.push_back(P[k]);
            }
        plan.eligibleIndex = std::make_shared<const PointIndex>(std::move(eligibleRoots));
    } else {
        plan.eligibleStrands = candidates;
        plan.eligibleIndex = candidateIndex;
    }
    plan.scalpSampled = surface && !test.needed;
    return plan;
}

// Returns one axis strand per centre, in plan order, and fills positions when given. Two centres
// may come back with the same strand.
std::vector<std::size_t> placeCenters(const CenterPlan& plan, float randomness, std::vector<Vec3f>* positions) {
    // Clamps to 0 to 2. NaN fails both comparisons and becomes 0.
    const float r = randomness > 2.0f ? 2.0f : (randomness > 0.0f ? randomness : 0.0f);
    const std::size_t centers = plan.centerStrands.size();
    std::vector<std::size_t> axes(centers);
    if (positions) positions->resize(centers);
    // At zero randomness the search is skipped, so each centre keeps its own strand even where
    // another strand shares its root.
    const bool search = r != 0.0f && plan.eligibleIndex && plan.eligibleIndex->size() > 0;
    auto place = [&](std::size_t c) {
        const Vec3f p = r == 0.0f ? plan.centerRoots[c] : plan.centerRoots[c] + r * plan.centerOffsets[c];
        if (positions) (*positions)[c] = p;
        axes[c] = plan.centerStrands[c];
        if (search) {
            const std::size_t near = plan.eligibleIndex->nearestOne(p, nullptr);
            if (near != SIZE_MAX) axes[c] = plan.eligibleStrands[near];
        }
    };
    if (centers > 64)
        parallelRange(0, centers, place, 64);
    else
        for (std::size_t c = 0; c < centers; ++c) place(c);
    return axes;
}

// Size mode with a constant weight of 1 and a randomness of 0.3. A size of 0.5 keeps the chosen
// roots about 0.35 apart, then shifts each by up to 0.15 before the nearest strand is taken.
std::vector<std::size_t> centerStrandsForSize(const StrandSet& strands, const std::shared_ptr<const ScalpMesh>& scalp,
                                              float size, uint64_t seed) {
    ParamSet params;
    params.set("weight", ParamValue{1.0});
    const ScalarField weight(params, "weight", scalp.get(), nullptr);
    const CenterPlan plan = planCenters(strands, scalp, 0, size, weight, seed, 1.0);
    return placeCenters(plan, 0.3f, nullptr);
}

}  // namespace quorvane
