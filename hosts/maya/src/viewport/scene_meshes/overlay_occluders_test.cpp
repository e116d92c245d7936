// Overlay occluders: which scene meshes stop the overlay pull, the polygon
// budget in DAG order, the groom's own scalp and card meshes, reuse by
// stamp, and the camera moves that ask for no update.

#include "viewport_fixture.h"

#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnTransform.h>

#include <quorvane/scalp/scalp_mesh.h>

#include <maya/MDGModifier.h>

#include <algorithm>

namespace quorvane::maya::testing {
namespace {

// A strip of quads along x in the unit square, without UVs: cheap to make
// with millions of polygons.
MeshLayout stripMesh(int quads, float y = 0.25f) {
    // Two rows of quads + 1 points, at z 0 and z 0.5. With 2 quads the rows are points 0-2 and
    // 3-5, and the second quad is 1, 4, 5, 2.
    MeshLayout layout;
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i <= quads; ++i)
            for (float v : {float(i) / float(quads), y, 0.5f * float(row)}) layout.points.push_back(v);
    for (int i = 0; i < quads; ++i) {
        layout.counts.push_back(4);
        for (int v : {i, i + quads + 1, i + quads + 2, i + 1}) layout.connects.push_back(v);
    }
    return layout;
}

// Gives each test a groom on a 4 x 4 scalp and an override that has updated once. Tests then add
// scene meshes, collect through the helpers and read the kept list.
class OverlayOccludersTest : public ViewportTest {
protected:
    void SetUp() override {
        ViewportTest::SetUp();
        groom = createGroomOn("groom1", gridMesh(4, 4, 1.0f));
        node = groom.shape;
        // The level items follow the camera too; these tests watch the
        // overlays' own camera rule.
        MPlug(node, GroomShape::displayClumpLod).setBool(false);
        makeOverride();
        update();
    }
    // Collects now, whatever the half-second throttle says.
    std::vector<std::string> collect() {
        // Lifts the throttle only; playback and scrubbing still stop the walk, which the playback
        // test uses.
        override_->overlayOccluderState().collectedAt = OverlayOccluderState::kNeverCollected;
        override_->collectOverlayOccluders();
        return paths();
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const OverlayOccluder& o : override_->overlayOccluderState().list) out.push_back(o.path);
        return out;
    }
    // The pointer goes into the override's list and holds only until the next collection, so tests
    // that compare across collections copy the mesh pointer first.
    const OverlayOccluder* occluder(const std::string& path) {
        for (const OverlayOccluder& o : override_->overlayOccluderState().list)
            if (o.path == path) return &o;
        return nullptr;
    }

    mayastandin::GroomNodes groom;
};

const std::string kScalp = "|groom1Scalp|groom1ScalpShape";

TEST_F(OverlayOccludersTest, TheScalpIsTheGroomsOwnObjectAndTheSharedListFollowsTheList) {
    // The helper's update has already run; collecting again must still give just the scalp.
    ASSERT_EQ(collect(), std::vector<std::string>{kScalp});
    const OverlayOccluder* scalp = occluder(kScalp);
    EXPECT_TRUE(scalp->scalp);
    EXPECT_EQ(scalp->mesh, shape->frameScalp()) << "not rebuilt from Maya";
    createMesh("wall", gridMesh(2, 2, 1.0f, 0.5f));
    ASSERT_EQ(collect(), (std::vector<std::string>{kScalp, "|wall|wallShape"}));
    // The shared list carries bare meshes without paths, so entries are matched by position.
    const auto& shared = override_->overlayOccluderMeshes();
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0], shape->frameScalp());
    EXPECT_EQ(shared[1], occluder("|wall|wallShape")->mesh);
    EXPECT_EQ(shared[1]->triangles.size(), 8u) << "Maya's triangulation of four quads";
    EXPECT_FLOAT_EQ(shared[1]->points[0].y, 0.5f);
}

TEST_F(OverlayOccludersTest, HiddenIntermediateFarAndEmptyMeshesAreSkipped) {
    // The control case: the same height of 0.2 as the hidden, intermediate and moved meshes, so
    // only the property under test keeps those out.
    createMesh("near", gridMesh(1, 1, 1.0f, 0.2f));
    createMesh("hidden", gridMesh(1, 1, 1.0f, 0.2f));
    setNumber(mayastandin::nodeNamed("hidden"), "visibility", 0.0);
    const MObject intermediate = createMesh("intermediate", gridMesh(1, 1, 1.0f, 0.2f));
    setNumber(intermediate, "intermediateObject", 1.0);
    // At height 50 the mesh lies outside the box around the unit-sized groom, even with the pull
    // margin.
    createMesh("far", gridMesh(1, 1, 1.0f, 50.0f));
    createMesh("empty", MeshLayout());
    // The points stay at 0.2 in object space and the transform lifts them to 40.2, so a test on
    // the local box would wrongly take this mesh.
    const MObject moved = createMesh("moved", gridMesh(1, 1, 1.0f, 0.2f));
    MFnTransform(mayastandin::nodeNamed("moved")).setTranslation(MVector(0, 40, 0), MSpace::kTransform);
    EXPECT_EQ(collect(), (std::vector<std::string>{kScalp, "|near|nearShape"}))
        << "the world box decides, not the local one";
    EXPECT_TRUE(MFnDagNode(intermediate).isIntermediateObject());
    EXPECT_FALSE(MFnDagNode(moved).isIntermediateObject());
}

// The example groom ending in a Cards node, its card mesh in the scene.
TEST_F(ViewportTest, TheGroomsCardMeshesAreNeverOccluders) {
    usePatchGroom();
    nlohmann::json graph = patch.document.at("graph");
    // Redirects what fed the output into the new Cards node, which the connection added below
    // joins to the output. The loop must run before that connection exists, or it would be
    // redirected too.
    for (nlohmann::json& link : graph["connections"])
        if (link["to"] == "output") link["to"] = "cards";
    graph["nodes"].push_back({{"name", "cards"}, {"type", "Cards"}});
    graph["connections"].push_back({{"from", "cards"}, {"input", "strands"}, {"to", "output"}});
    setText(node, "graph", graph.dump());
    const MObject cards = mayastandin::createNode("mesh", "cardsMesh");
    ASSERT_TRUE(mayastandin::connect("groom1Shape.outCards", "cardsMesh.inMesh"));
    ASSERT_GT(MFnMesh(cards).numPolygons(), 0) << "card meshes near the groom, that would otherwise be taken";
    const std::string cardsPath = MFnDagNode(cards).fullPathName().asChar();
    EXPECT_EQ(cardMeshPaths(node), std::set<std::string>{cardsPath});
    // The collection runs as part of the update, so the list is read directly afterwards.
    update();
    std::vector<std::string> paths;
    for (const OverlayOccluder& o : override_->overlayOccluderState().list) paths.push_back(o.path);
    // Guards the next check: an empty path would mean the scalp connection is gone.
    ASSERT_FALSE(scalpMeshPath(node).empty());
    EXPECT_EQ(paths, std::vector<std::string>{scalpMeshPath(node)}) << "only the groom's scalp";
    ASSERT_FALSE(override_->overlayOccluderState().list.empty());
    EXPECT_TRUE(override_->overlayOccluderState().list[0].scalp);
}

TEST_F(OverlayOccludersTest, MoreThanTheBudgetKeepsTheMeshesFoundBeforeItInDagOrder) {
    // 16 scalp polygons, then exactly up to the budget, then one polygon over.
    createMesh("first", stripMesh(1500000));
    // 3,000,000 - 1,500,000 - 16 = 1,499,984 quads, so scalp, first and second add up to the
    // budget exactly and are still taken.
    createMesh("second", stripMesh(int(kOccluderPolygonBudget) - 1500000 - 16));
    createMesh("over", stripMesh(1));
    // One quad as well: it shows that the walk stops at the mesh over the budget instead of trying
    // the following ones.
    createMesh("after", stripMesh(1));
    EXPECT_EQ(collect(), (std::vector<std::string>{kScalp, "|first|firstShape", "|second|secondShape"}));
    EXPECT_EQ(override_->overlayOccluderMeshes().size(), 3u);
}

TEST_F(OverlayOccludersTest, AnUnchangedMeshIsReusedAndAMovedOneRebuilt) {
    createMesh("wall", gridMesh(2, 2, 1.0f, 0.5f));
    collect();
    // Copies the shared pointer, which keeps the old mesh alive. A rebuilt mesh can then not land
    // at the same address, so the inequality below proves a rebuild.
    const auto before = occluder("|wall|wallShape")->mesh;
    collect();
    EXPECT_EQ(occluder("|wall|wallShape")->mesh, before);
    // Only the transform moves; the path stamp changes with it and forces new world points.
    MFnTransform(mayastandin::nodeNamed("wall")).setTranslation(MVector(0.1, 0, 0), MSpace::kTransform);
    collect();
    const auto after = occluder("|wall|wallShape")->mesh;
    EXPECT_NE(after, before);
    EXPECT_FLOAT_EQ(after->points[0].x, 0.1f) << "world space";
}

TEST_F(OverlayOccludersTest, OverlaysOffEmptiesAndPlaybackOrTheThrottleKeepsTheLists) {
    collect();
    createMesh("wall", gridMesh(2, 2, 1.0f, 0.5f));
    // Called directly, not through collect(), so the time of the last walk still counts and the
    // new wall is not found.
    override_->collectOverlayOccluders();
    EXPECT_EQ(paths(), std::vector<std::string>{kScalp}) << "within half a second of the last walk";
    // The first flag is playing, the second scrubbing. Each is tried alone, with the throttle
    // lifted, so it must stop the walk by itself.
    mayastandin::setPlayback(true, false);
    EXPECT_EQ(collect(), std::vector<std::string>{kScalp});
    mayastandin::setPlayback(false, true);
    EXPECT_EQ(collect(), std::vector<std::string>{kScalp});
    mayastandin::setPlayback(false, false);
    // With both flags off the wall is found at last, which shows that the earlier results came
    // from the flags.
    EXPECT_EQ(collect().size(), 2u);
    // Switching the option off empties both the kept list and the shared one.
    setNumber(node, "displayOverlaysOnTop", 0.0);
    EXPECT_TRUE(collect().empty());
    EXPECT_TRUE(override_->overlayOccluderMeshes().empty());
}

TEST_F(OverlayOccludersTest, TheScalpEntryTakesANewScalpEvenDuringPlayback) {
    collect();
    const auto first = shape->frameScalp();
    // Raises the scalp by 0.01; the update then makes a new scalp object, which the next assertion
    // confirms.
    setMeshGeometry(groom.scalp, gridMesh(4, 4, 1.0f, 0.01f));
    update();
    ASSERT_NE(shape->frameScalp(), first);
    mayastandin::setPlayback(true, false);
    // With the throttle lifted, playback alone ends the call early, after the scalp entry has been
    // brought up to date.
    override_->overlayOccluderState().collectedAt = OverlayOccluderState::kNeverCollected;
    override_->collectOverlayOccluders();
    EXPECT_EQ(occluder(kScalp)->mesh, shape->frameScalp());
    EXPECT_EQ(override_->overlayOccluderMeshes()[0], shape->frameScalp());
}

// With occluders and overlays, the camera's own move decides: more than 1e-4
// of the pull distance (never below 0.001) asks for an update.
TEST_F(OverlayOccludersTest, ACameraMoveBelowTheTenThousandthOfThePullAsksNoUpdate) {
    // A view matrix is the inverse of the camera's matrix, so a camera at x has -x in the
    // translation row.
    const auto viewAt = [&](double x) {
        MMatrix view;  // the inverse of a camera translated along x
        view[3][0] = -x;
        frame.standinSetView(view, MMatrix());
    };
    // The order matters: the second pass cuts the scalp connection and nothing restores it.
    for (const bool strands : {true, false}) {
        SCOPED_TRACE(strands ? "the strands' pull" : "no strands: 0.001");
        if (!strands) {
            // Without a scalp there are no strands and the pull is 0; a wall occludes.
            MDGModifier edits;
            edits.disconnect(mayastandin::plugNamed("groom1ScalpShape.worldMesh[0]"),
                             mayastandin::plugNamed("groom1Shape.inMesh"));
            edits.doIt();
            createMesh("wall", gridMesh(1, 1, 0.5f, 0.2f));
        }
        viewAt(0.0);
        update();
        collect();
        ASSERT_FALSE(override_->overlayOccluderMeshes().empty());
        ASSERT_EQ(override_->overlayPull() > 0.5f, strands);
        // An empty geometry is enough to make the override count an overlay, without which the
        // camera rule would not apply.
        override_->setOverlayGeometryForTest("quorvaneGuides", std::make_shared<const DisplayGeometry>());
        ASSERT_FALSE(requiresUpdate());
        // A pull of 0 gives 1e-4 * 0.001 = 1e-7; a pull of 0.8 gives 8e-5. The tests step to half
        // and to twice this limit, clear of rounding at the edge.
        const double limit = 1e-4 * std::max(0.001, double(override_->overlayPull()));
        viewAt(0.5 * limit);
        EXPECT_FALSE(requiresUpdate());
        viewAt(2.0 * limit);
        EXPECT_TRUE(requiresUpdate());
        update();
        EXPECT_FALSE(requiresUpdate()) << "the update keeps the new camera";
        // 2.5 limits from the start but only 0.5 from the camera the last update kept.
        viewAt(2.0 * limit + 0.5 * limit);
        EXPECT_FALSE(requiresUpdate()) << "measured from the last update's camera";
    }
}

// An overlay drawn earlier gets its colours again for this camera: its point
// stops 0.9 of the way to the wall between it and the camera.
TEST_F(OverlayOccludersTest, AnOverlayNotRebuiltIsPulledShortOfTheWallAtEachUpdate) {
    createMesh("wall", gridMesh(2, 2, 1.0f, 0.5f));
    collect();
    // The camera stands straight above the overlay point at (0.5, 0.1, 0.5), so the line between
    // them crosses the wall at y 0.5, 0.4 from the point.
    MMatrix view;  // a camera at (0.5, 3, 0.5)
    view[3][0] = -0.5;
    view[3][1] = -3.0;
    view[3][2] = -0.5;
    frame.standinSetView(view, MMatrix());
    auto overlay = std::make_shared<DisplayGeometry>();
    overlay->positions = {0.5f, 0.1f, 0.5f};
    override_->setOverlayGeometryForTest("quorvaneTestOverlay", overlay);
    ItemState& state = override_->itemState("quorvaneTestOverlay");
    // The kind pullOverlays looks for; with another kind, or not enabled, the item would be
    // skipped and get no colours.
    state.kind = 7;
    state.enabled = true;
    update();
    ASSERT_TRUE(state.colors);
    const float pull = override_->overlayPull();
    // The pull must be longer than the gap of 0.4, or the wall would not limit it.
    ASSERT_GT(pull, 0.4f);
    // The fourth colour float is the share of the pull the point may use. A pull of 0.8 gives 0.4
    // - 0.0008 = 0.3992 to the wall, 0.9 of that is 0.35928, and divided by 0.8 the share is about
    // 0.449.
    const float toWall = 0.4f - 0.001f * pull;
    EXPECT_NEAR(state.colors->standinFloats()[3], 0.9f * toWall / pull, 1e-5f);
    // From the side nothing stands between: the full pull.
    view[3][0] = -5.0;
    // Puts the camera at the point's own height, 0.1, so the line to it runs level below the wall.
    view[3][1] = -0.1;
    frame.standinSetView(view, MMatrix());
    update();
    EXPECT_FLOAT_EQ(state.colors->standinFloats()[3], 1.0f);
}

}  // namespace
}  // namespace quorvane::maya::testing
