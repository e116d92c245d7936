// The density grid while the GPU preview draws a width drag into the strands
// item's buffers: the grid counts as changing and is splatted again from the
// dragged lines, and once the drag ends from the CPU's strands again.

#include "gl_preview_fixture.h"
#include "gpu_kernels_wait.h"
#include "gpu_preview_cmd.h"
#include "hair_grid.h"

#include <maya/MFnPlugin.h>
#include <maya/MPlug.h>

#include <quorvane/platform/json.h>

#include <cmath>

namespace quorvane::maya::testing {
namespace {

using nlohmann::json;

class HairGridPreview : public GlPreviewTest {
protected:
    json report() { return json::parse(hairGridReport(*shape)); }
};

TEST_F(HairGridPreview, AWidthDragSplatsTheDraggedLinesAndItsEndTheStrandsAgain) {
    usePatchGroom();
    update();
    update();  // the settling rebuild; the groom then keeps its grid
    update();
    const json before = report();
    ASSERT_EQ(before["valid"], true) << before.dump();
    ASSERT_EQ(before["serial"], 2);
    const double sum = before["sum"].get<double>();
    ASSERT_GT(sum, 0.0);

    // Four times the drawn 0.007: the density the grid holds follows.
    ASSERT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.028 groom1"), "1");
    ASSERT_TRUE(override_->previewRunning());
    update();
    ASSERT_EQ(override_->gpuDrawnItem(), kStrandsItem.asChar());
    const json dragged = report();
    EXPECT_EQ(dragged["valid"], true) << dragged.dump();
    EXPECT_EQ(dragged["serial"], 3) << "the grid splatted before the drag stays";
    EXPECT_NEAR(dragged["sum"].get<double>() / sum, 4.0, 1e-3) << dragged.dump();
    EXPECT_EQ(dragged["staleShaders"], 0);
    // Every update of a running preview splats again.
    update();
    EXPECT_EQ(report()["serial"], 4);

    ASSERT_EQ(answer("quorvaneGpuPreview -endDrag groom1"), "");
    ASSERT_FALSE(override_->previewRunning());
    update();
    update();
    const json after = report();
    EXPECT_EQ(after["valid"], true) << after.dump();
    EXPECT_GT(after["serial"].get<int>(), 4);
    EXPECT_NEAR(after["sum"].get<double>() / sum, 1.0, 1e-3) << after.dump();
}

}  // namespace
}  // namespace quorvane::maya::testing
