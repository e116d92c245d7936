// The density grid of the patch groom drawn on OpenGL: splatted from the
// strands item's own buffers into the grid texture, every reason it is not,
// its deferral during playback and the redraw once playback stops.

#include "gl_viewport_fixture.h"
#include "hair_grid.h"
#include "line_frames_holder.h"

#include "hair_shader_registry.h"

#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <mayastandin/textures.h>

#include <quorvane/platform/json.h>

namespace quorvane::maya::testing {
namespace {

using nlohmann::json;

class HairGridTest : public GlViewportTest {
protected:
    json report() { return json::parse(hairGridReport(*shape)); }
    void setSelfShadowing(float value) { MPlug(node, GroomShape::displaySelfShadowing).setFloat(value); }
};

TEST_F(HairGridTest, ThePatchGroomsGridIsSplattedFromTheDrawnStrands) {
    usePatchGroom();
    update();
    const json grid = report();
    ASSERT_TRUE(grid.value("hairShading", false)) << grid.dump();
    EXPECT_EQ(grid["valid"], true) << grid.dump();
    EXPECT_EQ(grid["why"], "");
    EXPECT_EQ(grid["points"], 75933);
    EXPECT_EQ(grid["splatted"], 75933);
    EXPECT_GT(grid["sum"].get<double>(), 0.0);
    EXPECT_EQ(grid["serial"], 1);
    // The self-check read the texture back and found it as resolved.
    EXPECT_GT(grid["ownSum"].get<double>(), 0.0);
    EXPECT_EQ(grid["textureSum"], grid["ownSum"]);
    EXPECT_EQ(grid["texelsDiffering"], 0);
    EXPECT_EQ(grid["checkedSerial"], 1);
    for (int a = 0; a < 3; ++a) EXPECT_LE(grid["size"][a].get<int>(), 256);
    EXPECT_FALSE(grid["shadersGiven"].empty());
    EXPECT_EQ(grid["staleShaders"], 0);
    std::printf("grid: %s\n", grid.dump().c_str());

    // Built while the buffers were written: once more from the settled
    // buffers, then an unchanged groom keeps its grid.
    EXPECT_EQ(grid["settle"], true);
    update();
    EXPECT_EQ(report()["serial"], 2);
    EXPECT_EQ(report()["settle"], false);
    update();
    EXPECT_EQ(report()["serial"], 2);
}

// The check of the check: a spoiled texture is seen, written again from
// the resolved grid and then matches.
TEST_F(HairGridTest, ASpoiledTextureIsFoundAndUploadedAgain) {
    usePatchGroom();
    update();
    ASSERT_EQ(report()["valid"], true) << report().dump();
    MGlobal::setOptionVarValue("quorvaneHairGridSpoil", 1);
    update();  // the settling rebuild checks again
    const json grid = report();
    EXPECT_EQ(grid["serial"], 2) << grid.dump();
    EXPECT_EQ(grid["checkedSerial"], 2);
    EXPECT_EQ(MGlobal::optionVarIntValue("quorvaneHairGridSpoil"), 0);
    EXPECT_EQ(grid["reuploads"], 1);
    EXPECT_EQ(grid["handleSwaps"], 0);
    EXPECT_EQ(grid["texelsDiffering"], 0);
    EXPECT_GT(grid["ownSum"].get<double>(), 0.0);
    EXPECT_EQ(grid["textureSum"], grid["ownSum"]);
    MGlobal::removeOptionVar("quorvaneHairGridSpoil");
}

TEST_F(HairGridTest, EachReasonTheGridIsNotValid) {
    usePatchGroom();
    setSelfShadowing(0.0f);
    update();
    EXPECT_EQ(report()["why"], "displaySelfShadowing is 0");
    EXPECT_EQ(report()["valid"], false);

    setSelfShadowing(1.0f);
    mayastandin::refuseTextures("quorvaneHairDensity");
    update();
    EXPECT_EQ(report()["why"], "no texture for the grid");
    mayastandin::resetTextures();

    // Buffers whose handles name nothing on the device.
    unsigned none = 0;
    strandsState().positions->resourceHandle(&none, strandsState().positions->vertexCount());
    update();
    EXPECT_EQ(report()["why"], "the strands' buffers are not ones the GPU can read");

    override_->lineFramesHolder().disable("GPU frames: refused for the test");
    update();
    EXPECT_EQ(report()["why"], "GPU frames: refused for the test");
}

TEST_F(HairGridTest, WithoutLitStrandsThereIsNoGrid) {
    usePatchGroom();
    MPlug(node, GroomShape::displayHair).setBool(false);
    update();
    const json grid = report();
    EXPECT_EQ(grid["why"], "no lit strands") << grid.dump();
    EXPECT_EQ(grid["valid"], false);
    MPlug(node, GroomShape::displayHair).setBool(true);
}

TEST_F(HairGridTest, PlaybackRebuildsAChangingGridOnOneUpdateInFourAndStopRedraws) {
    usePatchGroom();
    update();
    ASSERT_EQ(report()["valid"], true);
    mayastandin::setPlayback(true, false);
    std::vector<int> serials;
    for (int frame = 2; frame <= 8; ++frame) {
        MAnimControl::setCurrentTime(secondsToMayaTime(frame / 24.0));
        update();
        serials.push_back(report()["serial"].get<int>());
    }
    // Three updates keep the old grid, the fourth rebuilds it.
    EXPECT_EQ(serials, (std::vector<int>{1, 1, 1, 2, 2, 2, 2})) << json(serials).dump();
    EXPECT_TRUE(override_->gridDeferred());
    mayastandin::setPlayback(false, false);
    const int dirty = mayastandin::refreshCounts().geometryDirty;
    redrawDeferredGrids();
    EXPECT_EQ(mayastandin::refreshCounts().geometryDirty, dirty + 1);
    update();
    EXPECT_EQ(report()["serial"], 3);
    EXPECT_FALSE(override_->gridDeferred());
}

TEST_F(HairGridTest, NoOverrideNoReport) {
    usePatchGroom();
    override_.reset();
    EXPECT_EQ(hairGridReport(*shape), "{}");
}

}  // namespace
}  // namespace quorvane::maya::testing

namespace quorvane::maya::testing {
namespace {

TEST_F(HairGridTest, GpuRibbonsSplatTheirLinePoints) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    update();
    ASSERT_TRUE(override_->itemState(kRibbonsItem.asChar()).ribbonStreams);
    const json grid = report();
    EXPECT_EQ(grid["valid"], true) << grid.dump();
    EXPECT_EQ(grid["splatted"], 75933);
}

// Facing the ribbons to a new view rewrites their triangles, not the line
// points and widths the grid splats: the grid stays.
TEST_F(HairGridTest, RibbonsFacedToANewViewKeepTheGrid) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    frame.standinSetViewport(0, 0, 640, 480);
    update();
    update();  // the settling rebuild
    ASSERT_TRUE(override_->itemState(kRibbonsItem.asChar()).ribbonStreams);
    ASSERT_EQ(report()["serial"], 2) << report().dump();
    frame.standinSetViewport(0, 0, 1280, 960);
    ASSERT_TRUE(requiresUpdate());
    update();
    ASSERT_EQ(publishedViewportStats().items[kRibbonsItem.asChar()].refaced, 1);
    const json grid = report();
    EXPECT_EQ(grid["serial"], 2) << grid.dump();
    EXPECT_EQ(grid["settle"], false);
    EXPECT_EQ(grid["valid"], true);
}

}  // namespace
}  // namespace quorvane::maya::testing
