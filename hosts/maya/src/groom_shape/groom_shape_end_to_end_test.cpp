// The example groom on the plug-in's own shape: what its compute publishes
// equals what the console program makes of the groom the readers see.

#include "console_groom.h"
#include "node_scene.h"
#include "shape_fixture.h"

#include <maya/MAnimControl.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvane::maya::testing {
namespace {

#ifdef QUORVANE_CLI_PATH
// Grows one patch groom twice at the same time, 1/24 of a second, once through the console program
// and once through the shape's own compute, and compares the strands. The time is set before
// either runs, so both answer for the same moment.
TEST(ShapeEndToEnd, ThePublishedStrandsEqualTheConsoleProgramsOfTheReadGroom) {
    mayastandin::reset();
    ASSERT_TRUE(registerShapeTypes());
    const PatchGroom patch = buildPatchGroom("groom1");
    MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
    const StrandSet written = consoleStrandsOf(patch.nodes.shape, "shape_patch");

    auto* shape = dynamic_cast<GroomShape*>(MFnDependencyNode(patch.nodes.shape).userNode());
    ASSERT_NE(shape, nullptr);
    // Reading the count pulls the compute, so frameStrands below returns what that evaluation
    // published. The count must be above zero, or two empty results would pass as equal.
    const int count = MPlug(patch.nodes.shape, GroomShape::outStrandCount).asInt();
    ASSERT_GT(count, 0);
    ASSERT_EQ(static_cast<size_t>(count), written.strandCount());
    const auto strands = shape->frameStrands();
    ASSERT_NE(strands, nullptr);
    ASSERT_EQ(strands->pointCount(), written.pointCount());
    const testing::StrandDifference worst = testing::strandDifference(*strands, written);
    EXPECT_LE(worst.point, 1e-6);
    EXPECT_LE(worst.width, 1e-6);
    mayastandin::reset();
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing
