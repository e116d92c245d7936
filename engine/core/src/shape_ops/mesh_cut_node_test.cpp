/*
 * Checks the MeshCut operator through its registry entry, as a graph would use it, against a unit
 * sphere and four fixed strands. Each test creates its own operator, sets parameters on it,
 * evaluates, and compares the output with the input strands or with the sphere's radius. The tests
 * cover the registered texts, pass-through without a mesh, both keep modes, the offset and a root
 * lying on the surface. The last one compares an incremental run with a full run on the same
 * input, then checks when the operator declines.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Built once and shared by the tests. It is const and create() returns a separate operator each
// time, so parameters set in one test don't reach another.
const OperatorRegistry& cutRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerMeshCutOperator(r);
        return r;
    }();
    return registry;
}

std::shared_ptr<const StrandSet> outOf(const NodeValue& value) { return strandsFromValue(&value); }

// The test strands run at z = 3 too, the height of the sphere's middle, so their distance from the
// axis through the poles decides whether they meet it.
const Vec3f kCentre(0.0f, 0.0f, 3.0f);

// A latitude-longitude sphere of radius 1 about kCentre, wound outward.
std::shared_ptr<const ScalpMesh> sphere(float radius = 1.0f) {
    const int rings = 48, segments = 96;
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    for (int i = 0; i <= rings; ++i) {
        const double theta = M_PI * i / rings;
        // Runs to segments inclusive, so the column at 2 pi repeats the one at 0. Triangles next
        // to the seam can then use j + 1 without wrapping round.
        for (int j = 0; j <= segments; ++j) {
            const double phi = 2.0 * M_PI * j / segments;
            points.push_back(kCentre + Vec3f(float(std::sin(theta) * std::cos(phi)),
                                             float(std::sin(theta) * std::sin(phi)), float(std::cos(theta))) *
                                           radius);
        }
    }
    // A row holds segments + 1 = 97 points because of the repeated column, so at(1, 0) is 97 and
    // at(2, 3) is 197.
    auto at = [&](int i, int j) { return int32_t(i * (segments + 1) + j); };
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            if (i > 0) triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            if (i + 1 < rings) triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return std::make_shared<const ScalpMesh>(std::move(points), std::move(triangles));
}

// Spaces n points evenly with both ends included: 7 points from x = -3 to x = 0 lie 0.5 apart. n
// must be at least 2, since n = 1 would divide zero by zero; the one-point strand below is
// therefore added directly.
std::vector<Vec3f> line(const Vec3f& from, const Vec3f& to, int n) {
    std::vector<Vec3f> out;
    for (int k = 0; k < n; ++k) out.push_back(from + (to - from) * (float(k) / float(n - 1)));
    return out;
}

// 0: rooted outside, runs into the sphere; 1: rooted inside, runs out of it;
// 2: passes beside it; 3: one point.
std::shared_ptr<const StrandSet> strands() {
    auto set = std::make_shared<StrandSet>();
    // The first argument is the strand's id, 1 to 4, whereas the tests address strands by index, 0
    // to 3.
    set->addStrand(1, line(Vec3f(-3.0f, 0.05f, 3.0f), Vec3f(0.0f, 0.05f, 3.0f), 7));
    set->addStrand(2, line(Vec3f(0.0f, 0.05f, 3.0f), Vec3f(3.0f, 0.05f, 3.0f), 7));
    // At y = 2 this strand stays a full radius clear of the sphere all along its length.
    set->addStrand(3, line(Vec3f(-3.0f, 2.0f, 3.0f), Vec3f(3.0f, 2.0f, 3.0f), 7));
    set->addStrand(4, {Vec3f(-3.0f, 0.0f, 3.0f)});
    return set;
}

// Does a full evaluation with a default context, so no notes sink is set. A null mesh is passed as
// an empty value, not as a null pointer wrapped in one.
NodeValue run(Operator& op, const std::shared_ptr<const StrandSet>& in, const std::shared_ptr<const ScalpMesh>& mesh) {
    return op.evaluate(EvalContext{}, {NodeValue{in}, mesh ? NodeValue{mesh} : NodeValue{}});
}

float distanceFromCentre(const Vec3f& p) { return (p - kCentre).length(); }

// Measures each segment against the first one, so the strand needs at least two points. A strand
// collapsed onto its root also passes, with a step of 0, which is why callers check the end point
// separately.
void expectEven(const StrandSet& set, std::size_t s) {
    const Vec3f* p = set.strandPoints(s);
    const float step = (p[1] - p[0]).length();
    for (std::size_t k = 1; k < set.strandPointCount(s); ++k) EXPECT_NEAR((p[k] - p[k - 1]).length(), step, 1e-5f);
}

TEST(MeshCutNode, RegistrationAndParams) {
    const OperatorInfo* info = cutRegistry().info("MeshCut");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "collide");
    // The texts are compared word for word here and below, so rewording one in the operator means
    // changing it here as well.
    EXPECT_EQ(info->description, "Cuts strands where they cross a mesh: an obstacle, or a haircut's hull.");
    EXPECT_EQ(info->keywords, "cut hull obstacle trim");
    std::unique_ptr<Operator> op = cutRegistry().create("MeshCut");
    ASSERT_EQ(op->inputs().size(), 2u);
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->inputs()[1].name, "mesh");
    EXPECT_EQ(op->inputs()[1].type, PortType::Mesh);
    EXPECT_TRUE(op->inputs()[1].optional);
    EXPECT_EQ(op->role(), "shape");
    EXPECT_TRUE(op->externalInputs().empty());
    const std::vector<ParamSpec> specs = op->paramSpecs();
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].name, "keep");
    EXPECT_EQ(specs[0].choices, (std::vector<std::string>{"outside", "inside"}));
    EXPECT_EQ(specs[0].description,
              "outside: the mesh is an obstacle, strands are cut where they first go into it; inside: the mesh is a "
              "hull (a haircut's shape), strands are cut where they first come out of it. A strand rooted on the "
              "side cut away is cut to nothing (with nothing on the mesh input the strands pass through)");
    EXPECT_EQ(specs[1].name, "offset");
    EXPECT_EQ(specs[1].description, "Cut this much shorter than the crossing, along the strand");
    EXPECT_EQ(specs[1].unit, "length");
    EXPECT_EQ(specs[1].min, 0.0);
    // With no inputs at all, evaluate must throw; ADD_FAILURE is reached only if it returns. The
    // message starts with the name the operator gives to requireStrands.
    try {
        op->evaluate(EvalContext{}, {});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "MeshCut: strands input not connected");
    }
}

TEST(MeshCutNode, WithoutAMeshTheStrandsPassThroughWithOneNote) {
    std::unique_ptr<Operator> op = cutRegistry().create("MeshCut");
    const auto in = strands();
    NotesSink sink;
    EvalContext context;
    context.notesSink = &sink;
    // Comparing pointers proves that the input set itself is returned and not an equal copy. The
    // mesh is left out here and given as an empty value in the next call.
    EXPECT_EQ(outOf(op->evaluate(context, {NodeValue{in}})).get(), in.get());
    EXPECT_EQ(outOf(op->evaluate(context, {NodeValue{in}, NodeValue{}})).get(), in.get());
    // Both evaluations raise the same note, yet the sink must hold it once.
    EXPECT_EQ(sink.texts,
              std::vector<std::string>{"no mesh: connect a mesh (a ColliderMesh) to cut by; the strands pass through"});
    // A mesh without triangles passes them through quietly.
    sink.texts.clear();
    auto bare = std::make_shared<const ScalpMesh>(std::vector<Vec3f>{}, std::vector<ScalpMesh::Triangle>{});
    EXPECT_EQ(outOf(op->evaluate(context, {NodeValue{in}, NodeValue{bare}})).get(), in.get());
    EXPECT_TRUE(sink.texts.empty());
}

TEST(MeshCutNode, OutsideCutsWhereTheStrandGoesIn) {
    std::unique_ptr<Operator> op = cutRegistry().create("MeshCut");
    const auto in = strands();
    // No parameter has been set yet, so this runs with the defaults, keep "outside" and offset 0.
    const auto cut = outOf(run(*op, in, sphere()));
    ASSERT_EQ(cut->pointCount(), in->pointCount());
    // Ends on the sphere, points evenly spread from the root.
    EXPECT_EQ(cut->strandPoints(0)[0], in->strandPoints(0)[0]);
    // At y = 0.05 the strand meets the sphere near x = -0.999, about 2 of its 3 units from the
    // root, so its 7 points end up roughly 0.333 apart instead of 0.5. The tolerance allows for
    // the flat facets, which lie slightly inside the true radius.
    EXPECT_NEAR(distanceFromCentre(cut->strandPoints(0)[6]), 1.0f, 2e-3f);
    expectEven(*cut, 0);
    // Rooted inside: every point on the root.
    for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(cut->strandPoints(1)[k], in->strandPoints(1)[0]);
    // Never crossing, or one point: unchanged.
    for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(cut->strandPoints(2)[k], in->strandPoints(2)[k]);
    EXPECT_EQ(cut->strandPoints(3)[0], in->strandPoints(3)[0]);

    // Offset 0.5 ends half a unit of arc length before the crossing.
    op->params().set("offset", ParamValue{0.5});
    const auto shorter = outOf(run(*op, in, sphere()));
    // The strand runs along x, so arc length equals the difference in x: the end moves from about
    // -1.0 to about -1.5.
    EXPECT_NEAR(shorter->strandPoints(0)[6].x, cut->strandPoints(0)[6].x - 0.5f, 1e-5f);
    expectEven(*shorter, 0);
    for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(shorter->strandPoints(2)[k], in->strandPoints(2)[k]);
    // An offset past the crossing leaves every point on the root.
    op->params().set("offset", ParamValue{5.0});
    // Only about 2 units lie between the root and the crossing, so an offset of 5 uses up the
    // whole strand.
    const auto none = outOf(run(*op, in, sphere()));
    for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(none->strandPoints(0)[k], in->strandPoints(0)[0]);
}

TEST(MeshCutNode, InsideCutsWhereTheStrandComesOut) {
    std::unique_ptr<Operator> op = cutRegistry().create("MeshCut");
    // The two strands swap parts: strand 1, rooted at the middle, is now the one shortened,
    // leaving the sphere near x = 0.999. Strand 0 ends inside but is still cut to nothing, because
    // the side its root is on decides.
    op->params().set("keep", ParamValue{std::string("inside")});
    const auto in = strands();
    const auto cut = outOf(run(*op, in, sphere()));
    EXPECT_NEAR(distanceFromCentre(cut->strandPoints(1)[6]), 1.0f, 2e-3f);
    expectEven(*cut, 1);
    // Rooted outside the hull: cut to nothing.
    for (const std::size_t s : {std::size_t(0), std::size_t(2)})
        for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(cut->strandPoints(s)[k], in->strandPoints(s)[0]);
}

// The root at (-1, 0, 3) falls on a vertex of the sphere, up to rounding. If that contact at
// length zero counted as a crossing, the strand would collapse onto its root; instead the
// positions must come back exactly equal.
TEST(MeshCutNode, ATouchAtTheRootIsNoCrossing) {
    std::unique_ptr<Operator> op = cutRegistry().create("MeshCut");
    auto set = std::make_shared<StrandSet>();
    // Rooted on the sphere, leaving it outward.
    set->addStrand(1, line(Vec3f(-1.0f, 0.0f, 3.0f), Vec3f(-3.0f, 0.0f, 3.0f), 5));
    const std::shared_ptr<const StrandSet> in = set;
    const auto out = outOf(run(*op, in, sphere()));
    EXPECT_EQ(out->positions(), in->positions());
}

TEST(MeshCutNode, IncrementalRunsOnlyWhileTheMeshStays) {
    std::unique_ptr<Operator> op = cutRegistry().create("MeshCut");
    const auto mesh = sphere();
    const auto before = strands();
    const auto previous = outOf(run(*op, before, mesh));
    auto edited = std::make_shared<StrandSet>(*before);
    // Only strand 0 differs between before and after, which makes {0} the correct change record
    // for the strands.
    edited->mutableStrandPoints(0)[6].x = 0.5f;
    const std::shared_ptr<const StrandSet> after = edited;
    const auto full = outOf(run(*op, after, mesh));

    // Builds an incremental call by hand: the previous output was cut from before, while the input
    // is after. inputChanges follows the order of the inputs, strands first and then mesh. An
    // empty mesh record means unchanged, and a null one means nothing is known.
    auto incremental = [&](std::shared_ptr<const StrandChanges> meshRecord, std::shared_ptr<const ScalpMesh> m,
                           NodeValue& out, StrandChanges& changes) {
        IncrementalInputs inc;
        inc.previous = NodeValue{previous};
        inc.hasPrevious = true;
        auto record = std::make_shared<StrandChanges>();
        record->strands = {0};
        inc.inputChanges = {record, meshRecord};
        return op->evaluateIncremental(EvalContext{}, {NodeValue{after}, NodeValue{m}}, &inc, out, changes);
    };
    NodeValue out;
    StrandChanges changes;
    ASSERT_TRUE(incremental(std::make_shared<StrandChanges>(), mesh, out, changes));
    EXPECT_EQ(changes.strands, std::vector<uint32_t>{0});
    // Compares bytes, with no tolerance: an incremental run must give exactly what a full run
    // gives, for the strands carried over as well as the one cut again.
    EXPECT_EQ(std::memcmp(outOf(out)->positions().data(), full->positions().data(), full->pointCount() * sizeof(Vec3f)),
              0);
    // A changed mesh, or no record for it, declines.
    auto meshChanged = std::make_shared<StrandChanges>();
    meshChanged->all = true;
    EXPECT_FALSE(incremental(meshChanged, mesh, out, changes));
    EXPECT_FALSE(incremental(nullptr, mesh, out, changes));
    // A missing mesh declines too, even with an empty record, because run() tests for the mesh
    // before it looks at the records. In a full run the same input would pass the strands through.
    EXPECT_FALSE(incremental(std::make_shared<StrandChanges>(), nullptr, out, changes));
}

}  // namespace
}  // namespace quorvane
