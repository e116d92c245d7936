// The example groom rendered the curves way: the translator evaluates it
// through its leased evaluator and writes the curves node itself; the node's
// arrays are the evaluator's strands bit for bit.

#include "extension_fixture.h"
#include "node_evaluator.h"
#include "node_scene.h"
#include "patch_import.h"
#include "curves_export.h"
#include "procedural_test_support.h"

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnTransform.h>
#include <mayastandin/scene.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/foundation/strand_set.h>

#include <cstdio>
#include <filesystem>

namespace quorvane::maya::testing {
namespace {

#ifdef QUORVANE_CLI_PATH
// Runs only in builds that define QUORVANE_CLI_PATH. A test loads the extension, imports the
// groom, sets what the export will read (camera, motion frames, plugs), exports, and then
// evaluates the same shape again to have strands to compare with.
class CurvesDemoTest : public ExtensionTest {
protected:
    // The example imported over its scalp and guide curves, at frame 1.
    MObject importPatch() {
        // Each test its own folder: ctest runs them side by side.
        useOwnSceneFolder(std::string("mtoa_curves_") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        const PatchGroom patch = patchScalpAndGuides(created);
        const std::string example = examplesDir() + "/patch/patch.groom";
        // EXPECT rather than ASSERT: a googletest ASSERT returns without a value, which does not
        // compile in a function that returns an MObject. A failed import is reported and the shape
        // is still returned.
        EXPECT_TRUE(mayastandin::runCommand("quorvaneImportGroom -f \"" + example + "\" groom1"));
        session->setExportFrame(1.0);
        return patch.nodes.shape;
    }
    static std::shared_ptr<const StrandSet> evaluated(const MObject& shape) {
        // Leases instance 0 and evaluates at density 1.0. The comparison is bit for bit, so the
        // translator must have evaluated at the same density. The strands are held by a shared
        // pointer of their own and outlive the lease, which goes back before the return.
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
    // 8437 * 9 = 75933, so the strands average nine points. The counts pin the evaluation itself:
    // expectCurves alone would also pass if the translator and the test evaluated the same wrong
    // groom.
    EXPECT_EQ(strands->strandCount(), 8437u);
    EXPECT_EQ(strands->pointCount(), 75933u);
    arnold::testing::expectCurves(curves, *strands, 1);
    EXPECT_NE(AiNodeLookUpUserParameter(curves, AtString("strand_id")), nullptr);
    EXPECT_NE(AiNodeGetArray(curves, "uvs"), nullptr);
    // This groom fills none of the child nodes, and on a first export an unfilled tag has no node
    // at all.
    for (const char* tag : {"instances", "scales", "rachis"}) EXPECT_EQ(translator->GetArnoldNode(tag), nullptr) << tag;
    AtNode* hair = translator->GetArnoldNode("defaultHairShader");
    ASSERT_NE(hair, nullptr);
    EXPECT_EQ(arnold::testing::nodesOf(AiNodeGetArray(curves, "shader")), std::vector<AtNode*>{hair});
}

TEST_F(CurvesDemoTest, AnUpdateRefillsTheSameNodes) {
    loadExtension();
    const MObject shape = importPatch();
    MDagPath path;
    MDagPath::getAPathTo(shape, path);
    CNodeTranslator* translator = session->exportShape(path, "quorvane");
    ASSERT_NE(translator, nullptr);
    AtNode* curves = translator->GetArnoldNode();
    AtNode* hair = translator->GetArnoldNode("defaultHairShader");
    // The node pointers are taken before the update, so the comparisons below show that the nodes
    // are reused, not merely that nodes of the same kind exist.
    ASSERT_TRUE(session->update(path));
    EXPECT_EQ(session->translator(path), translator);
    EXPECT_EQ(translator->GetArnoldNode(), curves);
    EXPECT_EQ(translator->GetArnoldNode("defaultHairShader"), hair);
    arnold::testing::expectCurves(curves, *evaluated(shape), 1);
    EXPECT_NE(AiNodeLookUpUserParameter(curves, AtString("strand_id")), nullptr);
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Error, "[quorvane]"), 0u);
}

TEST_F(CurvesDemoTest, EveryMotionStepWritesItsPointsKey) {
    loadExtension();
    const MObject shape = importPatch();
    MDagPath path;
    MDagPath::getAPathTo(shape, path);
    // Steps and frames are set before exportShape, because the motion steps run within that call.
    session->setMotionSteps(3);
    session->setMotionFrames({0.75, 1.0, 1.25});
    CNodeTranslator* translator = session->exportShape(path, "quorvane");
    ASSERT_NE(translator, nullptr);
    // The groom does not move: each key is the evaluated strands.
    arnold::testing::expectCurves(translator->GetArnoldNode(), *evaluated(shape), 3);
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Warning, "strands change between motion steps"), 0u);
}

TEST_F(CurvesDemoTest, ARenderCameraThinsTheCurvesAndSaysHowMany) {
    loadExtension();
    const MObject shape = importPatch();
    MDagPath path;
    MDagPath::getAPathTo(shape, path);
    camera("shot", MVector(0, 0, 40));
    ASSERT_TRUE(MFnDependencyNode(shape).findPlug("lodDistance", true).setBool(true));
    CNodeTranslator* translator = session->exportShape(path, "quorvane");
    ASSERT_NE(translator, nullptr);
    const std::string name = MFnDependencyNode(shape).name().asChar();
    std::string said;
    for (const aistandin::Message& m : aistandin::log())
        if (m.severity == aistandin::Severity::Info && m.text.find("LOD keeps") != std::string::npos) said = m.text;
    ASSERT_FALSE(said.empty());
    std::size_t kept = 0, total = 0;
    // The node name is part of the format, so a message about another node gives fewer than two
    // conversions and fails with its text printed.
    ASSERT_EQ(
        std::sscanf(said.c_str(), ("[quorvane] " + name + ": LOD keeps %zu of %zu strands").c_str(), &kept, &total), 2)
        << said;
    EXPECT_EQ(total, 8437u);
    // num_points has one entry per curve. It equals the kept count only because the render filter
    // drops no further strand of this groom.
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(translator->GetArnoldNode(), "num_points")), kept);
}
#endif

TEST(LargeExportNoticeTest, TheNoticeFitsA512ByteBuffer) {
    // 500000 / 1e6 prints as 0.5M, and 1.26 rounds to 1.3 s.
    EXPECT_EQ(largeExportNotice("groomShape1", 500000, 1.26),
              "Quorvane: groomShape1 renders 0.5M strands: each interactive update exports them all again (1.3 s "
              "here) and Arnold rebuilds them. Lower its renderDensity while editing the look.");
    const std::string longName(600, 'g');
    // The prefix takes 10 of the 511 characters, so the cut falls inside the name after 501
    // letters, and neither the 2.5M nor the seconds appear.
    const std::string cut = largeExportNotice(longName, 2500000, 3.0);
    EXPECT_EQ(cut.size(), 511u);
    EXPECT_EQ(cut, ("Quorvane: " + longName).substr(0, 511));
}

}  // namespace
}  // namespace quorvane::maya::testing
