// The demonstration: the plug-in and the translator extension loaded in the
// stand-ins, the example groom imported onto a quorvaneShape that holds only
// its scalp and guide curves, and the evaluator the extension leases for it
// evaluating what the console program makes of the example file and of the
// groom the node holds; a release keeps it warm and Maya's idle moment lets
// it go.

#include "console_evaluation.h"
#include "extension_fixture.h"
#include "node_evaluator.h"
#include "node_scene.h"
#include "patch_import.h"

#include <maya/MAnimControl.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/foundation/strand_set.h>

#include <filesystem>

namespace quorvane::maya::testing {
namespace {

#ifdef QUORVANE_CLI_PATH
TEST_F(ExtensionTest, TheExampleGroomThroughTheLeasedEvaluator) {
    useOwnSceneFolder("mtoa_demo");
    loadExtension();
    const PatchGroom patch = patchScalpAndGuides(created);
    const std::string example = examplesDir() + "/patch/patch.groom";
    const MStatus imported = mayastandin::runCommand("quorvaneImportGroom -f \"" + example + "\" groom1");
    const auto errors = mayastandin::messagesOf("error");
    ASSERT_TRUE(imported) << (errors.empty() ? std::string() : errors.back());
    EXPECT_EQ(plugOf(patch.nodes.shape, "graph").asString(), MString(readGroomFile(example).data.graphJson.c_str()));

    std::shared_ptr<NodeEvaluator> lease = leaseEvaluator(patch.nodes.shape, 0);
    ASSERT_NE(lease, nullptr);
    std::string error;
    const auto strands = lease->strandsAt(1.0f, &error, nullptr, false);
    ASSERT_NE(strands, nullptr) << error;

    const StrandSet ofExample = consoleEvaluation(example, "mtoa_demo_example");
    EXPECT_EQ(ofExample.strandCount(), 8437u);
    EXPECT_EQ(ofExample.pointCount(), 75933u);
    EXPECT_EQ(strands->strandCount(), ofExample.strandCount());
    EXPECT_EQ(strands->pointCount(), ofExample.pointCount());

    const StrandSet ofNode = consoleEvaluationOfNode(patch.nodes.shape, "mtoa_demo_held");
    ASSERT_EQ(strands->pointCount(), ofNode.pointCount());
    const StrandDifference worst = strandDifference(*strands, ofNode);
    EXPECT_LE(worst.point, 1e-6);
    EXPECT_LE(worst.width, 1e-6);

    // Released and leased again: the same warm evaluator.
    const NodeEvaluator* warm = lease.get();
    releaseEvaluator(lease);
    std::shared_ptr<NodeEvaluator> again = leaseEvaluator(patch.nodes.shape, 0);
    EXPECT_EQ(again.get(), warm);
    std::weak_ptr<NodeEvaluator> watched = again;
    releaseEvaluator(again);

    // After Maya's idle moment the next lease makes a new one.
    mayastandin::runIdle();
    EXPECT_TRUE(watched.expired());
    std::shared_ptr<NodeEvaluator> cold = leaseEvaluator(patch.nodes.shape, 0);
    ASSERT_NE(cold, nullptr);
    EXPECT_EQ(cold->strandsAt(1.0f, &error, nullptr, false)->strandCount(), ofExample.strandCount());
    releaseEvaluator(cold);
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing
