// The prototype watch: meshes read by name, reread after their node is
// dirtied even where the stamp cannot see the edit, left alone when only
// their transform moves, and unwatched when they leave the instance set.

#include "viewport_fixture.h"

#include "mesh_stamps.h"
#include "steady_time.h"

#include <maya/MFnMesh.h>
#include <maya/MFnTransform.h>
#include <maya/MPointArray.h>

namespace quorvane::maya::testing {
namespace {

class PrototypeWatchTest : public ViewportTest {
protected:
    void SetUp() override {
        ViewportTest::SetUp();
        useEmptyGroom();
        update();  // the groom has no instances: nothing is watched
        callbacksBefore = mayastandin::callbackCount();
    }
    PrototypeWatch& watch() { return override_->prototypeWatch(); }
    const InstancePrototype& prototype(const std::string& name) { return watch().meshes.at(name); }
    static void moveVertex(const MObject& mesh, int vertex, const MVector& by) {
        MFnMesh fn(mesh);
        MPointArray points;
        fn.getPoints(points);
        MPoint& p = points[static_cast<unsigned int>(vertex)];
        p = MPoint(p.x + by.x, p.y + by.y, p.z + by.z);
        fn.setPoints(points);
    }
    size_t callbacksBefore = 0;
};

// 71 x 71 vertices: above 4,096, so the stamp samples every 80th vertex and
// never vertex 17.
TEST_F(PrototypeWatchTest, ADirtiedLargePrototypeIsRereadWhateverItsStamp) {
    const MObject leaf = createMesh("leaf", gridMesh(70, 70, 1.0f));
    ASSERT_EQ(MFnMesh(leaf).numVertices(), 5041);
    override_->updatePrototypeMeshes({"leaf"});
    ASSERT_TRUE(prototype("leaf").usable);
    const uint64_t hash = prototype("leaf").hash;
    const std::vector<Vec3f> before = prototype("leaf").points;
    const uint64_t stamp = meshStampByName("leaf");
    EXPECT_EQ(mayastandin::callbackCount(), callbacksBefore + 1);
    ASSERT_FALSE(requiresUpdate()) << "checked just now";

    const int dirtyBefore = mayastandin::refreshCounts().geometryDirty;
    moveVertex(leaf, 17, MVector(0.004, 0, 0.004));  // inside the box, which the stamp holds
    EXPECT_EQ(meshStampByName("leaf"), stamp) << "vertex 17 is not sampled";
    EXPECT_EQ(mayastandin::refreshCounts().geometryDirty, dirtyBefore + 1) << "the callback asks for a redraw";
    EXPECT_TRUE(requiresUpdate());
    override_->updatePrototypeMeshes({"leaf"});
    EXPECT_NE(prototype("leaf").hash, hash) << "reread";
    EXPECT_NE(prototype("leaf").points, before);
    EXPECT_FALSE(requiresUpdate()) << "the mark is used up";
}

TEST_F(PrototypeWatchTest, MovingThePrototypesTransformAsksNoReread) {
    createMesh("leaf", gridMesh(2, 2, 1.0f));
    override_->updatePrototypeMeshes({"leaf"});
    const uint64_t hash = prototype("leaf").hash;
    MFnTransform(mayastandin::nodeNamed("leaf")).setTranslation(MVector(0, 3, 0), MSpace::kTransform);
    watch().checkedAt = PrototypeWatch::kNeverChecked;  // past the half-second throttle
    EXPECT_FALSE(override_->prototypeMeshesChanged());
    override_->updatePrototypeMeshes({"leaf"});
    EXPECT_EQ(prototype("leaf").hash, hash);
}

TEST_F(PrototypeWatchTest, StampsArePolledAtMostTwiceASecond) {
    const MObject leaf = createMesh("leaf", gridMesh(2, 2, 1.0f));
    override_->updatePrototypeMeshes({"leaf"});
    // An edit no callback reports: the watch's own mark is taken back.
    setMeshGeometry(leaf, gridMesh(2, 2, 1.0f, 0.5f));
    watch().entries.at("leaf").changed = false;
    watch().checkedAt = steadyNanoseconds();
    EXPECT_FALSE(override_->prototypeMeshesChanged()) << "within half a second of the last check";
    watch().checkedAt = PrototypeWatch::kNeverChecked;
    EXPECT_TRUE(override_->prototypeMeshesChanged());
    EXPECT_FALSE(override_->prototypeMeshesChanged()) << "the check time is now";
    override_->updatePrototypeMeshes({"leaf"});
    EXPECT_FLOAT_EQ(prototype("leaf").points[0].y, 0.5f);
}

TEST_F(PrototypeWatchTest, NamesLeavingTheSetAreDroppedAndUnknownNamesStayInvalid) {
    createMesh("leaf", gridMesh(2, 2, 1.0f));
    createMesh("petal", gridMesh(1, 1, 1.0f));
    override_->updatePrototypeMeshes({"leaf", "petal", "missing"});
    EXPECT_EQ(watch().entries.size(), 3u);
    EXPECT_FALSE(watch().entries.at("missing").valid);
    EXPECT_EQ(watch().entries.at("missing").stamp, 0u);
    EXPECT_EQ(watch().meshes.count("missing"), 0u) << "drawn as absent";
    EXPECT_EQ(watch().handleNames, (std::vector<std::string>{"leaf", "petal"})) << "only meshes found are watched";
    EXPECT_EQ(mayastandin::callbackCount(), callbacksBefore + 2);
    override_->updatePrototypeMeshes({"petal"});
    EXPECT_EQ(watch().meshes.count("leaf"), 0u);
    EXPECT_EQ(watch().handleNames, std::vector<std::string>{"petal"});
    EXPECT_EQ(mayastandin::callbackCount(), callbacksBefore + 1);
    // The groom carries no instances, so the update empties the watch.
    update();
    EXPECT_TRUE(watch().entries.empty());
    EXPECT_TRUE(watch().meshes.empty());
    EXPECT_EQ(mayastandin::callbackCount(), callbacksBefore);
}

TEST_F(PrototypeWatchTest, TheWatchEndsWithTheOverride) {
    createMesh("leaf", gridMesh(2, 2, 1.0f));
    override_->updatePrototypeMeshes({"leaf"});
    ASSERT_EQ(mayastandin::callbackCount(), callbacksBefore + 1);
    override_.reset();
    EXPECT_EQ(mayastandin::callbackCount(), callbacksBefore);
}

// The example groom with an Instance node on a scene mesh: the update reads
// the prototype, draws the instance meshes and follows an edit of the mesh.
TEST_F(ViewportTest, AnInstancedGroomDrawsItsSceneMeshAndFollowsItsEdits) {
    usePatchGroom();
    nlohmann::json graph = patch.document.at("graph");
    for (nlohmann::json& link : graph["connections"])
        if (link["to"] == "output") link["to"] = "leaves";
    graph["nodes"].push_back({{"name", "leaves"}, {"type", "Instance"}, {"params", {{"prototype", "leaf"}}}});
    graph["connections"].push_back({{"from", "leaves"}, {"input", "strands"}, {"to", "output"}});
    setText(node, "graph", graph.dump());
    const MObject leaf = createMesh("leaf", gridMesh(2, 2, 0.05f));
    update();
    const PrototypeWatch& watch = override_->prototypeWatch();
    ASSERT_EQ(watch.meshes.count("leaf"), 1u);
    EXPECT_TRUE(watch.meshes.at("leaf").usable);
    EXPECT_EQ(watch.handleNames, std::vector<std::string>{"leaf"});
    ASSERT_NE(item(displayItemRenderName(5)), nullptr) << "quorvaneInstanceMeshes";
    const uint64_t hash = watch.meshes.at("leaf").hash;
    EXPECT_FALSE(requiresUpdate());
    setMeshGeometry(leaf, gridMesh(2, 2, 0.05f, 0.01f));
    EXPECT_TRUE(requiresUpdate());
    update();
    EXPECT_NE(watch.meshes.at("leaf").hash, hash);
    EXPECT_FALSE(requiresUpdate());
    setNumber(node, "displayInstances", 0.0);
    update();
    EXPECT_TRUE(watch.entries.empty()) << "no watch while instances are hidden";
}

}  // namespace
}  // namespace quorvane::maya::testing
