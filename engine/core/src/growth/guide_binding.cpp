/*
 * Builds a Binding: for each strand that takes part, rows of guides with weights, stored in chunks
 * of consecutive strands. buildBinding sorts the guides into pools, measures how far each guide
 * reaches, optionally makes fronts over a surface, and then searches the chunks in parallel. When
 * an earlier binding is given and few guides changed, whole chunks are shared with it and single
 * strands copied from it; the radii, fronts and reaches stored with a binding are what makes that
 * possible next time. The order is fixed: reaches come before fronts, both before the comparison
 * with the earlier binding, and that before the candidate cells, which count only the strands
 * still to be searched.
 */
#include <quorvane/growth/guide_binding.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/growth/surface_fronts.h>
#include <quorvane/growth/surface_graph.h>

#include "guide_binding_internal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace quorvane {
namespace {

// The reach query keeps its results on the stack: the guide and 16 neighbours.
constexpr std::size_t kReachNeighbours = 16;

// Process-wide counters: the first grows by one for each buildBinding call, the second by the
// number of strands searched. Strands taken over from an earlier binding are not in the second, so
// the two together show how much an incremental build saved.
std::atomic<uint64_t> gBuildCount{0};
std::atomic<uint64_t> gBuildTotal{0};
std::atomic<bool> gCellsOff{false};

// Squared distance between two axis-aligned boxes, 0 when they touch or overlap. On each axis at
// most one of the two differences is positive: for [0, 1] and [3, 5] they are 0 - 5 and 3 - 1, so
// the gap is 2 and adds 4 to the sum.
float boxGapSq(const Vec3f& amin, const Vec3f& amax, const Vec3f& bmin, const Vec3f& bmax) {
    auto gap = [](float aMin, float aMax, float bMin, float bMax) {
        return std::max({aMin - bMax, 0.0f, bMin - aMax});
    };
    const float x = gap(amin.x, amax.x, bmin.x, bmax.x);
    const float y = gap(amin.y, amax.y, bmin.y, bmax.y);
    const float z = gap(amin.z, amax.z, bmin.z, bmax.z);
    return (x * x + y * y) + z * z;
}

// The point is passed as a box whose corners coincide, so a point inside the box gets 0.
float pointBoxSq(const Vec3f& p, const Box& b) { return boxGapSq(p, p, b.min, b.max); }

uint32_t bitsOf(float f) { return floatBits(f); }

}  // namespace

// Reads neighbors rather than nearestCount, so it can be called for a pool with fewer guides than
// the whole set. With 3 neighbours and 100 guides it gives 4 * 3 + 2 = 14; with 1 neighbour and
// parts on, 6 is raised to 8; with only 5 guides either is cut to 5. A negative neighbour count
// acts as 0.
uint64_t candidateCountFor(const BindSettings& s, uint64_t guideCount) {
    const uint64_t nearest = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(s.neighbors, 0)), guideCount);
    if (s.nearestOnly && !s.parts && !s.followSurface) return std::min<uint64_t>(1, guideCount);
    return std::min<uint64_t>(std::max<uint64_t>(4 * nearest + 2, 8), guideCount);
}

// Turns smoothness into a reach factor and an exponent by two ramps that meet at 0.5, where both
// give reach 1.5 and exponent 2. At 0 the reach is 1 and the exponent 6, at 1 they are 3 and 1.
// Exactly 0.5 leaves both fields at their defaults, so a changed default has to keep to the
// meeting point or the curve jumps there.
BindSettings makeBindSettings(int64_t neighbors, double smoothness, uint64_t guideCount, bool parts, bool followSurface,
                              float limitDistance) {
    BindSettings s;
    s.neighbors = neighbors;
    s.nearestCount = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(neighbors, 0)), guideCount);
    s.nearestOnly = neighbors == 1;
    float sm = static_cast<float>(smoothness);
    if (!std::isnan(sm)) sm = std::min(std::max(sm, 0.0f), 1.0f);
    if (sm != 0.5f) {
        if (sm < 0.5f) {
            s.reach = std::max(((sm + 1.0f) / 1.5f) * 1.5f, 1.0f);
            s.exponent = 2.0f * (3.0f - 4.0f * sm);
        } else {
            s.reach = std::max(((sm - 0.5f) * 2.0f + 1.0f) * 1.5f, 1.0f);
            s.exponent = 2.0f * (1.0f - (sm - 0.5f));
        }
    }
    s.parts = parts;
    s.followSurface = followSurface;
    s.limitDistance = followSurface ? limitDistance : 0.0f;
    // Must come last: candidateCountFor reads neighbors, nearestOnly, parts and followSurface from
    // the same struct.
    s.candidateCount = candidateCountFor(s, guideCount);
    return s;
}

// Each guide's reach is the distance to its S-th nearest other guide, times the factor. The query
// asks for S + 1 because the guide itself is in the index and takes a place at distance 0. With S
// = 3, factor 1.5 and a fourth result at squared distance 4, the reach is 2 * 1.5 = 3. A guide
// with too few results keeps what the caller filled in, which is infinity in buildBinding.
void computeGuideReach(const GuidePool& pool, float reachFactor, std::vector<float>& reach,
                       std::vector<float>* frontReach) {
    const std::size_t S = static_cast<std::size_t>(std::min<uint64_t>(pool.settings.nearestCount, kReachNeighbours));
    const bool write = !pool.settings.nearestOnly;
    parallelRange(
        0, pool.positions.size(),
        [&](std::size_t a) {
            std::size_t idx[kReachNeighbours + 1];
            float d2[kReachNeighbours + 1];
            const std::size_t k = pool.index->nearest(pool.positions[a], S + 1, idx, d2);
            if (k <= S) return;
            const float e = std::sqrt(d2[S]) * reachFactor;
            // Pool 0 leaves its guides list empty, as its indices already are guide indices. A
            // region pool maps back through the list, and since a guide lies in one region at
            // most, the parallel writes hit different entries.
            const std::size_t g = pool.guides.empty() ? a : pool.guides[a];
            // With nearestOnly the blend reach stays as it was, yet the front's radius is still
            // measured.
            if (write) reach[g] = e;
            if (frontReach) (*frontReach)[g] = e;
        },
        256);
}

// Rounds a reach up to the next power of two in steps of an eighth of an exponent, so small
// changes of a reach mostly leave the radius alone. For 3, log2 is about 1.585, times 8 about
// 12.68, rounded up 13, and 2^(13/8) is about 3.08; 8 sits on a step and stays 8. Rounding down
// would let a front end short of the guide's reach.
float roundedGuideReach(float smallest, float reach) {
    // A reach that is not a finite distance was not measured (no S-th
    // neighbour): the front keeps no bound.
    if (!std::isfinite(reach)) return kInfinity;
    // Written as this comparison so that a NaN smallest reach compares false and the measured
    // reach is taken.
    const double v = smallest > reach ? smallest : reach;
    // A reach of 0 (coincident roots, no smallest reach) rounds to 0: the
    // front covers the root's own triangles, as the guide's blend reach 0
    // covers no strand beyond it. A negative one is no distance: a front
    // bounded by it would never stop, so it stays unbounded.
    if (!(v >= 0.0)) return kInfinity;
    // The log rounded to float settles a reach a hair past a step onto the
    // step itself; kept in double it would climb a whole eighth.
    const float eighths = std::ceil(static_cast<float>(std::log2(v)) * 8.0f);
    return static_cast<float>(std::exp2(static_cast<double>(eighths * 0.125f)));
}

// Hashes the positions block by block in parallel, then joins the block values in block order, so
// the key does not depend on how threads were scheduled. The count and block number are mixed in
// too. It works on bit patterns: 0.0 and -0.0 give different keys although they compare equal.
// Changing kBlock changes the keys.
uint64_t guidePositionsKey(uint64_t seed, const std::vector<Vec3f>& positions) {
    const std::size_t n = positions.size();
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<uint64_t> values(blocks);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            uint64_t h = hash64(b + 1);
            const std::size_t end = std::min(n, (b + 1) * kBlock);
            for (std::size_t i = b * kBlock; i < end; ++i) {
                const Vec3f& p = positions[i];
                // x fills the upper 32 bits and y the lower 32, so the addition never carries from
                // one into the other.
                h = hashCombine(h, (static_cast<uint64_t>(bitsOf(p.x)) << 32) + bitsOf(p.y));
                h = hashCombine(h, bitsOf(p.z));
            }
            values[b] = h;
        },
        1);
    uint64_t h = hashCombine(seed, n);
    for (uint64_t v : values) h = hashCombine(h, v);
    return h;
}

// A null or empty list leaves the key as it is. A list made only of ones gives another key, though
// buildBinding treats guides without a weight as having weight 1.
uint64_t guideWeightsKey(uint64_t key, const std::vector<float>* weights) {
    if (!weights || weights->empty()) return key;
    uint64_t h = hashCombine(key, 40470);
    for (float w : *weights) h = hashCombine(h, bitsOf(w));
    return h;
}

uint64_t bindingBuildCount() { return gBuildCount.load(); }
uint64_t bindingBuildTotal() { return gBuildTotal.load(); }
// Read once per buildBinding call, so a switch made after that read takes effect with the next
// build.
void setCandidateCellsOff(bool off) { gCellsOff.store(off); }

// Makes the binding, reusing what it can of previous, which may be null. Counts, regions and guide
// data are compared with the previous binding, but strand positions, modes and the neighbour or
// smoothness settings are not: the caller has to pass one built with the same ones, since kept
// rows are copied without a new search.
std::shared_ptr<const Binding> buildBinding(const BindingInputs& inputs, const BindSettings& settings, uint64_t key,
                                            const std::shared_ptr<const Binding>& previous) {
    gBuildCount.fetch_add(1);
    auto binding = std::make_shared<Binding>();
    const std::size_t n = inputs.strandPositions ? inputs.strandPositions->size() : 0;
    binding->strandCount = n;
    binding->strandPositions = inputs.strandPositions;
    binding->strandModes = inputs.strandModes;
    binding->key = key;
    binding->guidePositions = inputs.guidePositions;
    if (settings.guideWeights) binding->guideWeights = *settings.guideWeights;
    const std::size_t G = inputs.guidePositions.size();
    // Infinity stands for a reach that was not measured; it remains for every guide when there are
    // too few guides or only the nearest one is wanted.
    binding->guideReach.assign(G, kInfinity);
    const std::vector<Vec3f>& roots = *inputs.strandPositions;
    const std::vector<uint8_t>& modes = *inputs.strandModes;

    // Pool 0 holds every guide; with regions pool r + 1 the guides of region r.
    const RegionSplit* split = inputs.regions.get();
    const std::vector<int32_t>* strandRegions = split ? split->strandRegions.get() : nullptr;
    // Sized once and never grown: the reference to pool 0 and the addresses compared in the cells'
    // predicate would dangle if the vector moved.
    std::vector<GuidePool> pools(1 + (split ? split->colors.size() : 0));
    // Kept apart from guideReach because a guide in a region has two reaches, one among all guides
    // and one among its region's.
    std::vector<float> poolReach(split ? G : 0, kInfinity);
    bool previewOutsideRegions = false;
    GuidePool& pool = pools[0];
    pool.positions = inputs.guidePositions;
    pool.index = std::make_shared<const PointIndex>(inputs.guidePositions);
    pool.settings = settings;
    pool.reach = &binding->guideReach;
    if (split) {
        // Guides with a negative region, or past the end of the region list, belong to pool 0
        // alone.
        for (std::size_t g = 0; g < G && g < split->guideRegions.size(); ++g) {
            const int32_t r = split->guideRegions[g];
            if (r < 0) continue;
            pools[static_cast<std::size_t>(r) + 1].guides.push_back(static_cast<uint32_t>(g));
            pools[static_cast<std::size_t>(r) + 1].positions.push_back(inputs.guidePositions[g]);
        }
        for (std::size_t p = 1; p < pools.size(); ++p) {
            GuidePool& q = pools[p];
            q.index = std::make_shared<const PointIndex>(q.positions);
            q.settings = settings;
            const uint64_t count = q.positions.size();
            // Counts are cut to the region's own size. With 4 neighbours wanted and 2 guides in
            // the region it becomes 2, which is not less than the pool size, so no reach is
            // measured there and it stays infinite.
            q.settings.nearestCount =
                std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(settings.neighbors, 0)), count);
            q.settings.candidateCount = candidateCountFor(settings, count);
            q.reach = &poolReach;
        }
        // A pool is active only if some strand with a nonzero mode searches it; the others get no
        // candidate cells. Region -1 maps to index 0, the pool of all guides.
        for (std::size_t i = 0; i < n; ++i)
            if (modes[i] != 0) {
                const int32_t r = strandRegions && i < strandRegions->size() ? (*strandRegions)[i] : -1;
                pools[static_cast<std::size_t>(r + 1)].active = true;
                if (r < 0 && modes[i] == 2) previewOutsideRegions = true;
            }
    } else {
        pool.active = G > 0;
    }
    // Front radii: pool 0's, and with regions each region guide's radius in
    // its own pool. A pool too small to measure a reach leaves +infinity, so
    // its guides' fronts stay unbounded as their blend reach is.
    std::vector<float> frontReach(inputs.surface ? G : 0, kInfinity);
    // A second array, because pool 0 and a region pool both measure a radius for the same guide
    // and the later would overwrite the earlier.
    std::vector<float> ownPoolFrontReach(inputs.surface && split ? G : 0, kInfinity);
    for (std::size_t p = 0; p < pools.size(); ++p) {
        GuidePool& q = pools[p];
        std::vector<float>* front = !inputs.surface ? nullptr : p == 0 ? &frontReach : &ownPoolFrontReach;
        // Needs more guides than neighbours, as a guide counts itself among the results. In
        // nearest-only mode the measurement is worth making just for the fronts.
        if (q.settings.nearestCount < q.positions.size() && (!q.settings.nearestOnly || inputs.surface))
            computeGuideReach(q, settings.reach, *q.reach, front);
    }
    if (inputs.surface && split) {
        // A region guide's front serves its own region's strands, and pool
        // 0's as well only when a preview strand outside every region
        // searches every guide.
        for (std::size_t g = 0; g < G && g < split->guideRegions.size(); ++g) {
            if (split->guideRegions[g] < 0) continue;
            frontReach[g] =
                previewOutsideRegions ? std::max(frontReach[g], ownPoolFrontReach[g]) : ownPoolFrontReach[g];
        }
    }
    // Fronts over the scalp, each reaching the guide's rounded reach.
    std::shared_ptr<const SurfaceFronts> fronts;
    // Without one root on the surface for each guide no fronts are made, and the rest of the build
    // runs as if no surface were given.
    if (inputs.surface && inputs.guideRoots.size() == G) {
        std::vector<float> radii(G, kInfinity);
        parallelRange(
            0, G, [&](std::size_t g) { radii[g] = roundedGuideReach(settings.limitDistance, frontReach[g]); }, 256);
        // Fronts handed in by the caller take precedence over those stored with the previous
        // binding.
        const SurfaceFronts* reuse = inputs.previousFronts.get();
        if (!reuse && previous && previous->build) reuse = previous->build->fronts.get();
        fronts = std::make_shared<const SurfaceFronts>(inputs.surface, inputs.guideRoots, radii, reuse);
        if (inputs.frontsOut) *inputs.frontsOut = fronts;
    }
    // Must choose the same pool as the loop that set the active flags, or a strand would search a
    // pool for which no cells were considered.
    auto poolOf = [&](std::size_t i) -> const GuidePool& {
        const int32_t r = strandRegions && i < strandRegions->size() ? (*strandRegions)[i] : -1;
        return pools[static_cast<std::size_t>(r + 1)];
    };

    // What an earlier binding can still give: whole chunks no changed guide
    // comes near, and strands whose search radius reaches no change.
    const std::size_t chunkCount = (n + bindingChunkSize() - 1) / bindingChunkSize();
    // Bytes rather than vector<bool>: the parallel loops write neighbouring entries at once, which
    // packed bits would turn into a data race.
    std::vector<uint8_t> keepChunk(chunkCount, 0);
    std::vector<uint8_t> keepStrand;
    bool incremental = false;
    const Binding* prev = previous.get();
    const BindingBuildData* prevBuild = prev ? prev->build.get() : nullptr;
    const SurfaceFronts* prevFronts = prevBuild ? prevBuild->fronts.get() : nullptr;
    const RegionSplit* prevSplit = prevBuild ? prevBuild->regions.get() : nullptr;
    // The previous binding serves with the same counts, fronts in both or in
    // neither, and the same regions.
    if (prev && prev->guidePositions.size() == G && prev->strandCount == n && prev->chunks.size() == chunkCount &&
        (prevFronts != nullptr) == (fronts != nullptr) && sameRegions(prevSplit, split) &&
        (!split || prevBuild->poolReach.size() == G) && (!fronts || prevFronts->fronts.size() == G)) {
        // Places where something changed. A moved guide is entered twice: at its old place, whose
        // strands may lose it, and at its new one, whose strands may gain it. A guide that stayed
        // but changed its front, reach or weight is entered once.
        std::vector<Vec3f> changed;
        auto weightOf = [](const std::vector<float>& w, std::size_t g) { return g < w.size() ? w[g] : 1.0f; };
        for (std::size_t g = 0; g < G; ++g) {
            const Vec3f& a = prev->guidePositions[g];
            const Vec3f& b = inputs.guidePositions[g];
            // Compared by bits, so a NaN position that did not change counts as unmoved.
            const bool moved = bitsOf(a.x) != bitsOf(b.x) || bitsOf(a.y) != bitsOf(b.y) || bitsOf(a.z) != bitsOf(b.z);
            if (moved) changed.push_back(a);
            const bool frontChanged = fronts && prevFronts->fronts[g] != fronts->fronts[g];
            const bool reachChanged =
                (g < prev->guideReach.size() && bitsOf(prev->guideReach[g]) != bitsOf(binding->guideReach[g])) ||
                (split && bitsOf(prevBuild->poolReach[g]) != bitsOf(poolReach[g]));
            const bool weightChanged =
                bitsOf(weightOf(prev->guideWeights, g)) != bitsOf(weightOf(binding->guideWeights, g));
            if (moved || frontChanged || reachChanged || weightChanged) changed.push_back(b);
        }
        // Entries are counted, not guides: with 100 guides, 25 moved ones make 50 entries and
        // still pass, 26 make 52 and lead to a full build.
        if (changed.size() <= G / 2) {
            incremental = true;
            Box changedBox;
            for (const Vec3f& p : changed) changedBox.add(p);
            const bool none = changed.empty();
            std::unique_ptr<PointIndex> changedIndex;
            if (!none) changedIndex = std::make_unique<PointIndex>(changed);
            parallelRange(
                0, chunkCount,
                [&](std::size_t c) {
                    const BindingChunk& chunk = *prev->chunks[c];
                    if (!chunk.hasStrands || none) {
                        keepChunk[c] = 1;
                        return;
                    }
                    // The chunk is kept when its largest search radius, with a small margin for
                    // float rounding, falls short of the gap between its roots' box and the box of
                    // all changes. A largest squared radius of 4 becomes about 4.04: a gap of 3,
                    // squared 9, keeps the chunk, a gap of 2, squared 4, does not. One strand
                    // without a valid radius sends the whole chunk to the test by strand.
                    keepChunk[c] = chunk.radiiValid && std::isfinite(chunk.maxRadiusSq) &&
                                   chunk.maxRadiusSq * 1.01f + 1e-9f <
                                       boxGapSq(chunk.rootMin, chunk.rootMax, changedBox.min, changedBox.max);
                },
                16);
            keepStrand.assign(n, 0);
            parallelRange(
                0, chunkCount,
                [&](std::size_t c) {
                    if (keepChunk[c]) return;
                    const BindingChunk& chunk = *prev->chunks[c];
                    const std::size_t first = c * bindingChunkSize();
                    const std::size_t end = std::min(n, first + bindingChunkSize());
                    for (std::size_t i = first; i < end; ++i) {
                        const std::size_t local = i - first;
                        if (modes[i] == 0 || local >= chunk.radiusValid.size() || !chunk.radiusValid[local]) continue;
                        const float r2 = chunk.radiusSq[local];
                        // The cheap test against the box settles strands far from every change;
                        // only the others pay for a nearest-point query.
                        if (none || pointBoxSq(roots[i], changedBox) > r2 * 1.001f + 1e-12f) {
                            keepStrand[i] = 1;
                            continue;
                        }
                        float d2 = 0.0f;
                        changedIndex->nearestOne(roots[i], &d2);
                        // Strict on purpose: a change at exactly the search radius may alter a
                        // tie, so the strand is searched again.
                        if (d2 > r2) keepStrand[i] = 1;
                    }
                },
                4);
        }
    }

    const bool cellsOff = gCellsOff.load();
    for (GuidePool& q : pools) {
        if (!q.active) continue;
        // Room for one guide more than the candidates; 14 candidates give 15, still within the 16
        // that the cells' sorting network takes. Capacity 0 makes the cells return before building
        // anything, and every slot is then -1.
        const uint64_t capacity = cellsOff ? 0 : q.settings.candidateCount + 1;
        q.cells.build(
            q.positions, *q.index, roots,
            [&](std::size_t i) {
                // Called from several threads and more than once for a strand, first to count and
                // then to mark cells for each grid tried, so it may only read. Leaving out kept
                // strands matters: cells are built only when at least 32 strands per guide need
                // them, so after a small change this step usually costs little.
                if (modes[i] == 0 || &poolOf(i) != &q) return false;
                if (!incremental) return true;
                return !keepChunk[i / bindingChunkSize()] && !keepStrand[i];
            },
            capacity);
    }

    const BuildContext ctx{inputs, pools, binding->guideReach,
                           binding->guideWeights.empty() ? nullptr : &binding->guideWeights, fronts.get()};
    binding->chunks.resize(chunkCount);
    std::atomic<uint64_t> searched{0};
    // With 65535 guides or fewer the highest index is 65534, which fits the 16-bit rows.
    const bool wide = G > 65535;
    parallelRange(
        0, chunkCount,
        [&](std::size_t c) {
            if (incremental && keepChunk[c]) {
                // The chunk is shared with the previous binding, not copied, so a chunk must not
                // be altered once its binding has been returned.
                binding->chunks[c] = prev->chunks[c];
                return;
            }
            auto chunk = std::make_shared<BindingChunk>();
            const std::size_t first = c * bindingChunkSize();
            const std::size_t count = std::min(n, first + bindingChunkSize()) - first;
            // One entry more than strands, so that a strand's rows always run from rowStart[local]
            // to rowStart[local + 1].
            chunk->rowStart.assign(count + 1, 0);
            chunk->nearestSq.assign(count, 0.0f);
            chunk->bound.assign(count, 0);
            chunk->radiusSq.assign(count, 0.0f);
            chunk->radiusValid.assign(count, 0);
            chunk->wideGuides = wide;
            chunk->radiiValid = true;
            const BindingChunk* old = incremental ? prev->chunks[c].get() : nullptr;
            uint64_t searchedHere = 0;
            uint32_t rows = 0;
            // The strands to search, in the order of their roots' cells on a
            // small grid over the chunk: on a coarse scalp neighbouring
            // indices lie anywhere, while neighbouring roots share guides.
            thread_local std::vector<StrandResult> found;
            // Pairs of grid cell and index within the chunk. These buffers outlive the chunk on
            // their thread to save allocations, so each has to be cleared or overwritten before it
            // is read.
            thread_local std::vector<std::pair<uint32_t, uint32_t>> order;
            // Place of each strand's result in found, not a cell list's slot; -1 for strands that
            // are not searched.
            thread_local std::vector<int32_t> slotOf;
            thread_local std::vector<StrandRoot> onScalp;  // read in index order, not search order
            order.clear();
            slotOf.assign(count, -1);
            const bool scalpRoots = fronts && inputs.strandRoots;
            if (scalpRoots) onScalp.resize(count);
            Vec3f lo(kInfinity, kInfinity, kInfinity), hi(-kInfinity, -kInfinity, -kInfinity);
            for (std::size_t local = 0; local < count; ++local) {
                const std::size_t i = first + local;
                if (modes[i] == 0 || (old && keepStrand[i])) continue;
                const Vec3f& p = roots[i];
                if (finite(p)) {
                    lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
                    hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
                }
                if (scalpRoots)
                    onScalp[local] = i < inputs.strandRoots->size() ? (*inputs.strandRoots)[i] : StrandRoot();
                order.push_back({0u, static_cast<uint32_t>(local)});
            }
            // The order only makes neighbouring searches read the same lists:
            // each strand's answer is its own whatever the order.
            const double toCell[3] = {hi.x > lo.x ? 16.0 / (static_cast<double>(hi.x) - lo.x) : 0.0,
                                      hi.y > lo.y ? 16.0 / (static_cast<double>(hi.y) - lo.y) : 0.0,
                                      hi.z > lo.z ? 16.0 / (static_cast<double>(hi.z) - lo.z) : 0.0};
            for (auto& entry : order) {
                const Vec3f& p = roots[first + entry.second];
                auto axis = [](float v, float a, double scale) -> uint32_t {
                    const double t = (static_cast<double>(v) - a) * scale;
                    // The farthest root lands on 16 and is held to 15. With roots from 0 to 8 the
                    // scale is 2, so 3 falls in cell 6 and 8 in cell 15. An axis without extent
                    // has scale 0 and puts everything in cell 0.
                    return t > 0.0 ? static_cast<uint32_t>(std::min(t, 15.0)) : 0u;
                };
                // Finite roots get 0 to 4095; the others share 4096 and sort last.
                entry.first = finite(p) ? axis(p.x, lo.x, toCell[0]) +
                                              16 * (axis(p.y, lo.y, toCell[1]) + 16 * axis(p.z, lo.z, toCell[2]))
                                        : 4096u;
            }
            // Sorted by cell, then index (as the pairs sort): two stable
            // counting passes over the cell's low six bits and the rest.
            {
                thread_local std::vector<std::pair<uint32_t, uint32_t>> pass;
                pass.resize(order.size());
                uint32_t low[65] = {0};
                // One longer than the other table: cell 4096 shifted by six bits is 64, and its
                // count goes to entry 65.
                uint32_t high[66] = {0};
                for (const auto& entry : order) ++low[(entry.first & 63u) + 1];
                // After the running sum each entry is the first free position of its bucket. Low
                // bits 0, 0 and 2 give starts 0, 2, 2, so the third entry goes to position 2.
                for (std::size_t b = 1; b < 65; ++b) low[b] += low[b - 1];
                for (const auto& entry : order) pass[low[entry.first & 63u]++] = entry;
                for (const auto& entry : pass) ++high[(entry.first >> 6) + 1];
                for (std::size_t b = 1; b < 66; ++b) high[b] += high[b - 1];
                for (const auto& entry : pass) order[high[entry.first >> 6]++] = entry;
            }
            if (found.size() < order.size()) found.resize(order.size());
            // Each strand's list is found one strand ahead, and loaded while
            // the strand before it is searched.
            int32_t slot = -1;
            if (!order.empty()) {
                const std::size_t i = first + order[0].second;
                slot = poolOf(i).cells.slotAt(roots[i]);
            }
            for (std::size_t k = 0; k < order.size(); ++k) {
                const std::size_t local = order[k].second;
                const std::size_t i = first + local;
                int32_t nextSlot = -1;
                if (k + 1 < order.size()) {
                    const std::size_t next = first + order[k + 1].second;
                    // A slot has meaning only in the cells of the strand's own pool. Two pools may
                    // use the same number for different lists; then the prefetch is skipped, which
                    // costs time but changes no result.
                    const CandidateCells& cells = poolOf(next).cells;
                    nextSlot = cells.slotAt(roots[next]);
                    // Strands in cell order often share a list.
                    if (nextSlot != slot) cells.prefetch(nextSlot);
                }
                searchStrand(ctx, poolOf(i), roots[i], slot, scalpRoots ? onScalp[local] : StrandRoot(), found[k]);
                slot = nextSlot;
                slotOf[local] = static_cast<int32_t>(k);
                ++searchedHere;
            }
            // Each strand's row count is known by now: the rows are sized
            // once and written in place.
            for (std::size_t local = 0; local < count; ++local) {
                const std::size_t i = first + local;
                // Running total of the rows before this strand: counts of 3, 0 and 2 give starts
                // 0, 3, 3 and an end of 5.
                chunk->rowStart[local] = rows;
                if (modes[i] == 0) continue;
                if (old && keepStrand[i])
                    rows += old->rowStart[local + 1] - old->rowStart[local];
                else
                    rows += static_cast<uint32_t>(found[static_cast<std::size_t>(slotOf[local])].rows);
            }
            chunk->rowStart[count] = rows;
            if (wide)
                chunk->guides32.resize(rows);
            else
                chunk->guides16.resize(rows);
            chunk->weights.resize(rows);
            uint32_t* const guides32 = chunk->guides32.data();
            uint16_t* const guides16 = chunk->guides16.data();
            uint16_t* const weights = chunk->weights.data();
            // Rows must be put in rising order: turnRows then comes out sorted, which the binary
            // search of a later build relies on.
            auto put = [&](uint32_t row, uint32_t guide, uint16_t weight, float turn) {
                if (wide)
                    guides32[row] = guide;
                else
                    guides16[row] = static_cast<uint16_t>(guide);
                weights[row] = weight;
                if (listsTurn(turn)) {
                    chunk->turnRows.push_back(row);
                    chunk->turns.push_back(turn);
                }
            };
            for (std::size_t local = 0; local < count; ++local) {
                const std::size_t i = first + local;
                if (modes[i] == 0) continue;
                uint32_t row = chunk->rowStart[local];
                // A kept strand's rows are copied one by one because their numbers may shift when
                // strands before it gained or lost rows. Its turns are found once by binary search
                // and then walked along with the rows; a row not listed has turn 0.
                if (old && keepStrand[i]) {
                    chunk->nearestSq[local] = old->nearestSq[local];
                    chunk->bound[local] = old->bound[local];
                    chunk->radiusSq[local] = old->radiusSq[local];
                    chunk->radiusValid[local] = 1;
                    const uint32_t begin = old->rowStart[local], end = old->rowStart[local + 1];
                    auto turn = std::lower_bound(old->turnRows.begin(), old->turnRows.end(), begin);
                    for (uint32_t r = begin; r < end; ++r) {
                        float t = 0.0f;
                        if (turn != old->turnRows.end() && *turn == r) {
                            t = old->turns[static_cast<std::size_t>(turn - old->turnRows.begin())];
                            ++turn;
                        }
                        put(row++, old->wideGuides ? old->guides32[r] : old->guides16[r], old->weights[r], t);
                    }
                    continue;
                }
                const StrandResult& result = found[static_cast<std::size_t>(slotOf[local])];
                // Stored even when the search found no rows, so that a later build can tell
                // whether a change comes near enough to give this strand a guide.
                chunk->radiusSq[local] = result.radiusSq;
                chunk->radiusValid[local] = result.radiusValid ? 1 : 0;
                if (result.rows) {
                    chunk->nearestSq[local] = result.nearestSq;
                    chunk->bound[local] = 1;
                    if (!result.turned) {
                        // No turn to list: the rows are copied as they are.
                        if (wide)
                            std::copy_n(result.guides, result.rows, guides32 + row);
                        else
                            for (std::size_t r = 0; r < result.rows; ++r)
                                guides16[row + r] = static_cast<uint16_t>(result.guides[r]);
                        std::copy_n(result.weights, result.rows, weights + row);
                        row += static_cast<uint32_t>(result.rows);
                    } else {
                        for (std::size_t r = 0; r < result.rows; ++r)
                            put(row++, result.guides[r], result.weights[r], result.turns[r]);
                    }
                }
            }
            // Gathers the box and largest radius that the next incremental build tests. Kept
            // strands are included as well as searched ones, since the new chunk stands for all of
            // them.
            bool firstRoot = true;
            for (std::size_t local = 0; local < count; ++local) {
                const std::size_t i = first + local;
                if (modes[i] == 0) continue;
                if (firstRoot) {
                    chunk->rootMin = chunk->rootMax = roots[i];
                    firstRoot = false;
                } else {
                    const Vec3f& p = roots[i];
                    chunk->rootMin = Vec3f(std::min(chunk->rootMin.x, p.x), std::min(chunk->rootMin.y, p.y),
                                           std::min(chunk->rootMin.z, p.z));
                    chunk->rootMax = Vec3f(std::max(chunk->rootMax.x, p.x), std::max(chunk->rootMax.y, p.y),
                                           std::max(chunk->rootMax.z, p.z));
                }
                chunk->maxRadiusSq = std::max(chunk->maxRadiusSq, chunk->radiusSq[local]);
                if (!chunk->radiusValid[local]) chunk->radiiValid = false;
                chunk->hasStrands = true;
            }
            // Each task writes just its own entry of a vector sized beforehand, so no lock is
            // needed.
            binding->chunks[c] = std::move(chunk);
            searched.fetch_add(searchedHere);
        },
        1);
    gBuildTotal.fetch_add(searched.load());
    // What the next build needs to compare itself with this one: without the fronts, regions and
    // pool reaches it could not tell which guides changed.
    auto build = std::make_shared<BindingBuildData>();
    build->regions = inputs.regions;
    // Moved only after the last search, because the region pools point at this vector.
    if (split) build->poolReach = std::move(poolReach);
    build->regionColors = inputs.regionColors;
    build->strandColors = inputs.strandColors;
    if (fronts) {
        build->surface = inputs.surface;
        build->strandRoots = inputs.strandRoots;
        build->guideRoots = inputs.guideRoots;
        build->fronts = fronts;
    }
    binding->build = std::move(build);
    return binding;
}

}  // namespace quorvane
