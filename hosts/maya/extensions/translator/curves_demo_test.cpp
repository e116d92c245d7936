// The example groom rendered the curves way: the translator evaluates it
// through its leased evaluator and writes the curves node itself; the node's
// arrays are the evaluator's strands bit for bit.

#include "extension_fixture.h"
#include "node_evaluator.h"
#include "node_scene.h"
#include "procedural_test_support.h"

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>

#include <quorvane/frame_time.h>
#include <quorvane/strand_set.h>

#include <filesystem>

namespace quorvane::maya::testing {
namespace {

#ifdef QUORVANE_CLI_PATH
class CurvesDemoTest : public ExtensionTest {
protected:
    // The example imported over its scalp and guide curves, at frame 1.
    MObject importPatch() {
        const std::filesystem::path folder = std::filesystem::path(QUORVANE_TEST_OUTPUT_DIR) / "mtoa_curves_demo";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "scenes");
        mayastandin::setMelAnswer("file -q -sceneName", (folder / "scenes/shot.ma").generic_string());
        mayastandin::setMelAnswer("workspace -q -rootDirectory", folder.generic_string() + "/");
        const PatchGroom patch = buildPatchGroom("groom1");
        created.push_back(patch.nodes.transform);
        created.push_back(patch.nodes.scalpTransform);
        setText(patch.nodes.shape, "graph", "");
        setText(patch.nodes.shape, "scalpTopology", "");
        MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
        const std::string example = examplesDir() + "/patch/patch.groom";
        EXPECT_TRUE(mayastandin::runCommand("quorvaneImportGroom -f \"" + example + "\" groom1"));
        session->setExportFrame(1.0);
        return patch.nodes.shape;
    }
    static std::shared_ptr<const StrandSet> evaluated(const MObject& shape) {
        std::shared_ptr<NodeEvaluator> lease = leaseEvaluator(shape, 0);
        std::string error;
        std::shared_ptr<const StrandSet> strands = lease->strandsAt(1.0f, &error, nullptr, false);
        EXPECT_NE(strands, nullptr) << error;
        releaseEvaluator(lease);
        return strands;
    }
};

TEST_F(CurvesDemoTest, ThePatchGroomAsCurvesNode) {
    loadExtension();
    const MObject shape = importPatch();
    MDagPath path;
    MDagPath::getAPathTo(shape, path);
    CNodeTranslator* translator = session->exportShape(path, "quorvane");
    ASSERT_NE(translator, nullptr);
    AtNode* curves = translator->GetArnoldNode();
    ASSERT_NE(curves, nullptr);
    EXPECT_TRUE(AiNodeIs(curves, AtString("curves")));

    const std::shared_ptr<const StrandSet> strands = evaluated(shape);
    ASSERT_NE(strands, nullptr);
    EXPECT_EQ(strands->strandCount(), 8437u);
    EXPECT_EQ(strands->pointCount(), 75933u);
    arnold::testing::expectCurves(curves, *strands, 1);
    EXPECT_NE(AiNodeLookUpUserParameter(curves, AtString("strand_id")), nullptr);
    EXPECT_NE(AiNodeGetArray(curves, "uvs"), nullptr);
    for (const char* tag : {"instances", "scales", "rachis"}) EXPECT_EQ(translator->GetArnoldNode(tag), nullptr) << tag;
    AtNode* hair = translator->GetArnoldNode("defaultHairShader");
    ASSERT_NE(hair, nullptr);
    EXPECT_EQ(arnold::testing::nodesOf(AiNodeGetArray(curves, "shader")), std::vector<AtNode*>{hair});
}

TEST_F(CurvesDemoTest, EveryMotionStepWritesItsPointsKey) {
    loadExtension();
    const MObject shape = importPatch();
    MDagPath path;
    MDagPath::getAPathTo(shape, path);
    session->setMotionSteps(3);
    session->setMotionFrames({0.75, 1.0, 1.25});
    CNodeTranslator* translator = session->exportShape(path, "quorvane");
    ASSERT_NE(translator, nullptr);
    // The groom does not move: each key is the evaluated strands.
    arnold::testing::expectCurves(translator->GetArnoldNode(), *evaluated(shape), 3);
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Warning, "strands change between motion steps"), 0u);
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing
