// The Scatter node: how many hairs and where. Roots come from the growth
// library's placement, keyed so that a root keeps its id across evaluations,
// preview densities and randomness values; the even spread, the costly part,
// is cached by everything that decides it and nothing else.

#include "foundation/strands/touched_arrays.h"
#include "growth/scatter_placement.h"

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/image/texture.h>
#include <quorvane/platform/c_number.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Whether a triangle's area is past a float, which the mesh keeps as 0 (on
// the rest pose where there is one, as the area the density counts on).
bool holdsAreaPastFloat(const ScalpMesh& surface) {
    const std::vector<Vec3f>& points = surface.hasRest() ? surface.restPoints : surface.points;
    for (const ScalpMesh::Triangle& t : surface.triangles) {
        // The sum of squares is safe from overflow in double: coordinates near the largest float
        // give cross products below 1e78 and squares below 1e157.
        const auto [nx, ny, nz] = triangleCrossInDouble(points, t);
        if (0.5 * std::sqrt(nx * nx + ny * ny + nz * nz) > double(std::numeric_limits<float>::max())) return true;
    }
    return false;
}

constexpr std::size_t kGrain = 256;
// Holds for each of the two caches, so switching back and forth between two settings finds both.
constexpr std::size_t kCacheEntries = 2;

// Below 1 means unset and gives 8; above 256 gives 256. contextHash and evaluate both use this
// value, so counts of 300 and 256 hash alike and grow the same strands.
int32_t segmentsOf(const EvalContext& context) {
    const int32_t s = context.strandSegments;
    if (s < 1) return 8;
    return s > 256 ? 256 : s;
}

// Exact bits, so that densities differing in the last digit still get different keys.
uint64_t doubleBits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// An evaluation sizes the result first and refuses what is too large, then places the roots, picks
// those the preview keeps, blends their spots and grows straight strands from them. The placement
// and the blended roots are cached separately, so a new randomness value blends again without
// spreading again.
class ScatterOp : public Operator {
public:
    using Placed = ScatterPlaced;
    struct PlacedEntry {
        uint64_t key;
        std::shared_ptr<const Placed> placed;
    };
    // The entry owns its placement so that the placement's address stays taken; findRoots compares
    // addresses, and a freed one could come back for another placement.
    struct RootsEntry {
        uint64_t key;
        std::shared_ptr<const Placed> placed;
        std::shared_ptr<const std::vector<StrandRoot>> roots;
    };

    std::string typeName() const override { return "Scatter"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"scalp", PortType::Mesh, false, ValueKind::Any},
                PortSpec{"guides", PortType::Guides, true, ValueKind::Any}};
    }
    std::string role() const override { return "grow"; }
    // True also before the first evaluation, while the flag is still -1; only an evaluation that
    // fitted the point budget makes it false.
    bool holdsPlacement() const override { return budgetLimited_.load() != 0; }
    uint64_t contextHash(const EvalContext& context) const override {
        return hashCombine(0xce67f3c7c923ad29ull, static_cast<uint64_t>(segmentsOf(context)));
    }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec layout("layout", ParamValue{std::string("random")},
                         "random: roots at random (randomness 0 spreads them evenly); uvGrid: one per cell of a grid "
                         "over the scalp's UVs (rows x columns; density maps thin it)");
        layout.choices = {"random", "uvGrid"};
        // Only length and randomness may be animated. Length merely rescales the strands, and
        // randomness below 1 reuses the cached placement, while the others can change which roots
        // exist.
        return {
            ParamSpec("density", ParamValue{80.0},
                      "Strands per unit area (mappable: texture, color set, expression, guide layer)", "density")
                .minimum(0)
                .softRange(0, 2000)
                .notAnimatable(),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").notAnimatable().asAdvanced(),
            ParamSpec("length", ParamValue{1.0},
                      "Length of the straight strands grown along the scalp's normal. An Interpolate after it gives "
                      "the strands the guides' shapes and lengths, so with guides this shows only where no guide "
                      "reaches; to make hair longer or shorter, brush the guides or trim with the Length node",
                      "length")
                .softRange(0, 10),
            ParamSpec("randomness", ParamValue{1.0},
                      "How random the roots are: 0 evenly spread (blue noise), 1 at random (white noise); in between "
                      "each root moves smoothly from its even spot to its random one. The same strands at every value",
                      "fraction")
                .range(0, 1)
                .activeWhen("layout", {"random"}),
            std::move(layout).notAnimatable(),
            ParamSpec("gridRows", ParamValue{int64_t(100)}, "uvGrid: rows of the grid, along V")
                .range(1, 20000)
                .softRange(1, 1000)
                .notAnimatable()
                .activeWhen("layout", {"uvGrid"}),
            ParamSpec("gridColumns", ParamValue{int64_t(100)}, "uvGrid: columns of the grid, along U")
                .range(1, 20000)
                .softRange(1, 1000)
                .notAnimatable()
                .activeWhen("layout", {"uvGrid"}),
            ParamSpec("gridRandom", ParamValue{0.0}, "uvGrid: each root moved at random up to this share of its cell",
                      "fraction")
                .range(0, 1)
                .notAnimatable()
                .activeWhen("layout", {"uvGrid"}),
            ParamSpec("previewAll", ParamValue{false},
                      "Every root in the viewport too, whatever the groom's preview density: for big pieces "
                      "(instances, scales) that a thinned preview would leave bald. A scatter making 250 strands or "
                      "fewer is never thinned anyway")
                .notAnimatable()
                .asAdvanced(),
            ParamSpec("guideRadius", ParamValue{0.0},
                      "Only within this distance of a guide's root (the guides input, every level of its groups: "
                      "primaries and their children): fur along drawn guides, a patch, a stripe. 0, or nothing "
                      "connected to guides: the whole scalp",
                      "length")
                .minimum(0)
                .softRange(0, 5)
                .notAnimatable()
                .asAdvanced(),
            ParamSpec("tubeMargin", ParamValue{0.0},
                      "With guideRadius: guides whose tube has a shape keep the roots on their tube's root footprint "
                      "(its outline laid on the scalp) instead of a disc, and within this share of the tube's "
                      "half-width round it (as Interpolate's tubeBlend measures)",
                      "fraction")
                .minimum(0)
                .softRange(0, 1)
                .notAnimatable()
                .asAdvanced(),
        };
    }

    // Replaces this operator's caches with the previous one's; an operator of another type is
    // ignored. The budget flag comes along, so holdsPlacement answers as before until the next
    // evaluation.
    void adoptCache(Operator& previous) override {
        auto* prev = dynamic_cast<ScatterOp*>(&previous);
        if (!prev || prev == this) return;
        budgetLimited_.exchange(prev->budgetLimited_.load());
        std::list<PlacedEntry> placed;
        std::list<RootsEntry> roots;
        {
            std::lock_guard<std::mutex> lock(prev->mutex_);
            placed = prev->placementCache_;
            roots = prev->rootsCache_;
        }
        // The swapped-out lists are freed after this lock is released, since the lock was declared
        // last and is destroyed first.
        std::lock_guard<std::mutex> lock(mutex_);
        placementCache_.swap(placed);
        rootsCache_.swap(roots);
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override;

private:
    // Hands out a shared pointer, so a placement in use survives being pushed out of the cache by
    // another thread.
    std::shared_ptr<const Placed> findPlaced(uint64_t key) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const PlacedEntry& e : placementCache_)
            if (e.key == key) return e.placed;
        return nullptr;
    }
    // The oldest stored entry goes first; finding an entry does not renew it.
    void storePlaced(uint64_t key, std::shared_ptr<const Placed> placed) {
        std::lock_guard<std::mutex> lock(mutex_);
        placementCache_.push_front({key, std::move(placed)});
        while (placementCache_.size() > kCacheEntries) placementCache_.pop_back();
    }
    // The key alone is not enough: blended roots belong to the very placement they were made from,
    // so a recomputed placement does not match.
    std::shared_ptr<const std::vector<StrandRoot>> findRoots(uint64_t key, const Placed* placed) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const RootsEntry& e : rootsCache_)
            if (e.key == key && e.placed.get() == placed) return e.roots;
        return nullptr;
    }
    void storeRoots(uint64_t key, std::shared_ptr<const Placed> placed,
                    std::shared_ptr<const std::vector<StrandRoot>> roots) {
        std::lock_guard<std::mutex> lock(mutex_);
        rootsCache_.push_front({key, std::move(placed), std::move(roots)});
        while (rootsCache_.size() > kCacheEntries) rootsCache_.pop_back();
    }

    // None for a density wired to an input or mapped to an expression: those
    // can change without anything here telling.
    bool placementKey(const EvalContext& context, const ScalpMesh& keyMesh, const SubdividedScalp& sub,
                      const GuideSet* guides, double rhoMax, uint64_t seed, uint64_t filterHash, uint64_t& key) const;

    // Guards both lists. It is held only to look up or store, not while roots are placed or
    // blended.
    std::mutex mutex_;
    std::list<PlacedEntry> placementCache_;
    std::list<RootsEntry> rootsCache_;
    // -1 before any evaluation has got that far, 1 when the point budget lowered the preview, 0
    // when it did not.
    std::atomic<int32_t> budgetLimited_{-1};
};

// On false, key is left unwritten and the placement must be neither looked up nor stored. The key
// has no preview density, length or randomness in it, because the cached placement is made in full
// and holds both the even and the scattered roots.
bool ScatterOp::placementKey(const EvalContext& context, const ScalpMesh& keyMesh, const SubdividedScalp& sub,
                             const GuideSet* guides, double rhoMax, uint64_t seed, uint64_t filterHash,
                             uint64_t& key) const {
    if (params().findShared("density")) return false;
    uint64_t h = hashCombine(0xf7e95e68b77941d5ull, keyMesh.shapeKey());
    const MapRef* map = params().find<MapRef>("density");
    if (map) {
        if (map->source == MapRef::Source::Expression) return false;
        h = hashCombine(h, static_cast<uint64_t>(map->source) + 1);
        // The length goes in before the characters, so that the end of the name cannot be confused
        // with the values that follow it.
        h = hashCombine(h, map->name.size());
        for (unsigned char c : map->name) h = hashCombine(h, c);
        h = hashCombine(h, static_cast<uint64_t>(map->component));
        h = hashCombineFloat(hashCombineFloat(h, map->min), map->max);
        switch (map->source) {
            case MapRef::Source::Texture: {
                // The stamp of the resolved file is mixed in beside the name, since the same name
                // can lead to another file under other search paths.
                h = hashCombine(h, imageFileStamp(context.searchPaths ? (*context.searchPaths)(map->name)
                                                                      : resolvePath(map->name)));
                break;
            }
            case MapRef::Source::ColorSet:
                // The name alone would miss repainted values, so the set's own hash goes in too.
                h = hashCombine(h, keyMesh.colorSetHash(map->name));
                break;
            default: {
                // One is added so that an empty guide set differs from no guide set at all.
                h = hashCombine(h, guides ? guides->guides.size() + 1 : 0);
                if (guides)
                    for (const Guide& g : guides->guides) {
                        // Guides without points have no position to mix in, but still count in the
                        // number above.
                        if (g.points.empty()) continue;
                        const Vec3f p = sub.cageRestPositionOr(g.root, g.points.front());
                        h = hashCombineFloat(hashCombineFloat(hashCombineFloat(h, p.x), p.y), p.z);
                        auto it = g.attributes.find(map->name);
                        // A guide lacking the attribute mixes in a fixed marker in its place, so
                        // adding or removing the attribute changes the key.
                        h = it == g.attributes.end() ? hashCombine(h, 2741) : hashCombineFloat(h, it->second);
                    }
                break;
            }
        }
    } else {
        // An unmapped density is just its number; the fallback must stay the same as the default
        // in paramSpecs.
        h = hashCombine(h, doubleBits(params().getNumber("density", 80.0)));
    }
    h = hashCombine(h, seed);
    h = hashCombine(h, doubleBits(rhoMax));
    // The filter's hash is 0 when guideRadius is off, and otherwise stands for the guides and
    // distances that limit the roots.
    key = hashCombine(h, filterHash);
    return true;
}

NodeValue ScatterOp::evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) {
    auto out = std::make_shared<StrandSet>();
    const std::shared_ptr<const ScalpMesh> scalp = inputs.empty() ? nullptr : scalpFromValue(&inputs[0]);
    // No scalp, or one without triangles, is an empty result and not an error. The budget flag
    // keeps its earlier value.
    if (!scalp || scalp->triangles.empty()) return NodeValue{std::shared_ptr<const StrandSet>(out)};

    const SubdividedScalp sub(scalp);
    // On a scalp subdivided 1 to 3 times the roots are placed on the cage and carried to the
    // refined triangles at the end. Otherwise they are placed on the scalp as it came.
    const bool onCage = sub.cage && sub.plan && scalp->subdivisionLevel >= 1 && scalp->subdivisionLevel <= 3;
    const ScalpMesh& surface = onCage ? *sub.cage : *scalp;

    std::shared_ptr<const GuideSet> guides = inputs.size() >= 2 ? guidesFromValue(&inputs[1]) : nullptr;
    const int32_t faceOffset = scalp->isPiece ? scalp->pieceTriangleOffset : 0;
    // Guide roots count triangles over the whole scalp, while a piece counts its own from 0. With
    // an offset of 1000 and 200 triangles, face 1050 becomes 50, and faces 900 and 1300 become -1,
    // off this piece. The input set is shared, so a copy is changed.
    if (guides && faceOffset != 0) {
        auto copy = std::make_shared<GuideSet>(*guides);
        const int64_t count = static_cast<int64_t>(scalp->triangles.size());
        auto renumber = [&](Guide& g) {
            if (g.root.face < 0) return;
            // Worked in 64 bits, so the subtraction cannot overflow before the range test.
            const int64_t f = static_cast<int64_t>(g.root.face) - faceOffset;
            g.root.face = f >= 0 && f < count ? static_cast<int32_t>(f) : -1;
        };
        for (Guide& g : copy->guides) renumber(g);
        if (copy->relatedGuides) {
            // The copied set still shares its related guides with the input, so they need a copy
            // of their own before renumbering.
            auto related = std::make_shared<std::vector<Guide>>(*copy->relatedGuides);
            for (Guide& g : *related) renumber(g);
            copy->relatedGuides = std::move(related);
        }
        guides = std::move(copy);
    }

    // Made after the renumbering, so that a guide layer is read with roots in this piece's
    // numbering.
    const ScalarField density(params(), "density", scalp.get(), guides.get());
    const double rhoMax = densityBound(density, surface);
    const uint64_t seed = static_cast<uint64_t>(params().getInt("seed", 0));
    const float length = params().getFloat("length", 1.0);
    const bool grid = params().getText("layout", "random") == "uvGrid";
    // Clamped because the exact tests against 0 and 1 below choose which roots are used.
    const float randomness = std::min(std::max(params().getFloat("randomness", 1.0), 0.0f), 1.0f);
    const int64_t rows = params().getInt("gridRows", 100);
    const int64_t columns = params().getInt("gridColumns", 100);
    const int32_t segments = segmentsOf(context);
    // A strand of 8 segments has 9 points, both ends included.
    const std::size_t pointsPer = static_cast<std::size_t>(segments) + 1;

    double area = surface.restTotalArea();
    // A scalp whose triangles' areas a float cannot hold has them as 0: its
    // area is not a finite number, not none, nor that of its other triangles.
    if (holdsAreaPastFloat(surface)) area = std::numeric_limits<double>::infinity();
    double expected = 0.0;
    if (grid) {
        if (surface.cornerUvs.empty()) throw GraphError("Scatter: the uvGrid layout needs the scalp's UVs");
        // Multiplied as doubles: the largest grid, 20000 by 20000, gives 4e8, which the limit
        // below then refuses.
        expected = static_cast<double>(rows) * static_cast<double>(columns);
    } else {
        // Counts on the highest density everywhere, so a map that thins the hair brings fewer
        // strands than this.
        expected = area * rhoMax;
    }

    std::unique_ptr<GuideRootFilter> filter;
    uint64_t filterHash = 0;
    const double guideRadius = params().getNumber("guideRadius", 0.0);
    if (guideRadius > 0.0) {
        // Asking for a radius with no guides is an error, not a scalp left bald or fully covered.
        if (!guides || guides->guides.empty())
            throw GraphError("Scatter: guideRadius needs guides on the guides input (a Guides node)");
        const float margin = std::max(params().getFloat("tubeMargin", 0.0), 0.0f);
        filter = std::make_unique<GuideRootFilter>(*guides, sub, static_cast<float>(guideRadius), margin);
        filterHash = filter->hash();
    }
    // Must come before the size limits: an infinite area at density 0 gives a NaN count, which
    // every later comparison would let through.
    if (!std::isfinite(rhoMax) || !std::isfinite(area))
        throw GraphError("Scatter: the density (or the scalp's area) is not a finite number");
    if (expected > 5e7)
        throw GraphError(grid ? "Scatter: the grid would create more than 50M strands"
                              : "Scatter: density would create more than 50M strands");
    // Only a note; the evaluation goes on.
    if (expected > 2e6) {
        char text[256];
        quorvane::platform::snprintfC(
            text, sizeof text,
            "%.1fM strands: heavy (a human head has about 0.1-0.15M); renders, exports and a full preview "
            "hold every one. Lower the %s, or thin it with a density map",
            expected / 1e6, grid ? "grid's rows and columns" : "density");
        context.note(text);
    }

    // At 250 strands or fewer the preview is not thinned, as losing some of so few would show.
    const bool thinning = !params().getBool("previewAll", false) && expected > 250.0;
    // N is the share of the strands the preview shows; with thinning off it is at least 1.
    double N = thinning ? context.previewDensity : std::max<double>(context.previewDensity, 1.0);
    const double P = static_cast<double>(pointsPer) * expected;
    // The budget holds even when thinning is off. A million strands of 9 points make 9M points, so
    // a budget of 4.5M brings N down to 0.5. P cannot be 0 in the division, since then the test is
    // false.
    if (context.maxPoints > 0 && N * P > static_cast<double>(context.maxPoints)) {
        N = static_cast<double>(context.maxPoints) / P;
        budgetLimited_.exchange(1);
    } else {
        budgetLimited_.exchange(0);
    }
    const double Q = thinning ? previewSampleFraction(expected) : 1.0;
    // F is the share actually generated, never less than the sample share Q: N = 0.1 with Q = 0.25
    // generates a quarter. With thinning off Q is 1, and everything is generated.
    const double F = N >= 1.0 ? 1.0 : std::max(N, Q);
    const double pointsGenerated = F * P;
    // Only for a preview without a budget; with one, N was already lowered above.
    if (context.maxPoints == 0 && context.previewDensity < 1.0f && pointsGenerated > 6e7) {
        char text[256];
        quorvane::platform::snprintfC(
            text, sizeof text,
            "Scatter: the preview would have %.0fM points (%.0fk strands x %zu): lower the preview density, "
            "density or the Resample's segments",
            pointsGenerated / 1e6, context.previewDensity * expected / 1000.0, pointsPer);
        throw GraphError(text);
    }
    // Applies to full renders as well, and can refuse what the strand limit passes: 50M strands of
    // 9 points are 450M points.
    if (pointsGenerated > 4e8) {
        char text[256];
        quorvane::platform::snprintfC(
            text, sizeof text,
            "Scatter: %.0fM points (strands x %zu) is more than memory holds: lower the density or the "
            "Resample's segments",
            pointsGenerated / 1e6, pointsPer);
        throw GraphError(text);
    }

    // What the strands would take at the step's peak is measured before the
    // placement takes any of it: under a limit, or beside other processes,
    // the allocations would otherwise fail (or the memory killer strike)
    // only once most of what the process may have was taken. Beside its
    // position a point takes a word more while the strands are laid out;
    // a strand takes the placement's key and roots (scattered, evenly spread
    // and blended, and the kept ones gathered), its preview fate and kept
    // index, and the set's id, offset and root.
    {
        constexpr double kPointBytes = sizeof(Vec3f) + sizeof(float);
        constexpr double kStrandBytes =
            3 * sizeof(uint64_t) + 4 * sizeof(StrandRoot) + sizeof(int8_t) + sizeof(uint32_t);
        const double strands = F * expected;
        const double bytes = pointsGenerated * kPointBytes + strands * kStrandBytes;
        char what[128];
        quorvane::platform::snprintfC(what, sizeof what, "Scatter: %.0f strands of %zu points", strands, pointsPer);
        // A double beyond the range of uint64_t has no defined conversion, so such a size is given
        // as UINT64_MAX. An empty answer means the step may go on.
        const std::string refusal = stepMemoryRefusal(what, bytes < 1.8e19 ? static_cast<uint64_t>(bytes) : UINT64_MAX);
        if (!refusal.empty()) throw GraphError(refusal);
    }

    // The spreading runs on the rest pose, numbered as the placement surface.
    std::unique_ptr<ScalpMesh> rest;
    // Null without a rest pose; the blend below then uses the placement surface itself.
    if (surface.hasRest()) rest = std::make_unique<ScalpMesh>(surface.restPoints, surface.triangles);

    std::shared_ptr<const Placed> placed;
    uint64_t key = 0;
    bool hasKey = false;
    // Any randomness below 1 needs the even spread. It is made in full, with 1.0 in place of F, so
    // that one cached placement serves every preview density.
    if (!grid && randomness != 1.0f) {
        hasKey = placementKey(context, onCage ? *sub.cage : *scalp, sub, guides.get(), rhoMax, seed, filterHash, key);
        if (hasKey) placed = findPlaced(key);
        // Without a key the placement is made again at each evaluation and not stored.
        if (!placed) {
            placed = placeRandomRoots(surface, seed, density, rhoMax, true, 1.0, filter.get(), rest.get());
            if (hasKey) storePlaced(key, placed);
        }
    } else if (grid) {
        // Neither the grid nor the purely random layout is cached; both generate just the share F.
        placed = placeGridRoots(surface, params(), rows, columns, seed, F, density, filter.get());
    } else {
        placed = placeRandomRoots(surface, seed, density, rhoMax, false, F, filter.get(), rest.get());
    }

    const double T = N >= 1.0 ? 2.0 : N;
    const std::size_t count = placed->keys.size();
    std::vector<int8_t> fate = detail::touchedVector<int8_t>(count);
    // Whether every root is kept, and all at weight 1, gathered per block.
    constexpr std::size_t kFateBlock = 16384;
    // One byte for each block, which only that block's task writes: 40000 roots make 3 blocks. A
    // reduction over bytes spares the threads a shared flag.
    std::vector<uint8_t> dropped((count + kFateBlock - 1) / kFateBlock, 0), mixed(dropped.size(), 0);
    parallelRange(
        0, dropped.size(),
        [&](std::size_t b) {
            const std::size_t end = std::min(count, (b + 1) * kFateBlock);
            bool anyDropped = false, anyMixed = false;
            for (std::size_t i = b * kFateBlock; i < end; ++i) {
                // Decided from the root's key and the shares alone, so the same hair gets the same
                // answer whichever thread asks. A negative weight drops the root.
                const int w = previewWeight(placed->keys[i], T, Q);
                fate[i] = static_cast<int8_t>(w);
                anyDropped = anyDropped || w < 0;
                anyMixed = anyMixed || w != 1;
            }
            dropped[b] = anyDropped ? 1 : 0;
            mixed[b] = anyMixed ? 1 : 0;
        },
        1);
    const bool all = std::find(dropped.begin(), dropped.end(), 1) == dropped.end();
    bool uniform = std::find(mixed.begin(), mixed.end(), 1) == mixed.end();
    // Only when a root was dropped does the selection need its own list.
    std::vector<uint32_t> keptIndex;
    if (!all) {
        // Judged again over the kept roots only, since a dropped root also counted as mixed.
        // Weights 1, -1, 1 leave two roots of weight 1, and no channel is needed.
        uniform = true;
        for (std::size_t i = 0; i < count; ++i) {
            if (fate[i] < 0) continue;
            // Indices rise, so kept strands stay in placement order; 32 bits suffice for at most
            // about 50M roots.
            keptIndex.push_back(static_cast<uint32_t>(i));
            uniform = uniform && fate[i] == 1;
        }
    }
    const std::size_t kept = all ? count : keptIndex.size();
    auto placedIndex = [&](std::size_t k) { return all ? k : keptIndex[k]; };
    // The placement's own vector when every root was kept, else the kept entries.
    auto gather = [&](const std::vector<StrandRoot>& from) -> std::shared_ptr<const std::vector<StrandRoot>> {
        // An aliasing pointer: it points at the vector inside the placement and shares ownership
        // of the whole, so nothing is copied and the placement lives as long as the roots do. The
        // vector passed in must therefore belong to placed.
        if (all) return std::shared_ptr<const std::vector<StrandRoot>>(placed, &from);
        auto picked = std::make_shared<std::vector<StrandRoot>>(kept);
        parallelRange(
            0, kept, [&](std::size_t k) { (*picked)[k] = from[keptIndex[k]]; }, kGrain);
        return picked;
    };

    std::shared_ptr<const std::vector<StrandRoot>> roots;
    // These two cases take one root list as it is, without blending. Placements made for the first
    // of them were not asked for an even spread.
    if (grid || randomness == 1.0f) {
        roots = gather(placed->scatteredRoots);
    } else if (randomness == 0.0f) {
        roots = gather(placed->evenRoots);
    } else {
        // N belongs in this key, though not in the placement's, because the blended list holds
        // only the roots kept at that share.
        const uint64_t rootsKey =
            hashCombine(hashCombine(key, floatBits(randomness)), floatBits(static_cast<float>(N)));
        if (hasKey) roots = findRoots(rootsKey, placed.get());
        if (!roots) {
            // Both lists are gathered with the same selection, so entry k is the same hair's even
            // and random spot.
            roots = std::make_shared<const std::vector<StrandRoot>>(blendRoots(
                *gather(placed->evenRoots), *gather(placed->scatteredRoots), rest ? *rest : surface, randomness));
            if (hasKey) storeRoots(rootsKey, placed, roots);
        }
    }

    // Positions are left unfilled, so the loop at the end has to write every point of every
    // strand, the invalid ones included.
    out->resizeUniform(kept, pointsPer, StrandSet::SkipPositionFill);
    // When all kept strands weigh 1 the channel is left out, and strandRootData finds none.
    if (!uniform) {
        // Each kept root's weight, written into the channel's own array.
        std::vector<float>& channel = out->addStrandChannel("_preview", 1.0f);
        parallelRange(
            0, kept, [&](std::size_t k) { channel[k] = static_cast<float>(fate[placedIndex(k)]); }, kGrain);
    }
    std::vector<uint64_t>& ids = out->mutableIds();
    std::vector<StrandRoot>& outRoots = out->mutableRoots();
    std::vector<Vec3f>& positions = out->positionsForOverwrite();
    const std::vector<StrandRoot>& placedRoots = *roots;
    // Each point's distance along the normal, the same for every strand.
    std::vector<float> along(pointsPer);
    // With length 1 and 8 segments the distances are 0, 0.125 and so on up to exactly 1 at the
    // tip.
    for (std::size_t j = 0; j < pointsPer; ++j)
        along[j] = length * (static_cast<float>(j) / static_cast<float>(segments));
    parallelRange(
        0, kept,
        [&](std::size_t k) {
            // Keys are still in placement order and need placedIndex, while the roots were
            // gathered already and are read at k directly.
            ids[k] = placed->keys[placedIndex(k)];
            StrandRoot root = placedRoots[k];
            // Has to come before the scalp is asked anything, as the scalp knows only the refined
            // triangles.
            if (onCage) root = sub.plan->refinedRoot(root);
            const bool valid = scalp->contains(root);
            // A root the scalp does not contain keeps its strand and id, with all its points at
            // the origin, so the arrays stay aligned.
            const Vec3f p = valid ? scalp->positionAt(root) : Vec3f(0.0f, 0.0f, 0.0f);
            const Vec3f n = valid ? scalp->normalAt(root) : Vec3f(0.0f, 0.0f, 0.0f);
            StrandRoot stored = root;
            // The offset goes back on only after position and normal were read in the piece's own
            // numbering; a negative face stays as the mark of no triangle.
            if (stored.face >= 0) stored.face += faceOffset;
            outRoots[k] = stored;
            // Strands have equal point counts, so each task writes its own stretch and no two
            // overlap.
            Vec3f* pts = positions.data() + k * pointsPer;
            for (std::size_t j = 0; j < pointsPer; ++j) pts[j] = p + n * along[j];
        },
        kGrain);
    return NodeValue{std::shared_ptr<const StrandSet>(out)};
}

}  // namespace

// Each call of the factory makes a new operator with empty caches; adoptCache is what carries
// earlier ones over.
void registerScatterOperator(OperatorRegistry& registry) {
    registry.add("Scatter",
                 OperatorInfo{"grow", "Roots over the scalp: how many hairs, and where.",
                              "density count roots number hairs", "", false},
                 [] { return std::make_unique<ScatterOp>(); });
}

}  // namespace quorvane
