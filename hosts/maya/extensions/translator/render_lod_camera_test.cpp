// The render camera the curves export thins and culls for: where it is
// looked for, how a Maya camera lands in the groom's space, and when there is
// no plan at all.

#include "extension_fixture.h"
#include "render_lod_camera.h"

#include <maya/MFnCamera.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnTransform.h>
#include <maya/MVector.h>
#include <mayastandin/scene.h>

#include <quorvane/foundation/strand_set.h>

#include <cmath>

namespace quorvane::maya::testing {
namespace {

// Exports one groom before each test and keeps its path, translator and main node, whose matrix
// places the groom for the camera search.
class RenderLodCameraTest : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        loadExtension();
        path = groom("groom1");
        translator = exportProbe(path);
        // Stops here on failure, since the next line already uses the pointer.
        ASSERT_NE(translator, nullptr);
        mainNode = translator->GetArnoldNode();
        ASSERT_NE(mainNode, nullptr);
    }

    static void setNumber(const MDagPath& p, const char* plug, double value) {
        ASSERT_TRUE(MFnDependencyNode(p.node()).findPlug(plug, true).setDouble(value));
    }
    void setLod(const char* plug, bool on) {
        ASSERT_TRUE(MFnDependencyNode(path.node()).findPlug(plug, true).setBool(on));
    }
    // The whole text with the groom's name in front, so that a warning about another node would
    // not be counted.
    std::string noCameraWarning() {
        return "[quorvane] " + std::string(MFnDependencyNode(path.node()).name().asChar()) +
               ": LOD needs a render camera; rendering every strand";
    }
    // The matrix is stored row by row, so the translation is the fourth row: elements 12, 13 and
    // 14 for x, y and z.
    static float position(const LodCamera& c, int axis) { return c.matrix[12 + axis]; }

    MDagPath path;
    CNodeTranslator* translator = nullptr;
    AtNode* mainNode = nullptr;
};

TEST_F(RenderLodCameraTest, WithoutAnySwitchNoCameraIsLookedForAndNothingIsSaid) {
    // Empty strands are enough, as these calls return before any strand is looked at.
    const StrandSet strands;
    EXPECT_FALSE(planRenderLod(*translator, mainNode, strands, nullptr).has_value());
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Warning, "LOD needs a render camera"), 0u);

    // Any one switch looks for a camera; there is none anywhere.
    for (const char* plug : {"lodDistance", "cameraCull", "backfaceCull"}) {
        // Turns all three off first, so that each round has exactly one switch on.
        for (const char* other : {"lodDistance", "cameraCull", "backfaceCull"}) setLod(other, false);
        setLod(plug, true);
        // The log grows from round to round, so each round compares with the count taken just
        // before its call.
        const std::size_t before = aistandin::countMessages(aistandin::Severity::Warning, noCameraWarning());
        EXPECT_FALSE(planRenderLod(*translator, mainNode, strands, nullptr).has_value()) << plug;
        EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Warning, noCameraWarning()), before + 1) << plug;
    }
}

TEST_F(RenderLodCameraTest, AMayaCameraLandsInTheGroomSpace) {
    const MDagPath cam = camera("shot", MVector(1.0, 2.0, 30.0));
    // A groom moved and scaled: the matrix is camera world times groom inverse.
    AtMatrix groom;
    // Scale 2 on the diagonal and the translation in the fourth row.
    groom[0][0] = groom[1][1] = groom[2][2] = 2.0f;
    groom[3][0] = 0.5f;
    groom[3][1] = -1.0f;
    groom[3][2] = 4.0f;
    LodCamera lod;
    ASSERT_TRUE(lodCameraFromMaya(cam, groom, lod));
    double g[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) g[r][c] = groom[r][c];
    const MMatrix expected = cam.inclusiveMatrix() * MMatrix(g).inverse();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(lod.matrix[r * 4 + c], expected(r, c), 1e-6) << r << c;
    // Worked out by hand, apart from the matrix formula above: x is (1 - 0.5) / 2 = 0.25 and z is
    // (30 - 4) / 2 = 13.
    EXPECT_NEAR(position(lod, 0), (1.0 - 0.5) / 2.0, 1e-6);
    EXPECT_NEAR(position(lod, 2), (30.0 - 4.0) / 2.0, 1e-6);

    MFnCamera fn(cam);
    EXPECT_FALSE(lod.orthographic);
    EXPECT_FLOAT_EQ(lod.tan_half_fov_x, static_cast<float>(std::tan(fn.horizontalFieldOfView() / 2.0)));
    EXPECT_FLOAT_EQ(lod.tan_half_fov_y, static_cast<float>(std::tan(fn.verticalFieldOfView() / 2.0)));

    // Orthographic: half width from orthoWidth, the height by the aspect.
    setNumber(cam, "orthographic", 1.0);
    // A width of 10 has a half of 5. Apertures of 2 and 1 make the aspect 2, so the half height is
    // 5 / 2 = 2.5.
    setNumber(cam, "orthographicWidth", 10.0);
    setNumber(cam, "horizontalFilmAperture", 2.0);
    setNumber(cam, "verticalFilmAperture", 1.0);
    ASSERT_TRUE(lodCameraFromMaya(cam, AtMatrix(), lod));
    EXPECT_TRUE(lod.orthographic);
    EXPECT_FLOAT_EQ(lod.ortho_half_width, 5.0f);
    EXPECT_FLOAT_EQ(lod.ortho_half_height, 2.5f);
    // An aspect not above 0 counts as 1.
    setNumber(cam, "horizontalFilmAperture", 0.0);
    ASSERT_TRUE(lodCameraFromMaya(cam, AtMatrix(), lod));
    // The zero aperture makes the ratio 0. With 1 in its place the half height equals the half
    // width.
    EXPECT_FLOAT_EQ(lod.ortho_half_height, 5.0f);

    // Not a camera, or no path: nothing is filled.
    EXPECT_FALSE(lodCameraFromMaya(path, AtMatrix(), lod));
    EXPECT_FALSE(lodCameraFromMaya(MDagPath(), AtMatrix(), lod));
}

TEST_F(RenderLodCameraTest, AnArnoldCameraFindsItsMayaPathByEitherSpelling) {
    const MDagPath cam = camera("shot");
    const std::string full = cam.fullPathName().asChar();  // "|shot|shotShape"
    // Spells the same path the Arnold way, as /shot/shotShape.
    std::string slashed = full;
    for (char& c : slashed)
        if (c == '|') c = '/';
    const struct {
        const char* label;
        std::string name;
        bool found;
    } table[] = {{"slashes for bars", slashed, true},
                 {"plain Maya name", "shotShape", true},
                 {"a transform above no camera", "groom1", false},
                 {"no such node", "/nowhere/cam", false}};
    for (const auto& c : table) {
        // The node's type plays no part in the lookup, which goes by the name alone.
        AtNode* node = AiNode(nullptr, AtString("persp_camera"), AtString(c.name.c_str()), nullptr);
        ASSERT_NE(node, nullptr) << c.label;
        const MDagPath found = arnoldCameraPath(node);
        EXPECT_EQ(found.isValid(), c.found) << c.label;
        // Being valid is not enough: the path has to lead to the very camera made above.
        if (c.found) EXPECT_TRUE(found == cam) << c.label;
    }
    EXPECT_FALSE(arnoldCameraPath(nullptr).isValid());
}

// Sources are added from the last resort to the first choice, and the earlier ones stay. Each
// camera has its own z, so the position read back shows which source won.
TEST_F(RenderLodCameraTest, TheCameraIsLookedForInOrder) {
    LodCamera lod;
    // Nothing has been added yet, so every source fails.
    EXPECT_FALSE(findLodCamera(*translator, mainNode, lod));

    // Last: the first renderable Maya camera, depth first.
    const MDagPath off = camera("aaOff", MVector(0, 0, 1));
    // Switched off, this camera has to be passed over; had it been taken, z would be 1.
    setNumber(off, "renderable", 0.0);
    camera("bbOn", MVector(0, 0, 2));
    ASSERT_TRUE(findLodCamera(*translator, mainNode, lod));
    EXPECT_FLOAT_EQ(position(lod, 2), 2.0f);

    // Before it: the universe's Arnold camera itself, when no Maya camera has its name.
    AtNode* arnoldCamera = aistandin::addCamera("persp_camera", "/renderCam/renderCamShape");
    AtMatrix at;
    at[3][2] = 3.0f;
    // The Maya camera at z = 2 is still there, so reading 3 shows that the Arnold camera comes
    // before the search through the scene.
    AiNodeSetMatrix(arnoldCamera, AtString("matrix"), at);
    ASSERT_TRUE(findLodCamera(*translator, mainNode, lod));
    EXPECT_FLOAT_EQ(position(lod, 2), 3.0f);

    // Before that: the Maya camera the Arnold camera was exported from.
    camera("renderCam", MVector(0, 0, 4));
    // The new camera's path, |renderCam|renderCamShape, matches the Arnold camera's name once
    // slashes become bars, so its z of 4 replaces the 3 read from the Arnold node.
    ASSERT_TRUE(findLodCamera(*translator, mainNode, lod));
    EXPECT_FLOAT_EQ(position(lod, 2), 4.0f);

    // First: the session's export camera, in the groom's space.
    session->setExportCamera(camera("session", MVector(0, 0, 5)));
    AtMatrix groom;
    groom[3][2] = 1.0f;
    // Moving the groom also tells the sources apart: renderCam would now give 4 - 1 = 3, so the 4
    // below has to come from the session's camera.
    AiNodeSetMatrix(mainNode, AtString("matrix"), groom);
    ASSERT_TRUE(findLodCamera(*translator, mainNode, lod));
    EXPECT_FLOAT_EQ(position(lod, 2), 4.0f);  // 5 - 1
}

TEST_F(RenderLodCameraTest, WithACameraThePlanThinsForIt) {
    camera("shot", MVector(0, 0, 50));
    setLod("cameraCull", true);
    // With no strands there is nothing to keep, but the plan itself still exists. That differs
    // from no plan, which means every strand is rendered.
    StrandSet strands;
    const auto plan = planRenderLod(*translator, mainNode, strands, nullptr);
    ASSERT_TRUE(plan.has_value());
    EXPECT_TRUE(plan->kept.empty());
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Warning, "LOD needs a render camera"), 0u);
}

}  // namespace
}  // namespace quorvane::maya::testing
