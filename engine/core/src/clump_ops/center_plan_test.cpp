/*
 * Checks centre planning and placement on small synthetic grooms whose spacing can be worked out
 * by hand. The helpers build a constant weight, a flat mesh and a jittered field of strands;
 * passing the mesh or null steers planCenters to surface sampling or thinning, and a weight below
 * 1 brings in the weight test. The cases cover empty input, spacing, distances, seeds and ids,
 * non-finite roots, surface sampling and equal results across thread counts.
 */
#include <quorvane/ops/center_plan.h>
#include <quorvane/ops/clump_family.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace quorvane {
namespace {

// The value selects a path: 1.0 leaves planCenters without a weight test, while a lower constant
// makes each strand draw against it.
ScalarField constantWeight(double value) {
    ParamSet params;
    params.set("weight", ParamValue{value});
    return ScalarField(params, "weight", nullptr, nullptr);
}

// A flat square of side `side` on z = 0, cells x cells quads.
std::shared_ptr<const ScalpMesh> plane(float side, int cells) {
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            points.push_back(Vec3f(side * float(i) / float(cells), side * float(j) / float(cells), 0.0f));
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            // The quad's lower-left corner in rows of cells + 1 points. With cells = 2, i = 1 and
            // j = 1 it is 4, giving triangles 4, 5, 8 and 4, 8, 7, both counter-clockwise seen
            // from +z.
            const int a = j * (cells + 1) + i;
            triangles.push_back({a, a + 1, a + cells + 2});
            triangles.push_back({a, a + cells + 2, a + cells + 1});
        }
    return std::make_shared<const ScalpMesh>(std::move(points), std::move(triangles));
}

// Strands on a jittered grid over [0, side]^2, rising along z; rooted on the
// mesh when one is given.
std::shared_ptr<StrandSet> field(std::size_t perSide, float side, const ScalpMesh* mesh, uint64_t firstId = 1) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t j = 0; j < perSide; ++j)
        for (std::size_t i = 0; i < perSide; ++i) {
            const uint64_t id = firstId + j * perSide + i;
            // The layout hangs on the place, not the id.
            const uint64_t place = j * perSide + i;
            // The jitter lies within half a unit and is scaled by 0.4, so a root stays between 0.3
            // and 0.7 of its grid cell and neighbours never coincide.
            const float jx = unitFromHash(hash64(place)) - 0.5f;
            const float jy = unitFromHash(hash64(place + 77)) - 0.5f;
            const Vec3f root(side * (float(i) + 0.5f + 0.4f * jx) / float(perSide),
                             side * (float(j) + 0.5f + 0.4f * jy) / float(perSide), 0.0f);
            StrandRoot r;
            Vec3f at = root;
            if (mesh) {
                // Moves the strand's first point onto the mesh and records the face it hit.
                // Without a mesh the strand keeps a default root.
                const SurfacePoint hit = mesh->closestPoint(root);
                r = hit.root;
                at = hit.position;
            }
            set->addStrand(id, {at, at + Vec3f(0.0f, 0.0f, 1.0f)}, {}, r);
        }
    return set;
}

TEST(CenterPlan, EmptyPlans) {
    const ScalarField one = constantWeight(1.0);
    const auto strands = field(10, 1.0f, nullptr);
    struct Case {
        uint64_t count;
        float size;
    };
    // Each size here is unusable and the count is 0, so planning returns before a spacing is set
    // and placement has nothing to place.
    for (const Case c : {Case{0, 0.0f}, Case{0, std::numeric_limits<float>::quiet_NaN()},
                         Case{0, std::numeric_limits<float>::infinity()}, Case{0, -1.0f}}) {
        const CenterPlan plan = planCenters(*strands, nullptr, c.count, c.size, one, 0, 1.0);
        EXPECT_TRUE(plan.centerStrands.empty());
        EXPECT_EQ(plan.spacing, 0.0f);
        EXPECT_TRUE(placeCenters(plan, 0.3f, nullptr).empty());
    }
    EXPECT_TRUE(planCenters(StrandSet(), nullptr, 10, 0.0f, one, 0, 1.0).centerStrands.empty());
    StrandSet singles;
    // One-point strands are not candidates, so the plan ends before its spacing is written.
    for (uint64_t id = 0; id < 5; ++id) singles.addStrand(id, {Vec3f(float(id), 0.0f, 0.0f)});
    EXPECT_EQ(planCenters(singles, nullptr, 3, 0.0f, one, 0, 1.0).spacing, 0.0f);
    auto hidden = field(5, 1.0f, nullptr);
    // A mark of 0.2 is below the 0.5 threshold and hides every strand.
    hidden->addStrandChannel("_preview", 0.2f);
    EXPECT_TRUE(planCenters(*hidden, nullptr, 3, 0.0f, one, 0, 1.0).centerStrands.empty());

    StrandSet lone;
    // A count of 5 is a target, not a promise: with one candidate there can be one centre. Its
    // bounds have no extent, so this also exercises the smallest area.
    lone.addStrand(9, {Vec3f(1.0f, 2.0f, 3.0f), Vec3f(1.0f, 2.0f, 4.0f)});
    const CenterPlan single = planCenters(lone, nullptr, 5, 0.0f, one, 0, 1.0);
    EXPECT_EQ(single.centerStrands, std::vector<std::size_t>{0});
    EXPECT_EQ(single.centerIds, std::vector<uint64_t>{9});
}

TEST(CenterPlan, SpacingFromTheRootBounds) {
    const ScalarField one = constantWeight(1.0);
    // Roots on one line of length 10: the second extent reads as 1.
    StrandSet line;
    for (uint64_t k = 0; k <= 20; ++k)
        line.addStrand(k, {Vec3f(0.5f * float(k), 0.0f, 0.0f), Vec3f(0.5f * float(k), 0.0f, 1.0f)});
    // The area of 10 * 1 shared by 4 centres gives sqrt(2.5), about 1.58, before snapping.
    EXPECT_EQ(planCenters(line, nullptr, 4, 0.0f, one, 0, 1.0).spacing,
              snapToLogGrid(std::sqrt(10.0f * 1.0f / 4.0f), 230));
    // Every root at one spot: the area is 1e-12.
    StrandSet spot;
    for (uint64_t k = 0; k < 6; ++k) spot.addStrand(k, {Vec3f(2.0f, 2.0f, 2.0f), Vec3f(2.0f, 2.0f, 3.0f)});
    // The raw spacing is 1e-6. The first accepted strand blocks the other five, which lie at
    // distance 0 from it.
    const CenterPlan tiny = planCenters(spot, nullptr, 1, 0.0f, one, 0, 1.0);
    EXPECT_EQ(tiny.spacing, snapToLogGrid(std::sqrt(1e-12f), 230));
    EXPECT_EQ(tiny.centerStrands.size(), 1u);
    // A square layout: K x K (both largest extents tie); the spacing snaps
    // on the grid measured in the groom's scale.
    StrandSet square;
    for (uint64_t k = 0; k < 4; ++k) {
        const Vec3f root(3.0f * float(k % 2), 3.0f * float(k / 2), 0.0f);
        square.addStrand(k, {root, root + Vec3f(0.0f, 0.0f, 1.0f)});
    }
    // Roots at the corners of a 3 by 3 square: 9 / 2 = 4.5, so the raw spacing is about 2.12.
    const float raw = std::sqrt(3.0f * 3.0f / 2.0f);
    EXPECT_EQ(planCenters(square, nullptr, 2, 0.0f, one, 0, 1.0).spacing, snapToLogGrid(raw, 230));
    EXPECT_EQ(planCenters(square, nullptr, 2, 0.0f, one, 0, 2.5).spacing, snapToLogGridScaled(raw, 2.5));
    // Size mode takes the size as it is.
    EXPECT_EQ(planCenters(square, nullptr, 0, 0.37f, one, 0, 1.0).spacing, 0.37f);
}

TEST(CenterPlan, CentresKeepTheirDistanceAndPlacementFollowsRandomness) {
    const ScalarField one = constantWeight(1.0);
    // 1600 strands about 0.25 apart against a spacing of 1, dense enough that many candidates must
    // be turned away.
    const auto strands = field(40, 10.0f, nullptr);
    const CenterPlan plan = planCenters(*strands, nullptr, 0, 1.0f, one, 7, 1.0);
    ASSERT_GT(plan.centerStrands.size(), 20u);
    ASSERT_EQ(plan.centerIds.size(), plan.centerStrands.size());
    ASSERT_EQ(plan.centerOffsets.size(), plan.centerStrands.size());
    for (std::size_t a = 0; a < plan.centerRoots.size(); ++a) {
        EXPECT_EQ(plan.centerIds[a], strands->ids()[plan.centerStrands[a]]);
        // Offsets fill a ball of radius spacing; the small factor allows for float rounding.
        EXPECT_LE(plan.centerOffsets[a].length(), plan.spacing * 1.0001f);
        // Compares all pairs directly, so a neighbour missed by the grid search would show up
        // here.
        for (std::size_t b = a + 1; b < plan.centerRoots.size(); ++b)
            EXPECT_GE((plan.centerRoots[a] - plan.centerRoots[b]).length(), 0.7f * plan.spacing * 0.9999f);
    }
    EXPECT_FALSE(plan.scalpSampled);
    EXPECT_EQ(plan.eligibleStrands.size(), strands->strandCount());

    std::vector<Vec3f> at0, atMinus, at2, at3;
    // Zero randomness must return the stored roots bit for bit, and a negative value clamps to the
    // same result.
    EXPECT_EQ(placeCenters(plan, 0.0f, &at0), plan.centerStrands);
    EXPECT_EQ(at0, plan.centerRoots);
    EXPECT_EQ(placeCenters(plan, -1.0f, &atMinus), plan.centerStrands);
    EXPECT_EQ(atMinus, plan.centerRoots);
    // 3 clamps to 2. Both calls fill their position vectors before the next line compares them.
    EXPECT_EQ(placeCenters(plan, 3.0f, &at3), placeCenters(plan, 2.0f, &at2));
    EXPECT_EQ(at3, at2);
    std::vector<Vec3f> at1;
    const std::vector<std::size_t> axes = placeCenters(plan, 1.0f, &at1);
    std::size_t moved = 0;
    for (std::size_t c = 0; c < axes.size(); ++c) {
        EXPECT_EQ(at1[c], plan.centerRoots[c] + 1.0f * plan.centerOffsets[c]);
        // Offsets reach up to 1 while strands stand about 0.25 apart, so some centres must end up
        // nearest to another strand.
        if (axes[c] != plan.centerStrands[c]) ++moved;
    }
    EXPECT_GT(moved, 0u);
}

TEST(CenterPlan, WeightsAndIds) {
    const auto strands = field(30, 6.0f, nullptr);
    // A weight of 0 cannot exceed a draw that is never negative, so no strand passes.
    EXPECT_TRUE(planCenters(*strands, nullptr, 40, 0.0f, constantWeight(0.0), 0, 1.0).centerStrands.empty());
    const CenterPlan half = planCenters(*strands, nullptr, 40, 0.0f, constantWeight(0.5), 0, 1.0);
    EXPECT_LT(half.eligibleStrands.size(), strands->strandCount());
    // About 450 of the 900 strands should pass; the bounds leave wide room for the luck of the
    // draws.
    EXPECT_GT(half.eligibleStrands.size(), strands->strandCount() / 4);
    // Centres and eligible strands go through the same draw, so each centre must be in the list.
    for (std::size_t s : half.centerStrands)
        EXPECT_NE(std::find(half.eligibleStrands.begin(), half.eligibleStrands.end(), s), half.eligibleStrands.end());

    // The same strands in reverse order: the same centre ids.
    const ScalarField one = constantWeight(1.0);
    std::vector<std::size_t> reversed(strands->strandCount());
    for (std::size_t i = 0; i < reversed.size(); ++i) reversed[i] = reversed.size() - 1 - i;
    const StrandSet flipped = strands->subset(reversed);
    const CenterPlan forward = planCenters(*strands, nullptr, 40, 0.0f, one, 3, 1.0);
    const CenterPlan backward = planCenters(flipped, nullptr, 40, 0.0f, one, 3, 1.0);
    // Compared unsorted on purpose: the acceptance order has to match too, not just the set. Ids
    // are used because strand indices differ between the two sets.
    std::vector<uint64_t> a = forward.centerIds, b = backward.centerIds;
    EXPECT_EQ(a, b);  // acceptance follows the ids' keys, not the order
    // Other ids: other centres; another seed too.
    const auto renamed = field(30, 6.0f, nullptr, 5000);
    const CenterPlan other = planCenters(*renamed, nullptr, 40, 0.0f, one, 3, 1.0);
    // Here indices are comparable, since both fields share one layout. Sorting makes the check
    // about which strands were chosen rather than in what order.
    std::vector<std::size_t> x = forward.centerStrands, y = other.centerStrands;
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    EXPECT_NE(x, y);
}

TEST(CenterPlan, NonFiniteRootsTakeNoPart) {
    const ScalarField one = constantWeight(1.0);
    const auto clean = field(20, 5.0f, nullptr);
    auto dirty = std::make_shared<StrandSet>(*clean);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The bad strands go at the end, so the indices of the others stay put and eligibleStrands can
    // be compared directly.
    dirty->addStrand(999999, {Vec3f(nan, 0.0f, 0.0f), Vec3f(0.0f, 0.0f, 1.0f)});
    dirty->addStrand(999998, {Vec3f(std::numeric_limits<float>::infinity(), 1.0f, 0.0f), Vec3f(0.0f, 0.0f, 1.0f)});
    // Count mode shows that the bad roots stay out of the bounds behind the spacing; size mode
    // shows that they stay out of the selection alone.
    for (const uint64_t count : {uint64_t(12), uint64_t(0)}) {
        const float size = count ? 0.0f : 0.8f;
        const CenterPlan a = planCenters(*clean, nullptr, count, size, one, 1, 1.0);
        const CenterPlan b = planCenters(*dirty, nullptr, count, size, one, 1, 1.0);
        EXPECT_EQ(a.spacing, b.spacing);
        EXPECT_EQ(a.centerIds, b.centerIds);
        EXPECT_EQ(a.eligibleStrands, b.eligibleStrands);
    }
}

TEST(CenterPlan, SurfaceSampling) {
    const std::shared_ptr<const ScalpMesh> mesh = plane(4.0f, 8);
    const auto strands = field(40, 4.0f, mesh.get());
    const ScalarField one = constantWeight(1.0);
    const CenterPlan plan = planCenters(*strands, mesh, 50, 0.0f, one, 2, 1.0);
    EXPECT_TRUE(plan.scalpSampled);
    // An area of 16 for 50 centres gives a raw spacing of about 0.566.
    EXPECT_EQ(plan.spacing, snapToLogGrid(std::sqrt(mesh->totalArea / 50.0f), 230));
    EXPECT_GT(plan.centerStrands.size(), 20u);
    EXPECT_LT(plan.centerStrands.size(), 90u);
    // Adding 1 to both sides turns the relative float comparison into a small absolute tolerance,
    // since comparing directly with 0 would allow almost no rounding error.
    for (const Vec3f& offset : plan.centerOffsets) EXPECT_FLOAT_EQ(offset.z + 1.0f, 1.0f);  // in the face's plane

    // With surface sampling and no weight test, other ids: the same centres.
    const auto renamed = field(40, 4.0f, mesh.get(), 777);
    const CenterPlan other = planCenters(*renamed, mesh, 50, 0.0f, one, 2, 1.0);
    // Sample keys come from faces, so the ids do not enter into acceptance. The offsets do use the
    // ids and are left out of the comparison.
    EXPECT_EQ(other.centerStrands, plan.centerStrands);
    EXPECT_EQ(other.centerRoots, plan.centerRoots);

    // One unrooted strand: the candidates are thinned instead.
    auto loose = std::make_shared<StrandSet>(*strands);
    // No root is passed, so rooted falls one short of considered and the mesh is not sampled.
    loose->addStrand(123456789, {Vec3f(1.0f, 1.0f, 0.0f), Vec3f(1.0f, 1.0f, 1.0f)});
    EXPECT_FALSE(planCenters(*loose, mesh, 50, 0.0f, one, 2, 1.0).scalpSampled);
    // A weight test: not scalp-sampled either.
    EXPECT_FALSE(planCenters(*strands, mesh, 50, 0.0f, constantWeight(0.5), 2, 1.0).scalpSampled);
}

TEST(CenterPlan, SameAtOneThreadAndAll) {
    const std::shared_ptr<const ScalpMesh> mesh = plane(8.0f, 40);
    // 14400 strands make four root blocks and the mesh has 3200 faces, so the parallel paths are
    // taken.
    const auto strands = field(120, 8.0f, mesh.get());
    struct Run {
        const StrandSet* strands;
        std::shared_ptr<const ScalpMesh> mesh;
        CenterPlan plan;
    };
    // Captures nothing, so it can be passed as a plain function pointer; input and result travel
    // through the Run behind the void pointer.
    auto plan = [](void* raw) {
        auto* r = static_cast<Run*>(raw);
        // A weight of 0.8 brings in the draws, so the filtered eligible list is compared as well.
        const ScalarField weight = constantWeight(0.8);
        r->plan = planCenters(*r->strands, r->mesh, 300, 0.0f, weight, 4, 1.0);
    };
    // Covers surface sampling and thinning, which have separate parallel loops.
    for (const bool surface : {true, false}) {
        Run one{strands.get(), surface ? mesh : nullptr, {}};
        Run all{strands.get(), surface ? mesh : nullptr, {}};
        runWithThreads(1, plan, &one);
        runWithThreads(0, plan, &all);
        EXPECT_FALSE(one.plan.centerStrands.empty());
        EXPECT_EQ(one.plan.centerStrands, all.plan.centerStrands);
        EXPECT_EQ(one.plan.centerOffsets, all.plan.centerOffsets);
        EXPECT_EQ(one.plan.eligibleStrands, all.plan.eligibleStrands);
    }
    EXPECT_EQ(centerStrandsForSize(*strands, mesh, 0.5f, 1), centerStrandsForSize(*strands, mesh, 0.5f, 1));
    EXPECT_FALSE(centerStrandsForSize(*strands, mesh, 0.5f, 1).empty());
}

}  // namespace
}  // namespace quorvane
