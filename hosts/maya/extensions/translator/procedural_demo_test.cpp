// The patch example rendered the procedural way: the translator writes the
// quorvane_procedural node, the procedural evaluates it, and its curves are
// the console program's, bit for bit.

#include "extension_fixture.h"
#include "procedural_test_support.h"

#include <maya/MFnDependencyNode.h>

namespace quorvane::maya::testing {
namespace {

class ProceduralDemoTest : public ExtensionTest {};

TEST_F(ProceduralDemoTest, ThePatchGroomThroughTheProcedural) {
    // Loaded first, as the procedural has to be available by the time the node is evaluated below.
    ASSERT_TRUE(aistandin::loadNodeLoader(NodeLoader));
    loadExtension();
    const MDagPath path = groom("groom1");
    MFnDependencyNode fn(path.node());
    ASSERT_TRUE(fn.findPlug("groomFile", true).setString(arnold::testing::patchPath().c_str()));
    // Chooses the procedural way of rendering; the rest of the test relies on the main node being
    // a procedural that can be run.
    ASSERT_TRUE(fn.findPlug("renderMode", true).setShort(1));
    session->setExportFrame(1.0);
    CNodeTranslator* translator = session->exportShape(path, "quorvane");
    ASSERT_NE(translator, nullptr);
    AtNode* node = translator->GetArnoldNode();
    ASSERT_NE(node, nullptr);
    AtNode* hair = translator->GetArnoldNode("defaultHairShader");
    ASSERT_NE(hair, nullptr);
    const std::vector<AtNode*> shaders = arnold::testing::nodesOf(AiNodeGetArray(node, "shader"));
    // With no shader assigned, the node carries the default hair shader and nothing else.
    EXPECT_EQ(shaders, std::vector<AtNode*>{hair});

    std::vector<AtNode*> children;
    ASSERT_EQ(aistandin::runProcedural(node, &children), 1);
    // The procedural names its child after its own node, so the curves are looked up by the
    // parent's name with /strands added.
    const std::string strandsName = std::string(AiNodeGetName(node)) + "/strands";
    AtNode* curves = AiNodeLookUpByName(nullptr, strandsName.c_str());
    ASSERT_NE(curves, nullptr) << strandsName;
    const StrandSet& written = arnold::testing::evalCurves();
    // Checks the reference itself first, so that the comparison below cannot pass on an empty or
    // partial set.
    ASSERT_EQ(written.strandCount(), 8437u);
    arnold::testing::expectCurves(curves, written, 1);
    // The child curves have the same shader as the procedural node.
    EXPECT_EQ(arnold::testing::nodesOf(AiNodeGetArray(curves, "shader")), std::vector<AtNode*>{hair});
}

}  // namespace
}  // namespace quorvane::maya::testing
