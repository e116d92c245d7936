// The stand-in drives translators as MtoA does: each rule has a case here.

#include <attributes/AttrHelper.h>
#include <mtoastandin/session.h>
#include <translators/shape/ShapeTranslator.h>

#include <ai.h>
#include <aistandin/universe.h>
#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnTransform.h>
#include <maya/MVector.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int liveProbes = 0;
std::vector<std::string> probeCalls;
std::vector<double> probeFrames;  // Maya's frame at each Export and ExportMotion

class ProbeTranslator : public CShapeTranslator {
public:
    ProbeTranslator() { ++liveProbes; }
    ~ProbeTranslator() override { --liveProbes; }
    AtNode* CreateArnoldNodes() override { return AddArnoldNode("curves"); }
    void Export(AtNode* node) override {
        probeCalls.push_back("Export");
        probeFrames.push_back(MAnimControl::currentTime().as(MTime::uiUnit()));
        ExportMatrix(node);
        ProcessRenderFlags(node);
        ProcessParameter(node, "min_pixel_width", AI_TYPE_FLOAT);
        tagged = AddArnoldNode("polymesh", "scales");
    }
    void ExportMotion(AtNode* node) override {
        probeCalls.push_back("ExportMotion " + std::to_string(GetMotionStep()));
        probeFrames.push_back(MAnimControl::currentTime().as(MTime::uiUnit()));
        CShapeTranslator::ExportMotion(node);
    }
    AtNode* tagged = nullptr;
};

void* createProbe() { return new ProbeTranslator(); }
void initProbeClass(CAbTranslator description) {
    CExtensionAttrHelper helper(description.maya, AiNodeEntryLookUp(AtString("curves")), "ai_");
    CShapeTranslator::MakeCommonAttributes(helper);
    helper.MakeInput("mode");
    helper.MakeInput("min_pixel_width");
}
void initializeProbe(CExtension& extension) {
    extension.Requires("probePlugin");
    extension.RegisterTranslator("mesh", "probe", createProbe, initProbeClass);
}
bool deinitialized = false;
void deinitializeProbe(CExtension&) { deinitialized = true; }

class MtoaStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        aistandin::reset();
        probeCalls.clear();
        session.loadExtension(initializeProbe);
        mesh = mayastandin::createNode("transform", "probe");
        shape = mayastandin::createNode("mesh", "probeShape", mesh);
        MDagPath::getAPathTo(shape, path);
    }
    void TearDown() override {
        mayastandin::reset();
        aistandin::reset();
    }

    mtoastandin::MtoaSession session;
    MObject mesh, shape;
    MDagPath path;
};

TEST_F(MtoaStandIn, LoadRecordsRequirementsAndAddsCamelCaseAttributes) {
    EXPECT_EQ(session.log(), (std::vector<std::string>{"load extension", "Requires probePlugin",
                                                       "RegisterTranslator mesh probe", "nodeInit mesh probe"}));
    const CExtension* extension = session.extension();
    ASSERT_NE(extension, nullptr);
    ASSERT_EQ(extension->requiredPlugins().size(), 1u);
    EXPECT_EQ(extension->requiredPlugins()[0], MString("probePlugin"));
    MFnDependencyNode node(shape);
    for (const char* name : {"aiMode", "aiMinPixelWidth", "aiOpaque", "aiMatte", "aiSelfShadows"})
        EXPECT_TRUE(node.hasAttribute(name)) << name;
    EXPECT_EQ(node.findPlug("aiMode", true).asShort(), 0);
    EXPECT_TRUE(node.findPlug("aiOpaque", true).asBool()) << "the Arnold default";

    CExtensionAttrHelper helper("mesh", AiNodeEntryLookUp(AtString("curves")));
    EXPECT_EQ(helper.GetMayaAttrName("min_pixel_width"), MString("aiMinPixelWidth"));
    EXPECT_FALSE(helper.MakeInput("no_such_param"));
    EXPECT_FALSE(helper.MakeInput("mode")) << "the name is taken";
    EXPECT_FALSE(helper.MakeInput("points")) << "arrays have no Maya counterpart here";

    CExtension other;
    EXPECT_FALSE(other.RegisterTranslator("mesh", "probe", nullptr));
    EXPECT_TRUE(other.RegisterTranslator("mesh", "probe", createProbe));
    EXPECT_FALSE(other.RegisterTranslator("mesh", "probe", createProbe)) << "registered twice";
    session.unloadExtension(deinitializeProbe);
    EXPECT_TRUE(deinitialized);
    EXPECT_EQ(session.extension(), nullptr);
}

TEST_F(MtoaStandIn, ExportRunsCreatorNodesExportAndMotionInOrder) {
    MFnTransform(mesh).setTranslation(MVector(1, 2, 3), MSpace::kTransform);
    MFnDependencyNode(shape).findPlug("aiMinPixelWidth", true).setFloat(0.25f);
    MFnDependencyNode(shape).findPlug("aiMatte", true).setBool(true);
    session.setMotionSteps(3);
    session.setMotionFrames({0.75, 1.0, 1.25});
    session.setExportFrame(1.0);
    session.clearLog();
    MAnimControl::setCurrentTime(MTime(7.0, MTime::uiUnit()));
    probeFrames.clear();
    auto* t = static_cast<ProbeTranslator*>(session.exportShape(path));
    ASSERT_NE(t, nullptr);
    const std::vector<std::string> expected = {
        "creator probe",  "CreateArnoldNodes", "AddArnoldNode curves", "Export", "AddArnoldNode polymesh scales",
        "ExportMotion 1", "ExportMotion 2"};
    EXPECT_EQ(session.log(), expected);
    EXPECT_EQ(probeCalls, (std::vector<std::string>{"Export", "ExportMotion 1", "ExportMotion 2"}));
    // Each step at its motion frame; Maya's time as it was afterwards.
    EXPECT_EQ(probeFrames, (std::vector<double>{0.75, 1.0, 1.25}));
    EXPECT_DOUBLE_EQ(MAnimControl::currentTime().as(MTime::uiUnit()), 7.0);
    EXPECT_TRUE(t->RequiresMotionData());
    EXPECT_EQ(t->GetNumMotionSteps(), 3u);
    EXPECT_EQ(t->GetMotionFrames().size(), 3u);

    AtNode* main = t->GetArnoldNode();
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(AiNodeGetName(main), "|probe|probeShape");
    EXPECT_FLOAT_EQ(AiNodeGetFlt(main, AtString("min_pixel_width")), 0.25f);
    EXPECT_TRUE(AiNodeGetBool(main, AtString("matte")));
    AtArray* matrix = AiNodeGetArray(main, AtString("matrix"));
    ASSERT_EQ(AiArrayGetNumKeys(matrix), 3);
    for (uint32_t key = 0; key < 3; ++key) EXPECT_FLOAT_EQ(AiArrayGetMtx(matrix, key)[3][2], 3.0f) << key;
    EXPECT_EQ(t->GetArnoldNode("nothing"), nullptr);
    EXPECT_EQ(session.exportShape(path), nullptr) << "one translator per path";
}

TEST_F(MtoaStandIn, UpdateReusesTagsAndReleaseDeletesTheTranslator) {
    auto* t = static_cast<ProbeTranslator*>(session.exportShape(path));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(t->GetArnoldNode(), AtString("matrix"))), 1) << "no motion data";
    AtNode* first = t->tagged;
    session.clearLog();
    ASSERT_TRUE(session.update(path));
    EXPECT_EQ(session.translator(path), t) << "the same translator object";
    EXPECT_EQ(t->tagged, first);
    EXPECT_EQ(session.log(), (std::vector<std::string>{"Export", "reuse scales"}));
    EXPECT_EQ(t->AddArnoldNode("polymesh", "rachis") == first, false) << "a new tag, a new node";

    EXPECT_EQ(liveProbes, 1);
    EXPECT_TRUE(session.release(path));
    EXPECT_EQ(liveProbes, 0);
    EXPECT_FALSE(session.release(path));
    EXPECT_FALSE(session.update(path));
    // Its nodes went with it: a new translator makes them again by name.
    EXPECT_EQ(AiNodeLookUpByName(nullptr, AtString("|probe|probeShape")), nullptr);
    EXPECT_EQ(AiNodeLookUpByName(nullptr, AtString("|probe|probeShape@scales")), nullptr);
    auto* again = static_cast<ProbeTranslator*>(session.exportShape(path));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->GetArnoldNode(), nullptr);
    EXPECT_NE(again->tagged, nullptr);
}

TEST_F(MtoaStandIn, SessionFlagsConnectedNodesAndShadingGroups) {
    MObject camera = mayastandin::createCamera("renderCam");
    MDagPath cameraPath;
    MDagPath::getAPathTo(camera, cameraPath);
    session.setInteractive(true);
    session.setFileExport(true);
    session.setBatch(true);
    session.setExportCamera(cameraPath);
    session.setShaderExport(false);
    AtNode* shader = AiNode(nullptr, AtString("standard_hair"), AtString("hairShader"));
    const MPlug group = mayastandin::plugNamed("probeShape.message");
    session.registerConnectedNode("probeShape.message", shader);
    session.setShadingGroup("probeShape", 0, group);

    auto* t = static_cast<ProbeTranslator*>(session.exportShape(path));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->IsInteractiveSession());
    EXPECT_TRUE(t->IsFileExport());
    EXPECT_TRUE(t->IsBatchSession());
    EXPECT_EQ(t->GetSessionOptions().GetExportCamera(), cameraPath);
    EXPECT_FALSE(t->RequiresShaderExport());
    EXPECT_FALSE(t->RequiresMotionData());
    EXPECT_EQ(CShapeTranslator::GetNodeShadingGroup(shape, 0), group);
    EXPECT_TRUE(CShapeTranslator::GetNodeShadingGroup(shape, 1).isNull());
    EXPECT_EQ(t->ExportConnectedNode(group), shader);
    EXPECT_EQ(t->ExportConnectedNode(mayastandin::plugNamed("probeShape.inMesh")), nullptr);
    EXPECT_EQ(t->ExportConnectedNode(MPlug()), nullptr);
}

// A destroyed session is never the one the static calls read.
TEST(MtoaSessionConformance, AGoneSessionIsNotReadAfterwards) {
    mayastandin::reset();
    MObject shape = mayastandin::createNode("transform", "goneProbe");
    {
        mtoastandin::MtoaSession session;
        session.setShadingGroup("goneProbe", 0, mayastandin::plugNamed("goneProbe.message"));
        EXPECT_FALSE(CShapeTranslator::GetNodeShadingGroup(shape, 0).isNull());
    }
    EXPECT_TRUE(CShapeTranslator::GetNodeShadingGroup(shape, 0).isNull());
    mayastandin::reset();
}

}  // namespace
