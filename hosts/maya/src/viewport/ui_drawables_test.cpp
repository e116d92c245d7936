// The UI drawables: guide dots sized in pixels, nothing for a zero size or
// height, and the dirty flag Maya reads.

#include "ui_drawables.h"
#include "viewport_fixture.h"

#include <maya/MUIDrawManager.h>


#include <algorithm>

namespace quorvane::maya::testing {
namespace {

// Counts the recorded draw calls that begin with the prefix, so a bare "mesh" matches a mesh call
// with any arguments, while a longer prefix pins the arguments too.
size_t countOf(const std::vector<std::string>& record, const std::string& prefix) {
    return size_t(std::count_if(record.begin(), record.end(),
                                [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// Two dots make 2 x 9 = 18 vertices with as many colours, and 2 x 8 x 3 = 48 indices. Drawing must
// also clear the dirty flag.
TEST_F(ViewportTest, GuideDotsAreNineVerticesAndEightTrianglesEach) {
    useEmptyGroom();
    override_->setGuideDotsForTest({{0, 0, -5}, {1, 0, -5}}, {{1, 0, 0}, {0, 1, 0}}, 6.0f);
    MHWRender::MUIDrawManager draw;
    EXPECT_TRUE(override_->areUIDrawablesDirty());
    override_->addUIDrawables(draw, frame);
    EXPECT_EQ(countOf(draw.standinRecord, "mesh 4 18 normals 0 colors 18 indices 48 uvs 0"), 1u)
        << ::testing::PrintToString(draw.standinRecord);
    EXPECT_EQ(countOf(draw.standinRecord, "setDepthPriority 3"), 1u);
    EXPECT_FALSE(override_->areUIDrawablesDirty());
}

TEST_F(ViewportTest, NoDotsForAZeroSizeOrAZeroHighViewport) {
    useEmptyGroom();
    override_->setGuideDotsForTest({{0, 0, -5}}, {{1, 0, 0}}, 0.0f);
    MHWRender::MUIDrawManager draw;
    override_->addUIDrawables(draw, frame);
    EXPECT_EQ(countOf(draw.standinRecord, "mesh"), 0u);
    override_->setGuideDotsForTest({{0, 0, -5}}, {{1, 0, 0}}, 6.0f);
    // Now the size is valid and only the height is zero. The draw manager is the same one, so the
    // count below covers both cases.
    frame.standinSetViewport(0, 0, 640, 0);
    override_->addUIDrawables(draw, frame);
    EXPECT_EQ(countOf(draw.standinRecord, "mesh"), 0u);
}

TEST_F(ViewportTest, ABrushLineOfOnePointDrawsNothingAndOfTwoOneSegment) {
    useEmptyGroom();
    MHWRender::MUIDrawManager draw;
    shape->setStrokePreviewPoints({{0, 0, 0}});
    // One point still marks the drawables dirty, because the line's version is compared and not
    // its length.
    EXPECT_TRUE(override_->areUIDrawablesDirty());
    override_->addUIDrawables(draw, frame);
    EXPECT_EQ(countOf(draw.standinRecord, "lineList"), 0u);
    shape->setStrokePreviewPoints({{0, 0, 0}, {1, 2, 3}});
    EXPECT_TRUE(override_->areUIDrawablesDirty());
    override_->addUIDrawables(draw, frame);
    EXPECT_EQ(countOf(draw.standinRecord, "lineList 2 0,0,0 1,2,3"), 1u);
    EXPECT_EQ(countOf(draw.standinRecord, "setColor 1,0.15,0.15,1"), 1u);
    // The draw has recorded the line's version, so without a further change Maya has no reason to
    // ask for another.
    EXPECT_FALSE(override_->areUIDrawablesDirty());
}

TEST_F(ViewportTest, TheViewingNoticeIsCentred36PixelsAboveTheLowerEdge) {
    usePatchGroom();
    MPlug(node, GroomShape::viewNode).setString("length");
    update();
    ASSERT_EQ(shape->viewedNode(), "length");
    // The odd width and shifted origin show the integer arithmetic: x is 10 + 801 / 2 = 410, the
    // half pixel dropped, and y is 20 + 36 = 56.
    frame.standinSetViewport(10, 20, 801, 600);
    MHWRender::MUIDrawManager draw;
    override_->addUIDrawables(draw, frame);
    EXPECT_EQ(countOf(draw.standinRecord,
                      "text2d 410,56,0 Quorvane: viewing 'length', not the output (nodes after it don't show)"),
              1u)
        << ::testing::PrintToString(draw.standinRecord);
    EXPECT_EQ(countOf(draw.standinRecord, "setFontSize 9"), 1u);
}

}  // namespace
}  // namespace quorvane::maya::testing
