// Rest points that change alone take the points-only path already scaled to
// the start area, so the session never sees a rest pose of another size.

#include "node_scene.h"
#include "shape_fixture.h"

#include <quorvane/scalp/scalp_mesh.h>

#include <string>

namespace quorvane::maya::testing {
namespace {

class RestPointsOnly : public ShapeTest {
protected:
    void SetUp() override {
        mayastandin::reset();
        ASSERT_TRUE(registerShapeTypes());
        groom = createGroomOn("groom2", gridMesh(2, 2, 1.0f));
        shape = dynamic_cast<GroomShape*>(MFnDependencyNode(groom.shape).userNode());
        ASSERT_NE(shape, nullptr);
        rest = createMesh("rest", gridMesh(2, 2, 2.0f));
        ASSERT_TRUE(mayastandin::connect("restShape.worldMesh[0]", "groom2Shape.restMesh"));
    }
    int pull() { return plug(GroomShape::outStrandCount).asInt(); }
    static bool sawScaleNotice() {
        for (const std::string& warning : mayastandin::messagesOf("warning"))
            if (warning.find("area changed") != std::string::npos) return true;
        return false;
    }
    MObject rest;
};

TEST_F(RestPointsOnly, NewRestPointsAreScaledBeforeTheSessionTakesThem) {
    const struct {
        int source;
        double restArea;
    } cases[] = {{0, 1.0}, {2, 9.0}};
    for (const auto& c : cases) {
        SetUp();
        setNumber(groom.shape, "scaleSource", c.source);
        ASSERT_GT(pull(), 0);
        const double scale = shape->session().groomScale();
        const auto before = shape->live().scalp;
        mayastandin::clearLogs();
        // Only the rest points move: the same faces, three times the size.
        setMeshGeometry(rest, gridMesh(2, 2, 3.0f));
        ASSERT_GT(pull(), 0);
        const auto scalp = shape->session().data().scalp;
        ASSERT_NE(scalp, nullptr);
        EXPECT_NE(scalp, before) << "updated";
        EXPECT_EQ(scalp->points, before->points) << "the scalp itself did not move";
        EXPECT_NEAR(meshArea(scalp->restPoints, scalp->triangles), c.restArea, 1e-5) << c.source;
        EXPECT_EQ(shape->session().groomScale(), scale) << c.source;
        EXPECT_FALSE(sawScaleNotice()) << c.source;
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
