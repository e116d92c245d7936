// The guide selection tool running the real command: a Shift-lasso toggles
// the guides inside and freezes the rest in one undo step.

#include "guide_select_context.h"
#include "guides_command_fixture.h"

#include <maya/MEvent.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvane::maya::testing {
namespace {

// Runs the base fixture's setup first, then registers the context command, runs it once to make a
// context and makes that context the current tool. The tool's name is the command's name with 1
// appended, so the command must have run before setTool can find it.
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
};

TEST_F(GuideSelectTool, AShiftLassoTogglesAndFreezesTheOthersInOneUndoStep) {
    const std::string beforeData = guideData();
    const auto& all = frameGuides()->guides;
    const auto a = tipPixel(all[1]), b = tipPixel(all[2]);
    // The box spans both tips with 4 pixels to spare: tips at x 100 and 140 give 96 to 144. Other
    // guides may fall inside too, so the expected picks come from guidesInside and are not assumed
    // to be these two.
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
    // Nothing is selected at the start, so toggling the guides inside selects them all, in the
    // order guidesInside gives.
    for (uint64_t id : inside) expected += (expected.empty() ? "" : " ") + std::to_string(id);
    EXPECT_EQ(selection(), expected);
    const GuideHierarchy h = stored();
    for (const HierarchyGuide& g : h.guides) {
        const bool picked = std::find(inside.begin(), inside.end(), g.id) != inside.end();
        EXPECT_EQ(h.isFrozen(g), !picked) << g.id;
    }
    EXPECT_EQ(mayastandin::undoDepth(), depth + 1);
    // A single undo has to take back both the selection and the freezing.
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(selection(), "");
    EXPECT_EQ(guideData(), beforeData);
}

}  // namespace
}  // namespace quorvane::maya::testing
