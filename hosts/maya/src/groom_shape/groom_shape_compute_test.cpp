// The groom shape's compute: what it answers, what it re-reads, how bad
// input shows, and how the view request follows the attributes.

#include "node_scene.h"
#include "shape_fixture.h"

#include <maya/MAnimControl.h>
#include <maya/MDataBlock.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>

#include <quorvane/scalp/scalp_mesh.h>

#include <cmath>
#include <limits>

namespace quorvane::maya::testing {
namespace {

class ShapeCompute : public ShapeTest {
protected:
    MDataBlock block() const { return MDataBlock(shape->standinNode, MDGContext::fsNormal); }
    // Reading an output plug is what triggers the evaluation. With nothing dirty the read may just
    // return the held value, so a test that needs a second compute has to change an input first.
    int pull() const { return plug(GroomShape::outStrandCount).asInt(); }
    bool clean(const MObject& attribute) const {
        MDataBlock data = block();
        return data.isClean(attribute);
    }
};

TEST_F(ShapeCompute, AnotherPlugIsUnknownAndChangesNothing) {
    MDataBlock data = block();
    // Calls compute directly, without a plug read, because only then can the returned status be
    // seen. kUnknownParameter tells Maya that the node does not compute this plug.
    EXPECT_EQ(shape->compute(plug(GroomShape::graph), data), MStatus::kUnknownParameter);
    EXPECT_EQ(shape->compute(plug(GroomShape::displayRibbons), data), MStatus::kUnknownParameter);
    EXPECT_EQ(shape->live().evaluationCount, 0u);
    // The flags start out set, meaning the text still has to be read. Had the refused calls
    // cleared one, the first real evaluation would skip that text.
    for (bool flag : shape->textFlags()) EXPECT_TRUE(flag);
}

TEST_F(ShapeCompute, APullReadsEveryTextOnceThenOnlyConnectedOnes) {
    EXPECT_GT(pull(), 0);
    for (bool flag : shape->textFlags()) EXPECT_FALSE(flag);
    // Nothing changed: no text counts as changed.
    for (int kind = 0; kind < 7; ++kind) EXPECT_FALSE(shape->takeTextChanged(kind)) << kind;
    // A connected text is read every time: its source can change unseen.
    const MObject source = mayastandin::createNode("quorvaneShape", "sourceShape");
    // Index 0 is the graph text, the one connected here. Taking a flag normally clears it, so two
    // true answers in a row show that the connection overrides the flag, while unconnected index 1
    // stays false.
    ASSERT_TRUE(mayastandin::connect("sourceShape.graph", "groom1Shape.graph"));
    EXPECT_TRUE(shape->takeTextChanged(0));
    EXPECT_TRUE(shape->takeTextChanged(0));
    EXPECT_FALSE(shape->takeTextChanged(1));
    (void)source;
}

TEST_F(ShapeCompute, ScaleReadOutsEvaluateFirst) {
    EXPECT_DOUBLE_EQ(plug(GroomShape::groomScale).asDouble(), shape->session().groomScale());
    // No pull comes before this, so the single evaluation was caused by asking for the scale
    // itself.
    EXPECT_EQ(shape->live().evaluationCount, 1u);
    EXPECT_DOUBLE_EQ(plug(GroomShape::scaleArea).asDouble(), shape->session().scaleArea());
}

TEST_F(ShapeCompute, ABadGraphKeepsTheLastGoodStrandsAndSaysSoOnce) {
    const int good = pull();
    ASSERT_GT(good, 0);
    mayastandin::clearLogs();
    setText(groom.shape, "graph", "{ not json");
    // The strand count must equal the earlier one: a graph that cannot be parsed leaves the
    // previous strands in place instead of emptying the groom.
    EXPECT_EQ(pull(), good);
    const auto errors = mayastandin::messagesOf("error");
    ASSERT_EQ(errors.size(), 1u);
    // rfind with start position 0 can match only at the very beginning, so this tests a prefix.
    // The size check after it makes sure that a reason follows the prefix.
    EXPECT_EQ(errors[0].rfind("Quorvane: groom1Shape: ", 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), std::string("Quorvane: groom1Shape: ").size());
    EXPECT_NE(plug(GroomShape::lastError).asString().indexW("graph: "), -1);
    // Nothing changed: nothing more is shown.
    setNumber(groom.shape, "brushTick", 1);
    EXPECT_EQ(pull(), good);
    EXPECT_EQ(mayastandin::messagesOf("error").size(), 1u);
}

TEST_F(ShapeCompute, ExtraScalpsNeedAnIdentifierOfTheirOwn) {
    const MeshLayout grid = gridMesh(1, 1, 1.0f, 2.0f);
    // Four of the six are dropped: "scalp" although it is a well-formed identifier, "1abc" for its
    // leading digit, "a b" for its space, and the second "brows" as a duplicate. The empty name
    // falls back to the connected mesh, where ns:lashes gives "lashes" without its namespace.
    const char* names[] = {"scalp", "1abc", "a b", "brows", "brows", ""};
    for (int i = 0; i < 6; ++i) {
        const std::string mesh = "extra" + std::to_string(i);
        createMesh(i == 5 ? "ns:lashes" : mesh, grid);
        const std::string source = (i == 5 ? std::string("ns:lashesShape") : mesh + "Shape") + ".worldMesh[0]";
        const std::string element = "groom1Shape.extraScalps[" + std::to_string(i) + "]";
        ASSERT_TRUE(mayastandin::connect(source, element + ".extraScalpMesh")) << source;
        plugOf(groom.shape, "extraScalps").elementByLogicalIndex(i).child(GroomShape::extraScalpName).setString(names[i]);
    }
    pull();
    std::vector<std::string> kept;
    for (const auto& scalp : shape->live().extraScalps) kept.push_back(scalp.first);
    EXPECT_EQ(kept, (std::vector<std::string>{"brows", "lashes"}));
}

TEST_F(ShapeCompute, CollidersKeepAnyNameAndAnUnnamedOneTakesItsTransforms) {
    const MeshLayout grid = gridMesh(1, 1, 1.0f, -1.0f);
    // Unlike extra scalps, colliders need no identifier, so the space and the leading digit are
    // both accepted. The empty name takes "body" from ns:body.
    const char* names[] = {"a b", "", "1abc"};
    for (int i = 0; i < 3; ++i) {
        const std::string mesh = i == 1 ? "ns:body" : "collider" + std::to_string(i);
        createMesh(mesh, grid);
        const std::string element = "groom1Shape.colliderMeshes[" + std::to_string(i) + "]";
        ASSERT_TRUE(mayastandin::connect(mesh + "Shape.worldMesh[0]", element + ".colliderMesh"));
        plugOf(groom.shape, "colliderMeshes").elementByLogicalIndex(i).child(GroomShape::colliderName).setString(names[i]);
    }
    pull();
    std::vector<std::string> kept;
    for (const auto& collider : shape->live().colliders) kept.push_back(collider.first);
    // The order is by name, not by element index: the elements give "a b", "body", "1abc", but a
    // digit sorts before letters, and the space in "a b" sorts before the "o" in "body".
    EXPECT_EQ(kept, (std::vector<std::string>{"1abc", "a b", "body"}));
    // Unchanged, the same objects are handed over again.
    const auto before = shape->live().colliders;
    setNumber(groom.shape, "brushTick", 1);
    pull();
    EXPECT_EQ(shape->live().colliders, before);
}

TEST_F(ShapeCompute, AGuideCacheThatFailsIsReadAgainEachCompute) {
    setText(groom.shape, "guideCache", "/nowhere/guides.abc");
    mayastandin::clearLogs();
    pull();
    const std::string first = plug(GroomShape::lastError).asString().asChar();
    EXPECT_NE(first.find("guideCache: "), std::string::npos) << first;
    // A failed read leaves the key empty, so nothing marks the cache as loaded and the next
    // compute tries again.
    EXPECT_TRUE(shape->live().guidePoseKey.empty());
    ASSERT_EQ(mayastandin::messagesOf("warning").size(), 1u);
    EXPECT_EQ(mayastandin::messagesOf("warning")[0].rfind("Quorvane: groom1Shape: guideCache: ", 0), 0u);
    setNumber(groom.shape, "brushTick", 1);
    pull();
    // The second compute must report the same text. If the failure were remembered but not
    // reported again, lastError would lose it while the path is still bad.
    EXPECT_EQ(std::string(plug(GroomShape::lastError).asString().asChar()), first);
}

TEST_F(ShapeCompute, AScaleNoticeIsShownOnceAndQueuedForTheViewport) {
    pull();
    mayastandin::clearLogs();
    // Empties the idle queue of whatever the first pull left there, so that the length of 1
    // checked below counts the new notice alone.
    mayastandin::runIdle();
    // The scalp grows while its transform stays: the groom scales with it.
    setMeshGeometry(groom.scalp, gridMesh(1, 1, 3.0f));
    pull();
    const std::string notice = shape->session().scaleNotice();
    ASSERT_FALSE(notice.empty());
    ASSERT_EQ(mayastandin::messagesOf("warning"), std::vector<std::string>{notice});
    // The script editor warning appears during the pull, but the viewport message waits in the
    // idle queue and reaches MEL only when that queue runs.
    EXPECT_EQ(mayastandin::idleQueueLength(), 1u);
    mayastandin::runIdle();
    ASSERT_FALSE(mayastandin::melLog().empty());
    EXPECT_EQ(mayastandin::melLog().back(),
              "inViewMessage -statusMessage \"" + notice + "\" -position topCenter -fade -fadeStayTime 4000");
    setNumber(groom.shape, "brushTick", 1);
    pull();
    EXPECT_EQ(mayastandin::messagesOf("warning").size(), 1u);
}

TEST_F(ShapeCompute, AnAnimatedScalpTakesThePointsOnlyPath) {
    ASSERT_TRUE(animateScalp("groom1"));
    MAnimControl::setCurrentTime(MTime(1.0, MTime::kFilm));
    pull();
    const uint64_t topology = shape->live().scalpTopologyKey;
    const auto first = shape->live().scalp;
    ASSERT_NE(first, nullptr);
    MAnimControl::setCurrentTime(MTime(2.0, MTime::kFilm));
    pull();
    const auto second = shape->live().scalp;
    // Updated in place in the session, same topology, new points.
    EXPECT_EQ(second, shape->session().data().scalp);
    EXPECT_EQ(shape->live().scalpTopologyKey, topology);
    // The two must be different objects: had the update written through the mesh that first still
    // holds, both would show the same points and this would fail.
    EXPECT_NE(second->points, first->points);
    EXPECT_EQ(second->triangles.size(), first->triangles.size());
}

TEST_F(ShapeCompute, AnotherContextEvaluatesApartAndSaysNothing) {
    pull();
    mayastandin::clearLogs();
    setText(groom.shape, "graph", "{ not json");
    // A context with an explicit time is not the normal one, so the reads below are evaluated
    // apart from the live state.
    const MDGContext at(MTime(3.0, MTime::kFilm));
    // Its own session never held a good graph: it keeps its default one.
    EXPECT_GT(plug(GroomShape::outStrandCount).asInt(at), 0);
    EXPECT_EQ(shape->contextEvaluationCount(), 1u);
    EXPECT_NE(std::string(plug(GroomShape::lastError).asString(at).asChar()).find("graph: "), std::string::npos);
    // Still 1 from the opening pull: neither the new graph text nor the read at frame 3 has
    // evaluated the live session.
    EXPECT_EQ(shape->live().evaluationCount, 1u);
    // Its errors reach its own frame, never the script editor.
    EXPECT_TRUE(mayastandin::messagesOf("error").empty());
    // A simulation bake list it cannot read shows in its own frame as well.
    setText(groom.shape, "simCaches", "{ not json");
    const std::string live = plug(GroomShape::lastError).asString().asChar();
    const std::string reason = shape->live().simulationInputs.error;
    // An empty reason would be found in any string, so without this check both searches below
    // would pass without proving anything.
    ASSERT_FALSE(reason.empty());
    EXPECT_NE(live.find(reason), std::string::npos) << live;
    const std::string other = plug(GroomShape::lastError).asString(MDGContext(MTime(4.0, MTime::kFilm))).asChar();
    EXPECT_NE(other.find(reason), std::string::npos) << other;
}

TEST_F(ShapeCompute, RestPointsAreScaledToTheStartAreaUnlessScalingIsOff) {
    mayastandin::reset();
    ASSERT_TRUE(registerShapeTypes());
    groom = createGroomOn("groom2", gridMesh(2, 2, 1.0f));
    // The reset discards the fixture's scene, so the shape pointer has to be fetched again from
    // the new node before anything uses it.
    shape = dynamic_cast<GroomShape*>(MFnDependencyNode(groom.shape).userNode());
    createMesh("rest", gridMesh(2, 2, 2.0f));
    ASSERT_TRUE(mayastandin::connect("restShape.worldMesh[0]", "groom2Shape.restMesh"));
    // The rest grid is twice as wide as the scalp, so its area is 4 against 1. Source 2 turns
    // scaling off and keeps 4; source 0 scales the area to 1, which multiplies each length by 0.5.
    const struct {
        int source;
        double restArea;
    } cases[] = {{2, 4.0}, {0, 1.0}};
    for (const auto& c : cases) {
        setNumber(groom.shape, "scaleSource", c.source);
        pull();
        const auto scalp = shape->live().scalp;
        ASSERT_NE(scalp, nullptr);
        ASSERT_FALSE(scalp->restPoints.empty());
        EXPECT_NEAR(meshArea(scalp->restPoints, scalp->triangles), c.restArea, 1e-5) << c.source;
    }
}

TEST_F(ShapeCompute, ThePointBudgetIsInMillionsAndARenderViewClampsItsDensity) {
    setNumber(groom.shape, "previewPointBudget", 0.5);
    pull();
    // The attribute counts millions, so 0.5 becomes 500000 points. Zero passes through as zero.
    EXPECT_DOUBLE_EQ(shape->lastCommittedRequest().pointBudget, 500000.0);
    setNumber(groom.shape, "previewPointBudget", 0);
    pull();
    EXPECT_DOUBLE_EQ(shape->lastCommittedRequest().pointBudget, 0.0);
    EXPECT_TRUE(shape->lastCommittedRequest().viewport);

    setNumber(groom.shape, "renderView", 1);
    const struct {
        double density;
        float expected;
    } cases[] = {{1.5, 1.0f}, {-0.25, 0.0f}, {0.25, 0.25f}, {std::numeric_limits<double>::quiet_NaN(), 1.0f}};
    for (const auto& c : cases) {
        // The attribute's own limits are not applied to a set value, so the clamp is compute's.
        // It dirties nothing by itself: the translator's render view re-evaluates.
        setNumber(groom.shape, "renderDensity", c.density);
        // Counts up from the current value so that each case sets a new number and the pull
        // computes again with the density just set.
        setNumber(groom.shape, "brushTick", plugOf(groom.shape, "brushTick").asInt() + 1);
        pull();
        EXPECT_FLOAT_EQ(shape->lastCommittedRequest().density, c.expected) << c.density;
        EXPECT_FALSE(shape->lastCommittedRequest().viewport);
        EXPECT_DOUBLE_EQ(shape->lastCommittedRequest().pointBudget, 0.0);
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
