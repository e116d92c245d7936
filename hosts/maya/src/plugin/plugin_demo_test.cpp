// The plug-in loaded in the stand-in with the example groom on a shape of
// its registered type: what the shape publishes equals the console
// program's evaluation, also after a new scene's message let the caches go,
// and unload leaves nothing behind.

#include "console_evaluation.h"
#include "groom_shape.h"
#include "node_inputs.h"
#include "node_scene.h"
#include "plugin_entry.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/foundation/strand_set.h>

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MSceneMessage.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvane::maya {
namespace {

#ifdef QUORVANE_CLI_PATH
using testing::consoleEvaluation;

void expectSameStrands(const MObject& shapeNode, const StrandSet& expected) {
    const int count = MPlug(shapeNode, GroomShape::outStrandCount).asInt();
    ASSERT_EQ(static_cast<size_t>(count), expected.strandCount());
    auto* shape = dynamic_cast<GroomShape*>(MFnDependencyNode(shapeNode).userNode());
    ASSERT_NE(shape, nullptr) << "the node is of the plug-in's registered type";
    const auto strands = shape->frameStrands();
    ASSERT_NE(strands, nullptr);
    ASSERT_EQ(strands->pointCount(), expected.pointCount());
    const testing::StrandDifference worst = testing::strandDifference(*strands, expected);
    EXPECT_LE(worst.point, 1e-6);
    EXPECT_LE(worst.width, 1e-6);
}

TEST(PluginDemo, TheExampleGroomThroughTheLoadedPlugin) {
    mayastandin::reset();
    mayastandin::setMelAnswer("file -q -sceneName", "");
    mayastandin::setMelAnswer("workspace -q -rootDirectory", "/projects/demo/");
    MObject plugin = mayastandin::pluginObject("Quorvane");
    ASSERT_TRUE(initializePlugin(plugin));

    const testing::PatchGroom patch = testing::buildPatchGroom("groom1");
    MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
    const StrandSet ofExample = consoleEvaluation(testing::examplesDir() + "/patch/patch.groom", "demo_example");
    EXPECT_EQ(static_cast<size_t>(MPlug(patch.nodes.shape, GroomShape::outStrandCount).asInt()),
              ofExample.strandCount());

    const StrandSet ofNode = testing::consoleEvaluationOfNode(patch.nodes.shape, "demo_held");
    expectSameStrands(patch.nodes.shape, ofNode);

    // A new scene's first message lets the engine's caches go; the groom
    // then evaluates again to the same strands.
    mayastandin::fireSceneMessage(MSceneMessage::kBeforeNew);
    MPlug tick(patch.nodes.shape, GroomShape::brushTick);
    tick.setInt(tick.asInt() + 1);
    expectSameStrands(patch.nodes.shape, ofNode);

    for (const MObject& node : {patch.nodes.transform, patch.nodes.scalpTransform}) {
        MObject doomed = node;
        ASSERT_TRUE(MGlobal::deleteNode(doomed));
    }
    ASSERT_TRUE(uninitializePlugin(plugin));
    EXPECT_FALSE(mayastandin::nodeTypeExists("quorvaneShape"));
    EXPECT_FALSE(mayastandin::dataTypeExists("quorvaneFrameData"));
    EXPECT_FALSE(mayastandin::commandExists("quorvaneDisplayTheme"));
    EXPECT_EQ(mayastandin::callbackCount(), 0u);
    EXPECT_TRUE(mayastandin::scriptJobs().empty());
    mayastandin::reset();
}
#endif

}  // namespace
}  // namespace quorvane::maya
