// The guide selection tool running the real command: a Shift-lasso toggles
// the guides inside and freezes the rest in one undo step.

#include "guide_select_context.h"
#include "guides_command_fixture.h"
#include "view_tools.h"

#include <maya/M3dView.h>
#include <maya/MEvent.h>
#include <maya/MPoint.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvane::maya::testing {
namespace {

class GuideSelectTool : public GuidesCommandTest {
protected:
    void SetUp() override {
        GuidesCommandTest::SetUp();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.registerContextCommand("quorvaneSelectCtx", GuideSelectContextCmd::creator));
        ASSERT_TRUE(mayastandin::runCommand("quorvaneSelectCtx"));
        ASSERT_TRUE(mayastandin::setTool("quorvaneSelectCtx1"));
    }
    std::pair<short, short> tipOf(const HierarchyGuide& guide) const {
        const Vec3f& tip = guide.points.back();
        short x = 0, y = 0;
        EXPECT_TRUE(M3dView::active3dView().worldToView(MPoint(tip.x, tip.y, tip.z), x, y));
        return {x, y};
    }
    // The guides with a point strictly inside the rectangle, by the pick projector.
    std::vector<uint64_t> guidesInside(float x0, float y0, float x1, float y1) const {
        const SelectionProjector projector = selectionProjector(M3dView::active3dView());
        std::vector<uint64_t> ids;
        for (const HierarchyGuide& guide : frameGuides()->guides) {
            bool any = false;
            for (const Vec3f& p : guide.points) {
                float pixel[2];
                any = any || (projector.project(p, pixel) && pixel[0] > x0 && pixel[0] < x1 && pixel[1] > y0 &&
                              pixel[1] < y1);
            }
            if (any) ids.push_back(guide.id);
        }
        return ids;
    }
};

TEST_F(GuideSelectTool, AShiftLassoTogglesAndFreezesTheOthersInOneUndoStep) {
    const std::string beforeData = guideData();
    const auto& all = frameGuides()->guides;
    const auto a = tipOf(all[1]), b = tipOf(all[2]);
    const short x0 = std::min(a.first, b.first) - 4, x1 = std::max(a.first, b.first) + 4;
    const short y0 = std::min(a.second, b.second) - 4, y1 = std::max(a.second, b.second) + 4;
    const std::vector<uint64_t> inside = guidesInside(x0, y0, x1, y1);
    ASSERT_FALSE(inside.empty());
    const size_t depth = mayastandin::undoDepth();
    mayastandin::press(x0, y0, MEvent::kLeftMouse, MEvent::shiftKey);
    mayastandin::drag(x1, y0, MEvent::kLeftMouse, MEvent::shiftKey);
    mayastandin::drag(x1, y1, MEvent::kLeftMouse, MEvent::shiftKey);
    mayastandin::drag(x0, y1, MEvent::kLeftMouse, MEvent::shiftKey);
    mayastandin::release(x0, y1, MEvent::kLeftMouse, MEvent::shiftKey);
    EXPECT_TRUE(errors().empty()) << lastError();

    std::string expected;
    for (uint64_t id : inside) expected += (expected.empty() ? "" : " ") + std::to_string(id);
    EXPECT_EQ(selection(), expected);
    const GuideHierarchy h = stored();
    for (const HierarchyGuide& g : h.guides) {
        const bool picked = std::find(inside.begin(), inside.end(), g.id) != inside.end();
        EXPECT_EQ(h.isFrozen(g), !picked) << g.id;
    }
    EXPECT_EQ(mayastandin::undoDepth(), depth + 1);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(selection(), "");
    EXPECT_EQ(guideData(), beforeData);
}

}  // namespace
}  // namespace quorvane::maya::testing
