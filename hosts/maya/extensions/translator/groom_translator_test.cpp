// The groom translator in procedural mode: the parameters of its
// quorvane_procedural node, the common export steps and its shaders.

#include "extension_fixture.h"
#include "groom_translator_faults.h"
#include "hair_shader_network.h"
#include "procedural.h"
#include "scene_folders.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MTime.h>

#include <quorvane/foundation/hair_color.h>

#include <cmath>
#include <limits>

namespace quorvane::maya::testing {
namespace {

// Starts each test with "groom1" in renderMode 1 and nothing exported yet, so plugs set at the top
// of a test are in place for its first exportMain(). A plug changed after that is picked up
// through exportAgain() or session->update(path).
class GroomTranslatorTest : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        // A failed ASSERT leaves SetUp at once and GoogleTest then skips the test body, so no test
        // runs with an unset path.
        ASSERT_TRUE(aistandin::loadNodeLoader(NodeLoader));
        loadExtension();
        path = groom("groom1");
        setShort("renderMode", 1);
    }
    void TearDown() override {
        // The fault text lives in a static that outlasts the fixture. Without this reset, a test
        // that sets it would make the mode exports of later tests throw too. GoogleTest calls
        // TearDown even when the test body stopped at a failed ASSERT.
        setModeExportFault("");
        ExtensionTest::TearDown();
    }

    MPlug plug(const char* name) {
        MFnDependencyNode fn(path.node());
        return fn.findPlug(name, true);
    }
    // In these three setters a failed ASSERT returns from the setter only: the failure is
    // recorded, but the calling test goes on with the old plug value.
    void setShort(const char* name, short value) { ASSERT_TRUE(plug(name).setShort(value)); }
    void setFloat(const char* name, float value) { ASSERT_TRUE(plug(name).setFloat(value)); }
    void setString(const char* name, const char* value) { ASSERT_TRUE(plug(name).setString(value)); }

    // Gives null when the session returns no translator, which is why tests check the result with
    // ASSERT_NE before they read parameters from it.
    AtNode* exportMain() {
        CNodeTranslator* translator = session->exportShape(path, "quorvane");
        return translator ? translator->GetArnoldNode() : nullptr;
    }
    // Needs an earlier export, because the session's translator for the path is dereferenced
    // directly. A null result means that this translator has no node with the tag.
    AtNode* tagged(const char* tag) { return session->translator(path)->GetArnoldNode(tag); }
    float flt(AtNode* node, const char* name) { return AiNodeGetFlt(node, AtString(name)); }
    std::string str(AtNode* node, const char* name) { return AiNodeGetStr(node, AtString(name)).c_str(); }
    static std::size_t warnings(const std::string& text) {
        return aistandin::countMessages(aistandin::Severity::Warning, text);
    }
    // "[quorvane] <shape>: <text>"
    std::string message(const std::string& text) {
        return "[quorvane] " + std::string(MFnDependencyNode(path.node()).name().asChar()) + ": " + text;
    }
    // A new translator on the same path: MtoA deletes the old one and its
    // Arnold nodes first.
    AtNode* exportAgain() {
        session->release(path);
        return exportMain();
    }

    MDagPath path;
};

TEST_F(GroomTranslatorTest, TheMainNodeIsTheProceduralInGroomFileMode) {
    AtNode* node = exportMain();
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(aistandin::entryName(AiNodeGetNodeEntry(node)), "quorvane_procedural");
}

TEST_F(GroomTranslatorTest, DensityIsClampedAndNotANumberGivesOne) {
    // Values beyond either end go to the nearer limit: 1.7 becomes 1 and -0.2 becomes 0, while 0.4
    // passes unchanged. NaN compares false with both limits, so an ordinary clamp would hand it
    // through; the expected result is full density, 1.
    const struct {
        float plug;
        float written;
    } cases[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}, {0.4f, 0.4f}};
    for (const auto& c : cases) {
        setFloat("renderDensity", c.plug);
        AtNode* node = exportAgain();
        ASSERT_NE(node, nullptr);
        EXPECT_FLOAT_EQ(flt(node, "density"), c.written) << c.plug;
    }
}

TEST_F(GroomTranslatorTest, ScalesAndLodPlugsAreWrittenAsRead) {
    // The float values all differ from one another, so a plug written to the wrong float parameter
    // fails a check.
    setFloat("renderWidthScale", 1.5f);
    setFloat("renderLengthScale", 0.75f);
    ASSERT_TRUE(plug("lodDistance").setBool(true));
    setFloat("lodNear", 3.0f);
    setFloat("lodFar", 30.0f);
    setFloat("lodMinDensity", 0.25f);
    setFloat("lodWidthCompensation", 0.5f);
    ASSERT_TRUE(plug("cameraCull").setBool(true));
    setFloat("cullMargin", 0.2f);
    ASSERT_TRUE(plug("backfaceCull").setBool(true));
    setFloat("backfaceAngle", 15.0f);
    AtNode* node = exportMain();
    ASSERT_NE(node, nullptr);
    EXPECT_FLOAT_EQ(flt(node, "width_scale"), 1.5f);
    EXPECT_FLOAT_EQ(flt(node, "length_scale"), 0.75f);
    EXPECT_TRUE(AiNodeGetBool(node, AtString("lod_distance")));
    EXPECT_FLOAT_EQ(flt(node, "lod_near"), 3.0f);
    EXPECT_FLOAT_EQ(flt(node, "lod_far"), 30.0f);
    EXPECT_FLOAT_EQ(flt(node, "lod_min_density"), 0.25f);
    EXPECT_FLOAT_EQ(flt(node, "lod_width_compensation"), 0.5f);
    EXPECT_TRUE(AiNodeGetBool(node, AtString("camera_cull")));
    EXPECT_FLOAT_EQ(flt(node, "cull_margin"), 0.2f);
    EXPECT_TRUE(AiNodeGetBool(node, AtString("backface_cull")));
    EXPECT_FLOAT_EQ(flt(node, "backface_angle"), 15.0f);
}

TEST_F(GroomTranslatorTest, CurveModeFromAiMode) {
    const std::string oriented = message("aiMode 'oriented' is not available for linear curves; rendering ribbons");
    const struct {
        short aiMode;
        const char* mode;
        // Number of 'oriented' warnings expected from this case alone. Only aiMode 2 falls back to
        // another mode than the one asked for, so only it warns; 0 also gives "ribbon", but
        // silently.
        std::size_t warned;
    } cases[] = {{2, "ribbon", 1}, {1, "thick", 0}, {0, "ribbon", 0}};
    for (const auto& c : cases) {
        // Makes the count belong to one case. The warning comes from the first case, aiMode 2, and
        // would otherwise still be counted for aiMode 1 and 0, which expect none.
        aistandin::clearLog();
        setShort("aiMode", c.aiMode);
        AtNode* node = exportAgain();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(str(node, "mode"), c.mode) << c.aiMode;
        EXPECT_EQ(warnings(oriented), c.warned) << c.aiMode;
    }
}

TEST_F(GroomTranslatorTest, MotionKeysAndRange) {
    AtNode* still = exportMain();
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(AiNodeGetInt(still, AtString("motion_keys")), 1);
    EXPECT_FLOAT_EQ(flt(still, "motion_start"), 0.0f);
    EXPECT_FLOAT_EQ(flt(still, "motion_end"), 0.0f);
    session->setMotionSteps(3);
    // The written range is relative to the export frame: with frames 0.75 to 1.25 and export frame
    // 1.0, the start is 0.75 - 1.0 = -0.25 and the end is 1.25 - 1.0 = 0.25. The absolute frame
    // goes into "frame".
    session->setMotionFrames({0.75, 1.0, 1.25});
    session->setExportFrame(1.0);
    // The checks on `still` have to come before this call, since its node is deleted here.
    AtNode* moving = exportAgain();
    ASSERT_NE(moving, nullptr);
    EXPECT_EQ(AiNodeGetInt(moving, AtString("motion_keys")), 3);
    EXPECT_FLOAT_EQ(flt(moving, "motion_start"), -0.25f);
    EXPECT_FLOAT_EQ(flt(moving, "motion_end"), 0.25f);
    EXPECT_FLOAT_EQ(flt(moving, "frame"), 1.0f);
}

TEST_F(GroomTranslatorTest, FramesPerSecondOfTheTimeUnit) {
    AtNode* film = exportMain();
    ASSERT_NE(film, nullptr);
    EXPECT_EQ(flt(film, "fps"), 24.0f);
    ASSERT_TRUE(MTime::setUIUnit(MTime::k23_976FPS));
    AtNode* ntsc = exportAgain();
    ASSERT_NE(ntsc, nullptr);
    // Compared exactly: 24000/1001 is about 23.97602, so a rate rounded to 23.976 would fail.
    EXPECT_EQ(flt(ntsc, "fps"), static_cast<float>(24000.0 / 1001.0));
}

TEST_F(GroomTranslatorTest, GroomFileNames) {
    // Names that hold a $SHOTS or %SHOTS% variable must reach the node unexpanded, while a plain
    // relative name goes through resolveNodePath. An empty name still gives a node, along with one
    // warning.
    const std::string empty = message("renderMode is groomFile but groomFile is empty");
    setString("groomFile", "$SHOTS/a.groom");
    AtNode* env = exportMain();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(str(env, "filename"), "$SHOTS/a.groom");
    setString("groomFile", "%SHOTS%/a.groom");
    AtNode* percent = exportAgain();
    ASSERT_NE(percent, nullptr);
    EXPECT_EQ(str(percent, "filename"), "%SHOTS%/a.groom");
    EXPECT_EQ(warnings(empty), 0u);
    setString("groomFile", "patch.groom");
    AtNode* relative = exportAgain();
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(str(relative, "filename"), resolveNodePath(path.node(), "patch.groom"));
    setString("groomFile", "");
    AtNode* none = exportAgain();
    ASSERT_NE(none, nullptr);
    // The test never clears the log, so a total of one after four exports also shows that the
    // relative name did not warn.
    EXPECT_EQ(warnings(empty), 1u);
    EXPECT_EQ(str(none, "filename"), resolveNodePath(path.node(), ""));
}

// Pausing happens on each update that finds a render running, but the warning is given once per
// translator. The export and the update share a translator: two interrupts, one warning.
// exportAgain() makes a new translator, which warns afresh and brings the total to two.
TEST_F(GroomTranslatorTest, ARunningRenderIsPausedAndWarnedOncePerTranslator) {
    const std::string paused = message("Arnold was still rendering when the groom was updated; paused it first");
    aistandin::setRenderSession(true);
    aistandin::setRenderStatus(AI_RENDER_STATUS_RENDERING);
    ASSERT_NE(exportMain(), nullptr);
    // The interrupt pauses the render; the next update finds it running again.
    aistandin::setRenderStatus(AI_RENDER_STATUS_RENDERING);
    ASSERT_TRUE(session->update(path));
    EXPECT_EQ(warnings(paused), 1u);
    EXPECT_EQ(aistandin::interruptCount(), 2);
    // AI_BLOCKING makes the interrupt wait until the render has really stopped, so the groom is
    // not changed under a working render thread.
    EXPECT_EQ(aistandin::lastInterruptBlocking(), AI_BLOCKING);
    // A restarting render has to count as running as well, otherwise the second warning would not
    // appear.
    aistandin::setRenderStatus(AI_RENDER_STATUS_RESTARTING);
    ASSERT_NE(exportAgain(), nullptr);
    EXPECT_EQ(warnings(paused), 2u);
}

// The exception must end as a single error message carrying the fault text, not escape the export.
// The motion range and the shader array are then read to show that the other steps ran: motion_end
// is 1.5 - 1.0 = 0.5.
TEST_F(GroomTranslatorTest, AFailedModeExportIsReportedAndTheRestRuns) {
    setModeExportFault("no groom here");
    session->setMotionSteps(2);
    session->setMotionFrames({1.0, 1.5});
    session->setExportFrame(1.0);
    AtNode* node = exportMain();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Error, message("no groom here")), 1u);
    EXPECT_FLOAT_EQ(flt(node, "motion_end"), 0.5f);
    AtArray* shaders = AiNodeGetArray(node, AtString("shader"));
    ASSERT_NE(shaders, nullptr);
    ASSERT_EQ(AiArrayGetNumElements(shaders), 1u);
    EXPECT_EQ(AiArrayGetPtr(shaders, 0), tagged("defaultHairShader"));
}

TEST_F(GroomTranslatorTest, AShadingGroupShaderIsUsedOtherwiseTheDefaultNetwork) {
    AtNode* surface = AiNode(nullptr, AtString("standard_hair"), AtString("sgHair"));
    MFnDependencyNode fn(path.node());
    const MPlug shadingGroup = fn.findPlug("visibility", true);
    // The same plug is used twice: it is set as the shading group here, and its name is the key
    // under which `surface` is registered below. The two must agree for the export to get from the
    // group to the shader.
    session->setShadingGroup(fn.name().asChar(), 0, shadingGroup);
    session->registerConnectedNode(shadingGroup.name().asChar(), surface);
    AtNode* node = exportMain();
    ASSERT_NE(node, nullptr);
    AtArray* shaders = AiNodeGetArray(node, AtString("shader"));
    ASSERT_EQ(AiArrayGetNumElements(shaders), 1u);
    EXPECT_EQ(AiArrayGetPtr(shaders, 0), surface);
    // With a shading group shader the default network is not built at all, rather than built and
    // left unused.
    EXPECT_EQ(tagged("defaultHairShader"), nullptr);
}

TEST_F(GroomTranslatorTest, WithoutAShadingGroupTheNetworkOfTheGraphsLook) {
    AtNode* node = exportMain();
    ASSERT_NE(node, nullptr);
    AtNode* shader = tagged("defaultHairShader");
    ASSERT_NE(shader, nullptr);
    AtArray* shaders = AiNodeGetArray(node, AtString("shader"));
    ASSERT_EQ(AiArrayGetNumElements(shaders), 1u);
    EXPECT_EQ(AiArrayGetPtr(shaders, 0), shader);
    // Works out the expected look without a lease, from the graph plug alone. The test therefore
    // does not fix which colour kind the example groom has; it requires that exactly the nodes of
    // that kind exist, the colour node or the melanin node but not both.
    const HairLook look = hairLookForExport(path.node(), nullptr);
    const bool rgb = look.colorsByRgb || look.colorBlends;
    EXPECT_EQ(tagged("defaultHairShaderColor") != nullptr, rgb);
    EXPECT_EQ(tagged("defaultHairShaderMelanin") != nullptr, !rgb);
}

TEST_F(GroomTranslatorTest, AGraphThatCannotBeReadGivesTheDefaultLook) {
    // Text that does not parse as JSON makes the session throw, and hairLookForExport answers with
    // a default HairLook. That look has neither RGB flag set, hence the melanin node expected at
    // the end.
    setString("graph", "{ not json");
    ASSERT_NE(exportMain(), nullptr);
    AtNode* shader = tagged("defaultHairShader");
    ASSERT_NE(shader, nullptr);
    EXPECT_FLOAT_EQ(flt(shader, "roughness"), renderShadingOf(HairLook()).roughness);
    EXPECT_FLOAT_EQ(flt(shader, "shift"), 3.0f);
    EXPECT_NE(tagged("defaultHairShaderMelanin"), nullptr);
}

}  // namespace
}  // namespace quorvane::maya::testing
