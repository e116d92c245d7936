/*
 * Exercises strand scattering at three levels: the free placement functions, the Scatter operator
 * evaluated end to end, and the guide filter that limits where roots may lie. Most tests grow on a
 * unit square, whose area of 1 makes density equal the expected strand count. The thread joining
 * them is the key of a root: a hash of seed, triangle and index that becomes the strand's id, and
 * whose unit value decides whether a preview keeps the strand. Expected values are therefore
 * recomputed from keys or ids, not stored. Operator tests go through makeScatter() and run(), and
 * several evaluate one operator repeatedly to check what carries over between runs.
 */
#include "growth/scatter_placement.h"

#include "foundation/threads/machine_memory.h"

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/scalp/subdivision.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// The unit square in z = 0 as two triangles of area 0.5, with UVs equal to x, y.
std::shared_ptr<ScalpMesh> unitSquare() {
    auto mesh = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                            std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    // One UV per triangle corner, six in triangle order, so the two vertices on the shared
    // diagonal appear twice.
    mesh->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return mesh;
}

// The registry is local and destroyed on return, so the operator must be usable without it.
// Defaults are applied here, which lets a test set just the parameters it is about.
std::unique_ptr<Operator> makeScatter() {
    OperatorRegistry registry;
    registerScatterOperator(registry);
    auto op = registry.create("Scatter");
    op->applyDefaults();
    return op;
}

// Holds what one evaluation leaves behind: shared ownership of the strands and a copy of the
// notes, so both outlive the sink that collected them.
struct ScatterRun {
    std::shared_ptr<const StrandSet> strands;
    std::vector<std::string> notes;
};

// Evaluates with the scalp as the sole input; a test that needs guides has to call evaluate()
// itself. The context is taken by value, so a caller can reuse its own for a second run.
ScatterRun run(Operator& op, const std::shared_ptr<const ScalpMesh>& scalp, EvalContext context = {}) {
    NotesSink sink;
    // Points at a local, which is valid for the evaluate() call below and must not be kept beyond
    // it.
    context.notesSink = &sink;
    NodeValue out = op.evaluate(context, {NodeValue{scalp}});
    return {strandsFromValue(&out), sink.texts};
}

// Turns a failure into text that can be compared. An exception other than GraphError passes
// through and fails the test, and a call that succeeds yields "no error", which no expected
// message matches.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

TEST(ScatterPlacement, PreviewSampleFractionHalvesPerDoublingDownToTheFloor) {
    // The values are powers of two until the floor: 5000 / 100000 is 0.05, and the expected 0.0625
    // is the next power of two above it. The floor is written as a widened 0.03f because the
    // comparison is exact and 0.03 as a double is a different number.
    const struct {
        double expected, fraction;
    } cases[] = {{100.0, 1.0}, {5000.0, 1.0}, {10000.0, 0.5}, {100000.0, 0.0625}, {1e7, static_cast<double>(0.03f)}};
    for (const auto& c : cases) EXPECT_EQ(previewSampleFraction(c.expected), c.fraction) << c.expected;
}

TEST(ScatterPlacement, PreviewWeightFollowsTheKeysUnitValue) {
    for (uint64_t key = 0; key < 2000; ++key) {
        const double u = unitFromHash(hash64(key));
        // The second argument is the shown density, the third the sample fraction. A unit value
        // below both gives 1, one in the sample but not shown gives 2, and one in neither gives
        // -1.
        const int w = previewWeight(key, 0.01, 0.0625);
        if (u < 0.01)
            EXPECT_EQ(w, 1);
        else if (u < 0.0625)
            EXPECT_EQ(w, 2);
        else
            EXPECT_EQ(w, -1);
        // Unit values lie below 1, so a density of 2 and a full sample must give weight 1 whatever
        // the key; densities above 1 are legal input.
        EXPECT_EQ(previewWeight(key, 2.0, 1.0), 1);
    }
}

TEST(ScatterPlacement, TrianglesGetTheirExpectedCandidatesAndDoublingKeepsEveryRoot) {
    auto scalp = unitSquare();
    ParamSet params;
    params.set("density", ParamValue{100.0});
    const ScalarField density(params, "density", scalp.get(), nullptr);
    // Even spreading is off and the fraction is 1.0, so no candidate is thinned away and the count
    // is exact: 100 x 0.5 = 50 per triangle.
    auto a = placeRandomRoots(*scalp, 0, density, 100.0, false, 1.0, nullptr, nullptr);
    ASSERT_EQ(a->keys.size(), 100u);
    const uint64_t s = hash64(0);
    // A key depends on seed, triangle and index within the triangle, not on density. That is what
    // lets a denser run extend a sparser one instead of reshuffling it.
    for (uint64_t t = 0; t < 2; ++t)
        for (uint64_t j = 0; j < 50; ++j) EXPECT_EQ(a->keys[t * 50 + j], hashCombine(hashCombine(s, t), j));
    auto b = placeRandomRoots(*scalp, 0, density, 200.0, false, 1.0, nullptr, nullptr);
    ASSERT_EQ(b->keys.size(), 200u);
    // Roots are stored triangle by triangle, so the same root moves to a later slot when the
    // density doubles: i = 60 is triangle 1, index 10, found at 60 in the first run and at 110 in
    // the second.
    for (std::size_t i = 0; i < 100; ++i) {
        const std::size_t t = i / 50, j = i % 50;
        EXPECT_EQ(b->keys[t * 100 + j], a->keys[i]);
        EXPECT_EQ(b->scatteredRoots[t * 100 + j], a->scatteredRoots[i]);
    }
}

// A key stays while its unit value is below the fraction, so whatever passes at 0.2 also passes at
// 0.5. Raising a preview's density thus adds strands without replacing those already on screen.
TEST(ScatterPlacement, RaisingTheFractionKeepsASuperset) {
    auto scalp = unitSquare();
    ParamSet params;
    params.set("density", ParamValue{2000.0});
    const ScalarField density(params, "density", scalp.get(), nullptr);
    auto low = placeRandomRoots(*scalp, 3, density, 2000.0, false, 0.2, nullptr, nullptr);
    auto high = placeRandomRoots(*scalp, 3, density, 2000.0, false, 0.5, nullptr, nullptr);
    // Looked up by key, since thinning shifts the positions of the roots that remain.
    const std::set<uint64_t> keys(high->keys.begin(), high->keys.end());
    for (uint64_t k : low->keys) EXPECT_TRUE(keys.count(k));
    // Rules out the trivial pass in which both fractions keep the same roots.
    EXPECT_LT(low->keys.size(), high->keys.size());
    // The same rule for a grid of 40 x 40 = 1600 cells.
    auto gridLow = placeGridRoots(*scalp, params, 40, 40, 3, 0.2, density, nullptr);
    auto gridHigh = placeGridRoots(*scalp, params, 40, 40, 3, 0.5, density, nullptr);
    const std::set<uint64_t> gridKeys(gridHigh->keys.begin(), gridHigh->keys.end());
    for (uint64_t k : gridLow->keys) EXPECT_TRUE(gridKeys.count(k));
}

TEST(ScatterPlacement, EvenSpreadingKeepsKeysAndSeparatesRoots) {
    auto scalp = unitSquare();
    ParamSet params;
    params.set("density", ParamValue{400.0});
    const ScalarField density(params, "density", scalp.get(), nullptr);
    auto placed = placeRandomRoots(*scalp, 1, density, 400.0, true, 1.0, nullptr, nullptr);
    // The two lists are parallel: entry i is one strand's even and scattered position, which is
    // what blendRoots() relies on to pair them.
    ASSERT_EQ(placed->evenRoots.size(), placed->scatteredRoots.size());
    // Smallest distance between any two roots, by comparing all pairs; quadratic, which is fine
    // for the 400 roots here.
    auto closest = [&](const std::vector<StrandRoot>& roots) {
        std::vector<Vec3f> p;
        for (const StrandRoot& r : roots) p.push_back(scalp->positionAt(r));
        float best = 1e9f;
        for (std::size_t i = 0; i < p.size(); ++i)
            for (std::size_t j = i + 1; j < p.size(); ++j) best = std::min(best, (p[i] - p[j]).length());
        return best;
    };
    // Blue noise keeps roots apart far better than white noise does.
    EXPECT_GT(closest(placed->evenRoots), 2.0f * closest(placed->scatteredRoots));
    // Halfway between the two placements. The square is flat and convex, so the straight midpoint
    // of two roots lies on the surface even when they are on different triangles, and can be
    // compared directly.
    const auto half = blendRoots(placed->evenRoots, placed->scatteredRoots, *scalp, 0.5f);
    ASSERT_EQ(half.size(), placed->evenRoots.size());
    for (std::size_t i = 0; i < half.size(); ++i) {
        const Vec3f e = scalp->positionAt(placed->evenRoots[i]);
        const Vec3f r = scalp->positionAt(placed->scatteredRoots[i]);
        EXPECT_NEAR((scalp->positionAt(half[i]) - (e + r) * 0.5f).length(), 0.0f, 1e-5f);
    }
}

TEST(ScatterNode, GrowsStraightStrandsWithStableIds) {
    auto op = makeScatter();
    op->params().set("density", ParamValue{100.0});
    const ScatterRun r = run(*op, unitSquare());
    ASSERT_EQ(r.strands->strandCount(), 100u);
    EXPECT_EQ(r.strands->uniformPointCount(), 9u);
    // The channel is absent, not filled with ones, when a run is small enough to need no thinning,
    // so readers must expect a null.
    EXPECT_EQ(r.strands->strandChannel("_preview"), nullptr);
    for (std::size_t i = 0; i < 100; ++i) {
        // Nine points are eight segments: p[0] is the root on the square and p[8] the tip, one
        // default length above it.
        const Vec3f* p = r.strands->strandPoints(i);
        EXPECT_EQ(p[0].z, 0.0f);
        EXPECT_NEAR(p[8].z, 1.0f, 1e-6f);
        // Strand ids are the placement keys themselves, here with seed 0. Changing how keys are
        // combined would change the identity of existing strands.
        EXPECT_EQ(r.strands->ids()[i], hashCombine(hashCombine(hash64(0), i / 50), i % 50));
    }
}

// A scalp far past the units where its edges' cross products square past a
// float (about 4.3e9) grows the unit square's strands at its own scale: the
// same roots, straight along unit normals.
TEST(ScatterNode, LargeScalpsGrowTheSameStrands) {
    auto op = makeScatter();
    op->params().set("density", ParamValue{100.0});
    const ScatterRun unit = run(*op, unitSquare());
    ASSERT_EQ(unit.strands->strandCount(), 100u);
    // Below about 1e-9 units the squares of the cross products underflow.
    for (const double scale : {1e5, 1e10, 1e15, 1e-11, 1e-12, 1e-15, 1e-17}) {
        auto scalp = unitSquare();
        std::vector<Vec3f> points = scalp->points;
        for (Vec3f& p : points) p = p * static_cast<float>(scale);
        auto large = std::make_shared<ScalpMesh>(scalp->withPoints(points));
        // Area grows with the square of the scale, so density shrinks by the same factor and the
        // expected count stays 100. At 1e-17 this gives a density of 1e36, still within a float's
        // range.
        op->params().set("density", ParamValue{100.0 / (scale * scale)});
        op->params().set("length", ParamValue{scale});
        const ScatterRun r = run(*op, large);
        ASSERT_EQ(r.strands->strandCount(), 100u) << scale;
        // Compared exactly: a root is stored as a place within a triangle, which does not depend
        // on the triangle's size.
        EXPECT_EQ(r.strands->roots(), unit.strands->roots()) << scale;
        for (std::size_t i = 0; i < 100; ++i) {
            EXPECT_NEAR(large->normalAt(r.strands->roots()[i]).length(), 1.0f, 1e-6f) << scale;
            const Vec3f* p = r.strands->strandPoints(i);
            // Brought back to unit size first, so one tolerance serves scales from 1e-17 to 1e15.
            const Vec3f along = (p[8] - p[0]) / static_cast<float>(scale);
            EXPECT_NEAR((along - Vec3f(0, 0, 1)).length(), 0.0f, 1e-5f) << scale << " strand " << i;
        }
    }
}

// Past about 1.84e19 units the float cross product of a triangle's legs is
// past a float while its area is not: a right triangle with legs up to about
// 2.6e19 grows the strands of the unit one. One past that, or beside others
// on a scalp, is refused rather than grown as no strands or fewer.
TEST(ScatterNode, TrianglesPastAFloatsCrossProductGrowOrAreRefused) {
    // Builds a right triangle of area legs x legs / 2, optionally with a second one.
    const auto triangle = [](double legs, bool withAnother) {
        std::vector<Vec3f> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        for (Vec3f& p : points) p = p * static_cast<float>(legs);
        std::vector<ScalpMesh::Triangle> triangles = {{0, 1, 2}};
        if (withAnother) {
            // Added after the scaling, so the second triangle keeps legs of 1 and an ordinary area
            // whatever the size of the first.
            points.insert(points.end(), {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
            triangles.push_back({3, 4, 5});
        }
        return std::make_shared<ScalpMesh>(points, triangles);
    };
    auto op = makeScatter();
    op->params().set("density", ParamValue{2000.0});
    const ScatterRun unit = run(*op, triangle(1.0, false));
    ASSERT_EQ(unit.strands->strandCount(), 1000u);
    // At 1.9e19 the cross product is 3.61e38, past the float limit of about 3.40e38, while the
    // area is half that. At 2.6e19 the area is 3.38e38 and just fits.
    for (const double legs : {1.9e19, 2.2e19, 2.6e19}) {
        const auto scalp = triangle(legs, false);
        // Makes sure the mesh kept a usable area, so that a wrong count below points at the
        // scattering.
        ASSERT_GT(scalp->totalArea, 0.0f) << legs;
        op->params().set("density", ParamValue{2000.0 / (legs * legs)});
        op->params().set("length", ParamValue{legs});
        const ScatterRun r = run(*op, scalp);
        // Float rounding in area times density may shift the total by a strand.
        EXPECT_NEAR(double(r.strands->strandCount()), 1000.0, 1.0) << legs;
        for (std::size_t i = 0; i < r.strands->strandCount(); ++i)
            ASSERT_NEAR(scalp->normalAt(r.strands->roots()[i]).length(), 1.0f, 1e-6f) << legs;
    }
    // An area of 2.7e19 squared over 2 is about 3.6e38, which at this density would be some 36
    // strands. The refusal therefore comes from the area not fitting a float, not from the strand
    // count.
    op->params().set("density", ParamValue{1e-37});
    op->params().set("length", ParamValue{1.0});
    for (const auto& [legs, another] : {std::pair{2.7e19, false}, std::pair{2.7e19, true}}) {
        EXPECT_EQ(errorOf([&] { run(*op, triangle(legs, another)); }),
                  "Scatter: the density (or the scalp's area) is not a finite number")
            << legs << (another ? " beside another" : "");
    }
}

// At 100000 expected strands the sample fraction is 0.0625, larger than the preview density of
// 0.01. The output holds the whole sample, about 6250 strands, of which about 1000 are marked 1 as
// shown and the rest 2 as sample only.
TEST(ScatterNode, ThinnedPreviewMarksTheSampleSubset) {
    auto op = makeScatter();
    op->params().set("density", ParamValue{100000.0});
    EvalContext context;
    context.previewDensity = 0.01f;
    const ScatterRun r = run(*op, unitSquare(), context);
    const std::vector<float>* preview = r.strands->strandChannel("_preview");
    ASSERT_NE(preview, nullptr);
    std::size_t shown = 0;
    for (std::size_t i = 0; i < r.strands->strandCount(); ++i) {
        // Recomputed from the id alone, which shows that membership needs no other stored state.
        const float u = unitFromHash(hash64(r.strands->ids()[i]));
        EXPECT_LT(u, 0.0625f);
        EXPECT_EQ((*preview)[i], u < 0.01f ? 1.0f : 2.0f);
        shown += (*preview)[i] == 1.0f;
    }
    EXPECT_NEAR(static_cast<double>(shown), 1000.0, 150.0);
    EXPECT_NEAR(static_cast<double>(r.strands->strandCount()), 6250.0, 400.0);
}

TEST(ScatterNode, PointBudgetLowersThePreviewDensity) {
    auto op = makeScatter();
    op->params().set("density", ParamValue{100000.0});
    EXPECT_TRUE(op->holdsPlacement());  // before any evaluation
    EvalContext context;
    // A budget of 1M points takes all 100000 strands at 9 points each, 900000 in total, so the
    // first run is not thinned.
    context.maxPoints = 1000000;
    const ScatterRun eight = run(*op, unitSquare(), context);
    EXPECT_FALSE(op->holdsPlacement());
    // Every root is shown; the channel still marks the sample subset.
    EXPECT_EQ(eight.strands->strandCount(), 100000u);
    // Twenty segments are 21 points a strand, 2.1M in total, so the budget now allows a fraction
    // of 1000000 / 2100000, about 0.476.
    context.strandSegments = 20;
    const ScatterRun twenty = run(*op, unitSquare(), context);
    // The same operator reported false after the full run, so the flag follows the latest
    // evaluation and can go back to true.
    EXPECT_TRUE(op->holdsPlacement());
    const double n = 1000000.0 / 2100000.0;
    const std::vector<float>* preview = twenty.strands->strandChannel("_preview");
    ASSERT_NE(preview, nullptr);
    for (std::size_t i = 0; i < twenty.strands->strandCount(); ++i) {
        const double u = unitFromHash(hash64(twenty.strands->ids()[i]));
        EXPECT_LT(u, n);
        // Here the shown density exceeds the sample fraction, which brings in the third mark: 0
        // for a strand that is shown but outside the sample.
        EXPECT_EQ((*preview)[i], u < 0.0625 ? 1.0f : 0.0f);
    }
    EXPECT_NEAR(static_cast<double>(twenty.strands->strandCount()), 100000.0 * n, 1500.0);
}

TEST(ScatterNode, GridLimitsFailOrNote) {
    auto op = makeScatter();
    op->params().set("layout", ParamValue{std::string("uvGrid")});
    // 8000 x 8000 is 64M cells, above the 50M cap, so this fails; 2000 x 2000 below is 4M, which
    // passes with a note.
    op->params().set("gridRows", ParamValue{int64_t(8000)});
    op->params().set("gridColumns", ParamValue{int64_t(8000)});
    EXPECT_EQ(errorOf([&] { run(*op, unitSquare()); }), "Scatter: the grid would create more than 50M strands");
    op->params().set("gridRows", ParamValue{int64_t(2000)});
    op->params().set("gridColumns", ParamValue{int64_t(2000)});
    EvalContext context;
    // Even at preview density 0 the note counts the full grid, because renders and exports will
    // hold all of it.
    context.previewDensity = 0.0f;
    const ScatterRun r = run(*op, unitSquare(), context);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0],
              "4.0M strands: heavy (a human head has about 0.1-0.15M); renders, exports and a full preview hold every "
              "one. Lower the grid's rows and columns, or thin it with a density map");
    // The grid sizes stay set but no longer count: in the random layout density decides, and 6e7
    // on an area of 1 is 60M.
    op->params().set("layout", ParamValue{std::string("random")});
    op->params().set("density", ParamValue{6e7});
    EXPECT_EQ(errorOf([&] { run(*op, unitSquare()); }), "Scatter: density would create more than 50M strands");
}

TEST(ScatterNode, ErrorsNameWhatIsMissing) {
    auto op = makeScatter();
    op->params().set("layout", ParamValue{std::string("uvGrid")});
    // A mesh without corner UVs, which the uvGrid layout cannot do without.
    auto bare = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                            std::vector<ScalpMesh::Triangle>{{0, 1, 2}});
    EXPECT_EQ(errorOf([&] { run(*op, bare); }), "Scatter: the uvGrid layout needs the scalp's UVs");
    // Back to random so that the missing UVs no longer matter and the guide check is the one
    // reached.
    op->params().set("layout", ParamValue{std::string("random")});
    op->params().set("guideRadius", ParamValue{1.0});
    EXPECT_EQ(errorOf([&] { run(*op, bare); }),
              "Scatter: guideRadius needs guides on the guides input (a Guides node)");
    // A missing scalp is not an error but gives an empty strand set. A fresh operator is used
    // because the flag checked below must still have its initial value.
    auto none = makeScatter();
    const ScatterRun empty = run(*none, nullptr);
    EXPECT_EQ(empty.strands->strandCount(), 0u);
    EXPECT_TRUE(none->holdsPlacement());  // an early return leaves the flag
}

// Each row stays under the 50M strand cap or has no finite count, so a different check has to
// catch it. Zero segments leaves the usual 9 points: 20M x 0.5 x 9 is the 90M of the second row,
// and 20M x 21 the 420M of the third.
TEST(ScatterNode, RefusesBeforePlacingWhatCannotBeCountedOrHeld) {
    const struct {
        const char* name;
        double density;
        float previewDensity;
        int32_t segments;
        const char* error;
        float scale = 1.0f;  // of the unit square the strands grow on
    } cases[] = {
        {"a density past the float range", 1e39, 1.0f, 0,
         "Scatter: the density (or the scalp's area) is not a finite number"},
        {"a half-density preview of 20M strands", 2e7, 0.5f, 0,
         "Scatter: the preview would have 90M points (10000k strands x 9): lower the preview density, density or the "
         "Resample's segments"},
        {"20M strands of 21 points", 2e7, 1.0f, 20,
         "Scatter: 420M points (strands x 21) is more than memory holds: lower the density or the Resample's "
         "segments"},
        // Its triangles' areas are past a float, which the mesh keeps as 0:
        // said so, not grown as no strands.
        {"a scalp whose area a float cannot hold", 1e-40, 1.0f, 0,
         "Scatter: the density (or the scalp's area) is not a finite number", 1e20f},
    };
    for (const auto& c : cases) {
        auto op = makeScatter();
        op->params().set("density", ParamValue{c.density});
        EvalContext context;
        context.previewDensity = c.previewDensity;
        context.strandSegments = c.segments;
        auto scalp = unitSquare();
        std::vector<Vec3f> points = scalp->points;
        for (Vec3f& p : points) p = p * c.scale;
        const auto scaled = std::make_shared<ScalpMesh>(scalp->withPoints(points));
        EXPECT_EQ(errorOf([&] { run(*op, scaled, context); }), c.error) << c.name;
        // Nothing was left half made: the same node places roots afterwards.
        op->params().set("density", ParamValue{50.0});
        EXPECT_GT(run(*op, unitSquare()).strands->strandCount(), 0u) << c.name;
    }
}

// The strands are measured against what the process can still take before
// any root is placed, not once the allocations fail.
TEST(ScatterNode, RefusesStrandsTheMemoryLeftCannotHold) {
    auto op = makeScatter();
    op->params().set("density", ParamValue{1e5});
    std::string error;
    {
        // Limits the memory the process appears to have to 1 MiB while this object lives. The
        // braces end that before the last run, which must succeed with the same operator.
        const detail::MachineMemoryForTesting machine(uint64_t(1) << 20);
        error = errorOf([&] { run(*op, unitSquare()); });
    }
    const std::string head = "Scatter: 100000 strands of 9 points needs 21.1 MB of memory";
    // Only the start of the message and one later phrase are compared, which leaves the wording
    // around them free.
    EXPECT_EQ(error.substr(0, head.size()), head) << error;
    EXPECT_NE(error.find("more than the 1.0 MB this process can take"), std::string::npos) << error;
    EXPECT_GT(run(*op, unitSquare()).strands->strandCount(), 90000u);
}

TEST(ScatterNode, GridLayoutPutsOneRootPerCell) {
    auto op = makeScatter();
    op->params().set("layout", ParamValue{std::string("uvGrid")});
    op->params().set("gridRows", ParamValue{int64_t(4)});
    op->params().set("gridColumns", ParamValue{int64_t(5)});
    const ScatterRun r = run(*op, unitSquare());
    ASSERT_EQ(r.strands->strandCount(), 20u);
    // Strands come out row by row. For k = 7 the column is 2 and the row 1, so the root is at x =
    // 2.5 / 5 = 0.5 and y = 1.5 / 4 = 0.375. UVs equal positions on this square, so cell centres
    // can be read off as x and y.
    for (std::size_t k = 0; k < 20; ++k) {
        const Vec3f p = r.strands->strandPoints(k)[0];
        EXPECT_NEAR(p.x, (static_cast<float>(k % 5) + 0.5f) / 5.0f, 1e-5f);
        EXPECT_NEAR(p.y, (static_cast<float>(k / 5) + 0.5f) / 4.0f, 1e-5f);
    }
}

TEST(ScatterNode, RandomnessKeepsTheStrandsAndLengthOnlyMovesPoints) {
    auto op = makeScatter();
    op->params().set("density", ParamValue{300.0});
    const ScatterRun white = run(*op, unitSquare());
    // The counters are running totals, so they are read before and after and compared as
    // differences; work done by earlier tests does not matter.
    const uint64_t placements0 = evenPlacementCount(), blends0 = rootBlendCount();
    op->params().set("randomness", ParamValue{0.5});
    const ScatterRun half = run(*op, unitSquare());
    EXPECT_EQ(evenPlacementCount(), placements0 + 1);
    EXPECT_EQ(rootBlendCount(), blends0 + 1);
    // Randomness moves roots but keeps their keys, so ids survive the change.
    EXPECT_EQ(half.strands->ids(), white.strands->ids());
    // Only the length changed: neither the even placement nor the blend is made again.
    const uint64_t placements = evenPlacementCount(), blends = rootBlendCount();
    op->params().set("length", ParamValue{3.0});
    const ScatterRun longer = run(*op, unitSquare());
    EXPECT_EQ(evenPlacementCount(), placements);
    EXPECT_EQ(rootBlendCount(), blends);
    EXPECT_EQ(longer.strands->ids(), half.strands->ids());
    EXPECT_EQ(longer.strands->roots(), half.strands->roots());
    EXPECT_NEAR(longer.strands->strandPoints(0)[8].z, 3.0f, 1e-6f);
}

// One guide at the square's centre rising 2 along +z; with aspect 0.5 its
// tube is an ellipse of half-widths 0.1 (x) and 0.05 (y) at the root.
std::shared_ptr<GuideSet> centreGuide(bool shaped) {
    auto set = std::make_shared<GuideSet>();
    Guide& g = set->addGuide(7, {{0.5f, 0.5f, 0.0f}, {0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 2.0f}});
    g.root = StrandRoot{0, 0.25f, 0.25f};
    // Only the aspect is given. The width stays at its default, the 0.1 across x, and 0.1 x 0.5
    // gives the 0.05 across y.
    if (shaped) {
        g.hasTube = true;
        g.tube.aspect = {0.5f};
    }
    return set;
}

TEST(GuideRootFilter, RoundGuidesKeepADiscAndShapedOnesTheirFootprint) {
    const auto scalp = unitSquare();
    const SubdividedScalp sub(scalp);
    // A guide without a tube is tested as a plain distance: 0.69 is 0.19 from the centre and
    // inside the radius of 0.2, 0.71 is 0.21 away and outside.
    const GuideRootFilter disc(*centreGuide(false), sub, 0.2f, 0.0f);
    EXPECT_TRUE(disc.active());
    EXPECT_TRUE(disc.footprints().empty());
    EXPECT_TRUE(disc.accepts({0.5f, 0.69f, 0.0f}));
    EXPECT_FALSE(disc.accepts({0.5f, 0.71f, 0.0f}));

    struct Case {
        float margin;
        Vec3f q;
        bool accepted;
    };
    // The margin is counted in half-widths: 1.0 adds 0.1 to the reach of 0.1 along x, so 0.65
    // (0.15 out) is accepted and 0.75 (0.25 out) is not. The last two rows place the height limit
    // between 0.35 and 0.45.
    const Case cases[] = {
        {0.0f, {0.59f, 0.5f, 0.0f}, true},   {0.0f, {0.61f, 0.5f, 0.0f}, false}, {0.0f, {0.5f, 0.54f, 0.0f}, true},
        {0.0f, {0.5f, 0.56f, 0.0f}, false},  {1.0f, {0.65f, 0.5f, 0.0f}, true},  {1.0f, {0.75f, 0.5f, 0.0f}, false},
        {-1.0f, {0.61f, 0.5f, 0.0f}, false},  // a negative margin counts as 0
        {0.0f, {0.5f, 0.5f, 0.45f}, false},   // above the footprint's height limit
        {0.0f, {0.5f, 0.5f, 0.35f}, true},
    };
    for (const Case& c : cases) {
        // The radius plays no part for a shaped guide.
        const GuideRootFilter f(*centreGuide(true), sub, 5.0f, c.margin);
        ASSERT_EQ(f.footprints().size(), 1u);
        EXPECT_EQ(f.accepts(c.q), c.accepted) << c.margin << " " << c.q.x << " " << c.q.y << " " << c.q.z;
    }
}

TEST(GuideRootFilter, HashFollowsTheMarginAndTheTube) {
    const auto scalp = unitSquare();
    const SubdividedScalp sub(scalp);
    const uint64_t a = GuideRootFilter(*centreGuide(true), sub, 1.0f, 0.0f).hash();
    // Built from a separate but equal guide set, so the hash has to follow contents and not
    // addresses.
    EXPECT_EQ(GuideRootFilter(*centreGuide(true), sub, 1.0f, 0.0f).hash(), a);
    // Margins below 0 act as 0, and the hash agrees, so two filters that accept the same roots are
    // not told apart here.
    EXPECT_EQ(GuideRootFilter(*centreGuide(true), sub, 1.0f, -2.0f).hash(), a);
    EXPECT_NE(GuideRootFilter(*centreGuide(true), sub, 1.0f, 0.5f).hash(), a);
    auto wider = centreGuide(true);
    wider->guides[0].tube.width = {0.2f, 0.2f};
    EXPECT_NE(GuideRootFilter(*wider, sub, 1.0f, 0.0f).hash(), a);
    EXPECT_NE(GuideRootFilter(*centreGuide(false), sub, 1.0f, 0.0f).hash(), a);
    // A flat footprint holds nothing: neither a footprint nor a disc.
    auto flat = centreGuide(true);
    flat->guides[0].tube.width = {0.0f, 0.0f};
    const GuideRootFilter none(*flat, sub, 1.0f, 0.0f);
    // Inactive does not mean that roots pass: accepts() still refuses the guide's own centre,
    // which the radius of 1.0 would cover if the filter fell back to a disc.
    EXPECT_FALSE(none.active());
    EXPECT_FALSE(none.accepts({0.5f, 0.5f, 0.0f}));
}

TEST(ScatterNode, TubeMarginKeepsRootsOnTheShapedGuidesFootprint) {
    auto op = makeScatter();
    op->params().set("density", ParamValue{20000.0});
    // As a disc this radius would cover the whole square, whose corners are about 0.71 from the
    // guide, so the narrow spread checked below must come from the footprint.
    op->params().set("guideRadius", ParamValue{1.0});
    op->params().set("tubeMargin", ParamValue{1.0});
    EvalContext context;
    // Calls evaluate() directly because run() passes no guides; the scalp is the first input and
    // the guides the second.
    NodeValue out = op->evaluate(context, {NodeValue{std::shared_ptr<const ScalpMesh>(unitSquare())},
                                           NodeValue{std::shared_ptr<const GuideSet>(centreGuide(true))}});
    const auto strands = strandsFromValue(&out);
    // Keeps the loop below from passing on an empty or nearly empty result.
    ASSERT_GT(strands->strandCount(), 100u);
    float widest = 0.0f, tallest = 0.0f;
    for (std::size_t i = 0; i < strands->strandCount(); ++i) {
        const Vec3f p = strands->strandPoints(i)[0];
        // Within one half-width (0.1) of the ellipse.
        float nearest = 1e9f;
        // Approximates the distance to the ellipse by its closest point among 1440 on the outline,
        // a quarter of a degree apart. Sampling can overstate the distance slightly, hence the 1%
        // allowance below.
        for (int k = 0; k < 1440; ++k) {
            const float a = 6.2831853f * static_cast<float>(k) / 1440.0f;
            const float dx = p.x - (0.5f + 0.1f * std::cos(a)), dy = p.y - (0.5f + 0.05f * std::sin(a));
            nearest = std::min(nearest, std::sqrt(dx * dx + dy * dy));
        }
        const float x = (p.x - 0.5f) / 0.1f, y = (p.y - 0.5f) / 0.05f;
        // Points inside the ellipse are accepted at any distance from the outline, so the margin
        // is checked just for those outside.
        if (x * x + y * y > 1.0f) {
            EXPECT_LE(nearest, 0.1f * 1.01f) << p.x << " " << p.y;
        }
        widest = std::max(widest, std::fabs(p.x - 0.5f));
        tallest = std::max(tallest, std::fabs(p.y - 0.5f));
    }
    // Not a disc: reaching farther along the width than across it.
    EXPECT_GT(widest, 0.18f);
    // The margin adds 0.1 both ways, so the reach is 0.2 along x and 0.15 along y. The bounds of
    // 0.18 and 0.16 tell that shape from a disc.
    EXPECT_LT(tallest, 0.16f);
}

}  // namespace
}  // namespace quorvane
