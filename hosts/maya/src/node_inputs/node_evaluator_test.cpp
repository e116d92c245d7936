// The node evaluator on the example groom laid out on the stand-in's test
// shape, and the same groom through the console program.

#include "node_evaluator.h"

#include "node_inputs.h"
#include "node_scene.h"
#include "scalp_reading.h"

#include <maya/MAnimControl.h>
#include <maya/MDGContextGuard.h>
#include <mayastandin/scene.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvane::maya {
namespace {

// Every test starts from a reset scene at frame 1 of 24 frames per second, which is why
// evaluations made directly on a session below use 1/24 of a second.
class NodeEvaluatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        MAnimControl::setCurrentTime(MTime(1.0, MTime::kFilm));
    }
    void TearDown() override { mayastandin::reset(); }

    // The example's graph with another scatter density.
    static std::string graphWithDensity(const nlohmann::json& document, double density) {
        // Works on a copy, so the document keeps its own density and can serve several variants.
        // Every Scatter node in it gets the new density.
        nlohmann::json graph = document.at("graph");
        for (nlohmann::json& node : graph.at("nodes"))
            if (node.at("type") == "Scatter") node.at("params")["density"] = density;
        return graph.dump();
    }
};

// A null MObject can't be attached as a dependency node, so strandsAt returns before any session
// is built. The accessors must cope with that state: hairLook reports false and hierarchy gives
// null.
TEST_F(NodeEvaluatorTest, ANonDependencyNodeGivesNullAndNoSession) {
    NodeEvaluator evaluator(MObject(), 1);
    std::string error;
    EXPECT_EQ(evaluator.strandsAt(1.0f, &error, nullptr, false), nullptr);
    EXPECT_EQ(error, "not a dependency node");
    EXPECT_FALSE(evaluator.hasSession());
    HairLook look;
    EXPECT_FALSE(evaluator.hairLook(look));
    EXPECT_EQ(evaluator.hierarchy(), nullptr);
}

TEST_F(NodeEvaluatorTest, GraphOverridesAreUsedAndAnEmptyOneRestoresTheNodesGraph) {
    const testing::PatchGroom patch = testing::buildPatchGroom("groom1");
    std::string error;
    // The strand count of the node's own graph, from a separate evaluator, is the baseline for the
    // overrides below.
    const size_t own = strandsOnce(patch.nodes.shape, 1.0f, &error, nullptr, false, nullptr)->strandCount();
    ASSERT_GT(own, 0u) << error;

    NodeEvaluator evaluator(patch.nodes.shape, 1);
    evaluator.setGraphOverride(graphWithDensity(patch.document, 20.0));
    EXPECT_FALSE(evaluator.graphDirty()) << "no session yet: only stored";
    const auto sparse = evaluator.strandsAt(1.0f, &error, nullptr, false);
    ASSERT_TRUE(sparse) << error;
    EXPECT_LT(sparse->strandCount(), own);

    const std::string broken = "{\"nodes\": [";
    std::string refusal;
    try {
        // The expected message is taken from a bare session given the same text, so the test
        // follows the engine's wording instead of spelling it out. It must match exactly, since
        // graph errors are passed on without a prefix.
        GroomSession().setGraphJson(broken);
    } catch (const GraphError& e) {
        refusal = e.what();
    }
    ASSERT_FALSE(refusal.empty());
    evaluator.setGraphOverride(broken);
    EXPECT_TRUE(evaluator.graphDirty());
    // setGraphJson throws before the dirty flag is cleared, which is what the second graphDirty
    // check relies on.
    EXPECT_EQ(evaluator.strandsAt(1.0f, &error, nullptr, false), nullptr);
    EXPECT_EQ(error, refusal);
    EXPECT_TRUE(evaluator.graphDirty()) << "a text that does not parse is handed over again";
    // Asks the session directly, because strandsAt would hand over the broken text again and fail.
    EXPECT_EQ(evaluator.session()->evaluate(1.0f, 1.0 / 24.0)->strandCount(), sparse->strandCount())
        << "the previous graph stays";

    // The node's graph was noted on the first evaluation although that one already ran under an
    // override, so an empty text can restore it.
    evaluator.setGraphOverride("");
    const auto restored = evaluator.strandsAt(1.0f, &error, nullptr, false);
    ASSERT_TRUE(restored) << error;
    EXPECT_EQ(restored->strandCount(), own);
    EXPECT_FALSE(evaluator.graphDirty());

    // A one-shot override leaves nothing behind for the next one.
    const std::string sparseGraph = graphWithDensity(patch.document, 20.0);
    EXPECT_EQ(strandsOnce(patch.nodes.shape, 1.0f, &error, nullptr, false, &sparseGraph)->strandCount(),
              sparse->strandCount());
    EXPECT_EQ(strandsOnce(patch.nodes.shape, 1.0f, &error, nullptr, false, nullptr)->strandCount(), own);
}

// Covers two kinds of broken text: painted maps, which the evaluation goes on without, and part
// data, which makes it fail with the plug named.
TEST_F(NodeEvaluatorTest, ABrokenTextIsNamedAndBadPaintedMapsDoNotStopIt) {
    const testing::PatchGroom patch = testing::buildPatchGroom("groom1");
    std::string error;
    // A one-shot evaluator takes the branch that builds the session, where the maps are set after
    // construction and their error is not asked for.
    testing::setText(patch.nodes.shape, "scalpMaps", "{bad maps");
    const auto strands = strandsOnce(patch.nodes.shape, 1.0f, &error, nullptr, false, nullptr);
    ASSERT_TRUE(strands) << error;
    EXPECT_GT(strands->strandCount(), 0u);

    testing::setText(patch.nodes.shape, "partData", "{broken");
    std::string refusal;
    try {
        // Building a session from the same broken data gives the bare message; the evaluator is
        // then expected to put the plug's name in front of it.
        GroomSession session(readNodeInputs(patch.nodes.shape, nullptr, nullptr));
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    ASSERT_FALSE(refusal.empty());
    EXPECT_EQ(strandsOnce(patch.nodes.shape, 1.0f, &error, nullptr, false, nullptr), nullptr);
    EXPECT_EQ(error, "partData: " + refusal);
}

TEST_F(NodeEvaluatorTest, AnAnimatedScalpIsReadAtEachFrame) {
    const testing::PatchGroom patch = testing::buildPatchGroom("groom1");
    // The scalp must move between frames, or the second evaluation could pass with the points of
    // the first.
    ASSERT_TRUE(testing::animateScalp("groom1"));

    NodeEvaluator evaluator(patch.nodes.shape, 1);
    std::string error;
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const StrandSet> first, second;
    {
        // The guard makes frame 1 the current context for everything strandsAt reads, the time
        // plug included, and ends with the block.
        MDGContextGuard at{MDGContext(MTime(1.0, MTime::kFilm))};
        first = evaluator.strandsAt(1.0f, &error, &scalp, false);
    }
    ASSERT_TRUE(first) << error;
    {
        MDGContextGuard at{MDGContext(MTime(2.0, MTime::kFilm))};
        // The same evaluator is used again, so this call takes the per-frame branch of the
        // existing session rather than a full read.
        second = evaluator.strandsAt(1.0f, &error, &scalp, false);
    }
    ASSERT_TRUE(second) << error;
    const std::vector<Vec3f> frame2 = scalpPointsAt(patch.nodes.shape, MTime(2.0, MTime::kFilm));
    ASSERT_TRUE(scalp);
    ASSERT_EQ(scalp->points.size(), frame2.size());
    // Compared exactly with points read independently at frame 2, so a scalp left over from frame
    // 1 would show.
    for (size_t i = 0; i < frame2.size(); ++i) EXPECT_EQ(scalp->points[i], frame2[i]) << i;
    ASSERT_EQ(first->pointCount(), second->pointCount());
    // One frame at 24 per second is 1/24, about 0.0417, which is how far the first strand's root
    // has to rise.
    EXPECT_NEAR(second->positions()[0].y - first->positions()[0].y, 1.0 / 24.0, 1e-4) << "the roots rose with the scalp";
}

TEST_F(NodeEvaluatorTest, ATransformOnlyNodeNeverRefreshedKeepsItsGroomScale) {
    testing::MeshLayout scalp;
    // The corners span 4 along x and 2 along z, which gives the area of 8 that is also stored in
    // scaleArea below.
    scalp.points = {0, 0, 0, 4, 0, 0, 4, 0, 2, 0, 0, 2};  // area 8
    scalp.counts = {4};
    // In this order the quad's normal points up: the edge from point 0 to 3 crossed with that from
    // 0 to 2 gives +y.
    scalp.connects = {0, 3, 2, 1};
    const mayastandin::GroomNodes groom = testing::createGroomOn("groom1", scalp);
    testing::plugOf(groom.shape, "scaleSource").setShort(1);
    testing::setNumber(groom.shape, "groomScale", 2.0);
    testing::setNumber(groom.shape, "scaleArea", 8.0);
    NodeEvaluator evaluator(groom.shape, 0);
    std::string error;
    ASSERT_TRUE(evaluator.strandsAt(1.0f, &error, nullptr, false)) << error;
    // refreshInputs is never called here, so the scale of 2 has to reach the session through
    // strandsAt alone.
    EXPECT_DOUBLE_EQ(evaluator.session()->groomScale(), 2.0);
}

TEST_F(NodeEvaluatorTest, RefreshInputsBringsStoredTextsIntoTheSession) {
    const testing::PatchGroom patch = testing::buildPatchGroom("groom1");
    NodeEvaluator evaluator(patch.nodes.shape, 1);
    // With no session the refresh stops after resetting the caches, and it must not create one.
    evaluator.refreshInputs();
    EXPECT_FALSE(evaluator.hasSession()) << "no session is made by a refresh";
    std::string error;
    const auto own = evaluator.strandsAt(1.0f, &error, nullptr, false);
    ASSERT_TRUE(own) << error;
    testing::setText(patch.nodes.shape, "graph", graphWithDensity(patch.document, 20.0));
    // The edited graph is on the node, but an existing session reads only the frame's inputs, so
    // the count has to stay the same until the refresh.
    EXPECT_EQ(evaluator.strandsAt(1.0f, &error, nullptr, false)->strandCount(), own->strandCount())
        << "stored texts are read once";
    evaluator.refreshInputs();
    // No override is set, so a changed graph text marks the graph dirty; the evaluation after it
    // hands the text over.
    EXPECT_TRUE(evaluator.graphDirty());
    EXPECT_LT(evaluator.strandsAt(1.0f, &error, nullptr, false)->strandCount(), own->strandCount());
}

#ifdef QUORVANE_CLI_PATH
// Compares two routes from the same node: its full read written to a groom file and evaluated by
// the console program, and a direct evaluation in this process. Built only when the program's path
// is defined.
TEST_F(NodeEvaluatorTest, TheFullReadWrittenAndEvaluatedByTheConsoleProgramGivesTheSameStrands) {
    const testing::PatchGroom patch = testing::buildPatchGroom("groom1");
    GroomFile file;
    file.data = readNodeInputs(patch.nodes.shape, nullptr, nullptr);
    file.framesPerSecond = 24.0;
    const std::string groomPath = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/node_inputs_patch.groom";
    const std::string archive = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/node_inputs_patch.abc";
    writeGroomFile(groomPath, file);
    const std::string command =
        std::string("\"") + QUORVANE_CLI_PATH + "\" eval \"" + groomPath + "\" -o \"" + archive + "\" > /dev/null";
    // The archive is readable only if the program succeeded, so a non-zero status ends the test
    // here and prints the command.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Read at frame 1, the time the fixture sets, so both sides describe the same moment.
    const StrandSet written = readAlembicCurvesAt(archive, frameToSeconds(1.0, 24.0), "groom");

    NodeEvaluator evaluator(patch.nodes.shape, 1);
    std::string error;
    const auto strands = evaluator.strandsAt(1.0f, &error, nullptr, false);
    ASSERT_TRUE(strands) << error;
    ASSERT_GT(strands->strandCount(), 0u);
    // Strand and point counts must agree before the largest point and width differences are
    // compared against the tolerance.
    ASSERT_EQ(strands->strandCount(), written.strandCount());
    ASSERT_EQ(strands->pointCount(), written.pointCount());
    const testing::StrandDifference worst = testing::strandDifference(*strands, written);
    EXPECT_LE(worst.point, 1e-6);
    EXPECT_LE(worst.width, 1e-6);
}
#endif

}  // namespace
}  // namespace quorvane::maya
