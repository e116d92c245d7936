/*
 * Runs the import operator end to end on small archives written to scratch files. The helpers
 * build a scalp, a configured operator and a one-frame curves file; the first test checks reading,
 * resampling and rooting, the second the hashes, the error text and the sample limit.
 */
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "alembic_test_support.h"

namespace quorvane {
namespace {

using namespace abctest;

// Four separate triangles on the plane y = 0, triangle k around x = 10 k.
std::shared_ptr<ScalpMesh> fourTriangles() {
    // Triangle k owns points 3k to 3k+2, sharing none, so a root's x tells its face: x = 30 lies
    // on triangle 3.
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    for (int k = 0; k < 4; ++k) {
        const float x = 10.0f * k;
        points.insert(points.end(), {Vec3f(x - 1, 0, -1), Vec3f(x + 1, 0, -1), Vec3f(x, 0, 2)});
        triangles.push_back({3 * k, 3 * k + 1, 3 * k + 2});
    }
    return std::make_shared<ScalpMesh>(points, triangles);
}

std::unique_ptr<Operator> importCurves(const std::string& path, int64_t samples) {
    OperatorRegistry registry;
    registerAlembicOperators(registry);
    // The second registration is deliberate: the check below expects the type name to be listed
    // once all the same.
    registerAlembicOperators(registry);
    EXPECT_EQ(registry.typeNames(), std::vector<std::string>{"ImportCurves"});
    std::unique_ptr<Operator> op = registry.create("ImportCurves");
    // Defaults go in first, so that they cannot overwrite the two values set after them.
    op->applyDefaults();
    op->params().set("path", ParamValue{path});
    op->params().set("samples", ParamValue{samples});
    return op;
}

std::string curvesFile(const std::string& name, const StrandSet& strands) {
    const std::string path = scratch(name);
    AlembicCurvesWriter writer(path, "guides", 0.0, 1.0);
    writer.writeFrame(strands);
    // Closed before the path is returned, so the tests open a finished file.
    writer.close();
    return path;
}

TEST(ImportCurves, ReadsResamplesAndRoots) {
    StrandSet strands;
    // Stored tip first: the first point 10 above the scalp, the last on it.
    strands.addStrand(4, {Vec3f(30, 10, 0), Vec3f(30, 5, 0), Vec3f(30, 0, 0)});
    strands.addStrand(5, {Vec3f(0, 0, 0)});  // one point: no guide
    strands.addStrand(6, {Vec3f(10, 0.0f, 0), Vec3f(10, 10, 0)});
    const std::string path = curvesFile("guides.abc", strands);

    EvalContext context;
    const std::unique_ptr<Operator> op = importCurves(path, 0);
    EXPECT_EQ(op->role(), "source");
    EXPECT_EQ(op->output().type, PortType::Guides);
    const NodeValue plain = op->evaluate(context, {NodeValue()});
    const std::shared_ptr<const GuideSet> unrooted = guidesFromValue(&plain);
    ASSERT_TRUE(unrooted);
    // Three strands went in; the one with a single point gives no guide.
    ASSERT_EQ(unrooted->guides.size(), 2u);
    EXPECT_EQ(unrooted->guides[0].id, 4u);
    EXPECT_EQ(unrooted->guides[0].root.face, -1);
    EXPECT_EQ(unrooted->guides[0].points[0], Vec3f(30, 10, 0));

    const std::shared_ptr<ScalpMesh> whole = fourTriangles();
    auto piece = std::make_shared<ScalpMesh>(*whole);
    // Declares the mesh a piece whose triangles start at 100 in the whole. The strand at x = 30
    // hits triangle 3 and must report 103, the one at x = 10 must report 101.
    piece->setPieceOf(whole, 100);
    const NodeValue scalp = std::shared_ptr<const ScalpMesh>(piece);
    const std::unique_ptr<Operator> resampled = importCurves(path, 5);
    const std::shared_ptr<const GuideSet> rooted =
        guidesFromValue(&static_cast<const NodeValue&>(resampled->evaluate(context, {scalp})));
    ASSERT_EQ(rooted->guides.size(), 2u);
    EXPECT_EQ(rooted->guides[0].points.size(), 5u);
    // Reversed: root first, on the scalp.
    EXPECT_EQ(rooted->guides[0].points[0].y, 0.0f);
    // Five even points over a length of 10 stand 2.5 apart, so the old first point at height 10 is
    // now the last.
    EXPECT_EQ(rooted->guides[0].points[4].y, 10.0f);
    EXPECT_EQ(rooted->guides[0].root.face, 103);
    EXPECT_EQ(rooted->guides[1].root.face, 101);

    const std::unique_ptr<Operator> empty = importCurves("", 24);
    const NodeValue none = empty->evaluate(context, {NodeValue()});
    // The value must hold the guide-set alternative although its pointer is null.
    EXPECT_EQ(none.index(), NodeValue(std::shared_ptr<const GuideSet>()).index());
    EXPECT_FALSE(guidesFromValue(&none));
    EXPECT_EQ(empty->cacheSalt(), 0u);
    EXPECT_NE(op->cacheSalt(), 0u);
}

TEST(ImportCurves, HashesAndFailures) {
    const std::unique_ptr<Operator> op = importCurves(scratch("nowhere.abc"), 24);
    EvalContext a, b, c;
    a.time = 1.0;
    // Floats just above 1 are about 0.00000012 apart, so this time rounds to 1.0f and must hash
    // like the first. The preview density set below differs as well and must not count.
    b.time = 1.00000001;
    c.time = 1.1;
    b.previewDensity = 0.5f;
    EXPECT_EQ(op->contextHash(a), op->contextHash(b));
    EXPECT_NE(op->contextHash(a), op->contextHash(c));
    EXPECT_EQ(op->cacheSalt(), 0u);  // no file
    const std::string message = errorOf<GraphError>([&] { op->evaluate(a, {NodeValue()}); });
    // Searching backwards from position 0 can match only there, so this tests a prefix; the reason
    // after the colon is left open.
    EXPECT_EQ(message.rfind("ImportCurves: cannot read '" + scratch("nowhere.abc") + "': ", 0), 0u) << message;

    const std::unique_ptr<Operator> capped = importCurves("", 5000);
    // The parameter itself already holds the limited value, before any evaluation.
    EXPECT_EQ(capped->params().getInt("samples", 0), 1024);
}

}  // namespace
}  // namespace quorvane
