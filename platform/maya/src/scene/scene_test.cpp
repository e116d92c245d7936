// The scene driver's groom scene, plug-in data, graph walks and messages
// carrying strings.

#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPluginData.h>
#include <maya/MGlobal.h>
#include <maya/MItDependencyGraph.h>
#include <maya/MPxData.h>
#include <maya/MSceneMessage.h>
#include <mayastandin/scene.h>
#include <mayastandin/test_groom_shape.h>

#include <gtest/gtest.h>

namespace {

// Drives the mayastandin scene through the Maya API classes and reads the outcome back through the
// same classes. The tests build nodes with the mayastandin helpers, wire them by plug name or with
// an MDGModifier, then check sources, values and node types. FrameData is a data type holding one
// integer, registered under an id that the typed attribute and the data object share. The message
// test gathers what its callback receives in the global heard, which lies outside the scene and so
// is cleared by the test itself. The last tests cover default nodes that refuse deletion and a
// chosen scene change that is made to fail.
class FrameData : public MPxData {
public:
    static void* creator() { return new FrameData; }
    // The cast is unchecked, so source must be a FrameData; the shared type id is what ties the
    // two objects together.
    void copy(const MPxData& source) override { value = static_cast<const FrameData&>(source).value; }
    // This must equal the id given to registerData, create and the typed attribute below, or the
    // read-back check on typeId fails.
    MTypeId typeId() const override { return 0x7F101; }
    MString name() const override { return "quorvaneFrameData"; }
    int value = 0;
};

class SceneTest : public ::testing::Test {
protected:
    // Node names such as groom1 or t would otherwise carry over between tests, so each one starts
    // from a reset scene.
    void SetUp() override { mayastandin::reset(); }
};

TEST_F(SceneTest, AGroomSceneIsAFewLines) {
    const auto groom = mayastandin::createGroom("groom1");
    ASSERT_FALSE(groom.shape.isNull());
    MFnDependencyNode shape(groom.shape);
    EXPECT_EQ(shape.typeName(), "quorvaneShape");
    EXPECT_EQ(shape.findPlug("inMesh", true).source().node(), groom.scalp);
    EXPECT_EQ(shape.findPlug("time", true).source().name(), "time1.outTime");
    EXPECT_EQ(shape.findPlug("graph", true).asString(), "{}");
    EXPECT_EQ(shape.findPlug("groomScale", true).asDouble(), 1.0);
    MObject curve = mayastandin::createCurve("guide1", {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}});
    ASSERT_FALSE(curve.isNull());
    MDGModifier m;
    // The source is element 0 of the curve's worldSpace array, while the destination is the
    // guideCurves array itself. The modifier has to pick an element, and the count of 1 below
    // shows that it connected one.
    m.connect(MFnDependencyNode(curve).findPlug("worldSpace", true).elementByLogicalIndex(0),
              shape.findPlug("guideCurves", true));
    ASSERT_TRUE(m.doIt());
    EXPECT_EQ(shape.findPlug("guideCurves", true).numConnectedElements(), 1u) << "no index named";
    EXPECT_FALSE(mayastandin::createCamera("shotCam").isNull());
    EXPECT_FALSE(mayastandin::createReference("charRN", "/assets/char.ma").isNull());
    // createGroom has already made a quorvaneShape, so the type exists and a second registration
    // is refused.
    EXPECT_FALSE(mayastandin::registerTestGroomShape()) << "the type is taken";
    // A reset drops what the test made but leaves a scene with its default nodes, hence groom1 is
    // gone and time1 is found.
    mayastandin::reset();
    EXPECT_TRUE(mayastandin::nodeNamed("groom1").isNull());
    EXPECT_FALSE(mayastandin::nodeNamed("time1").isNull());
}

TEST_F(SceneTest, PluginDataIsCopiedOntoPlugs) {
    MObject plugin;
    MFnPlugin fn(plugin, "test", "1.0");
    ASSERT_TRUE(fn.registerData("quorvaneFrameData", 0x7F101, FrameData::creator));
    // The id alone decides a clash: a different name with the id 0x7F101 is still refused.
    EXPECT_FALSE(fn.registerData("other", 0x7F101, FrameData::creator));
    MFnPluginData data;
    MObject object = data.create(0x7F101);
    static_cast<FrameData*>(data.data())->value = 7;
    MFnTypedAttribute typed;
    MObject frame = typed.create("frame", "fr", 0x7F101);
    MObject node = mayastandin::createNode("transform", "t");
    MFnDependencyNode(node).addAttribute(frame);
    MPlug plug(node, frame);
    ASSERT_TRUE(plug.setMObject(object));
    // The original is changed after the plug was set. Reading 7 rather than 8 below proves that
    // the plug does not share this object.
    static_cast<FrameData*>(data.data())->value = 8;
    MFnPluginData read(plug.asMObject());
    EXPECT_EQ(static_cast<const FrameData*>(read.constData())->value, 7) << "the plug holds a copy";
    EXPECT_EQ(read.typeId(), MTypeId(0x7F101));
}

TEST_F(SceneTest, AnUpstreamWalkFindsTheSkinClusterByItsNumber) {
    mayastandin::createNode("skinCluster", "skin1");
    mayastandin::createNode("mesh", "bodyShape");
    mayastandin::createNode("transform", "joint1");
    ASSERT_TRUE(mayastandin::connect("joint1.worldMatrix[0]", "skin1.matrix[0]"));
    ASSERT_TRUE(mayastandin::connect("skin1.outputGeometry[0]", "bodyShape.inMesh"));
    MObject body = mayastandin::nodeNamed("bodyShape");
    // The chain is joint1 to skin1 to bodyShape, walked from its end. The walk passes bodyShape,
    // skin1 and joint1, and the filter keeps skin1 alone, so one next() finishes it.
    MItDependencyGraph it(body, static_cast<MFn::Type>(687), MItDependencyGraph::kUpstream);
    ASSERT_FALSE(it.isDone());
    EXPECT_EQ(MFnDependencyNode(it.currentItem()).name(), "skin1");
    it.next();
    EXPECT_TRUE(it.isDone());
}

// The callback is a plain function and ignores its client data, so it reports through this global.
std::vector<std::string> heard;
void hear(const MStringArray& strings, void*) {
    for (unsigned int i = 0; i < strings.length(); ++i) heard.push_back(strings[i].asChar());
}

TEST_F(SceneTest, SceneMessagesCarryTheirStrings) {
    heard.clear();
    MSceneMessage::addStringArrayCallback(MSceneMessage::kBeforePluginUnload, hear);
    mayastandin::fireSceneMessage(MSceneMessage::kBeforePluginUnload, {"quorvane", "/plug-ins/quorvane.mll"});
    EXPECT_EQ(heard, (std::vector<std::string>{"quorvane", "/plug-ins/quorvane.mll"}));
}

}  // namespace

namespace {

// A new scene holds Maya's own default nodes, which plug-ins name and Maya
// keeps: none can be deleted.
TEST_F(SceneTest, ANewSceneHoldsMayasDefaultNodes) {
    const struct {
        const char* name;
        const char* type;
    } defaults[] = {{"time1", "time"},
                    {"lambert1", "lambert"},
                    {"initialShadingGroup", "shadingEngine"},
                    {"defaultLightSet", "objectSet"}};
    for (const auto& node : defaults) {
        SCOPED_TRACE(node.name);
        MObject object = mayastandin::nodeNamed(node.name);
        ASSERT_FALSE(object.isNull());
        EXPECT_EQ(MFnDependencyNode(object).typeName(), node.type);
        MDGModifier modifier;
        // Queueing the deletion succeeds even for a default node; the refusal comes when doIt runs
        // it.
        ASSERT_TRUE(modifier.deleteNode(object));
        EXPECT_FALSE(modifier.doIt());
        // The immediate route refuses as well, without a modifier.
        EXPECT_FALSE(MGlobal::deleteNode(object));
        EXPECT_FALSE(mayastandin::nodeNamed(node.name).isNull());
    }
    EXPECT_EQ(mayastandin::plugNamed("initialShadingGroup.surfaceShader").source().name(), "lambert1.outColor");
    EXPECT_TRUE(mayastandin::nodeNamed("defaultLightSet").hasFn(MFn::kSet));
}

// The change a test names fails, once; those before and after it go through,
// and an undo is never refused.
TEST_F(SceneTest, TheChangeATestNamesFails) {
    const MObject node = mayastandin::createNode("transform", "box");
    MFnDependencyNode fn(node);
    // Counting starts at this call: translateX is change 1, translateY is change 2 and fails,
    // translateZ is change 3. The refused one still counts, so sceneChanges gives 3.
    mayastandin::failSceneChange(2);
    EXPECT_TRUE(fn.findPlug("translateX", true).setDouble(1.0));
    EXPECT_FALSE(fn.findPlug("translateY", true).setDouble(2.0));
    EXPECT_TRUE(fn.findPlug("translateZ", true).setDouble(3.0));
    EXPECT_EQ(fn.findPlug("translateY", true).asDouble(), 0.0);
    EXPECT_EQ(mayastandin::sceneChanges(), 3);

    MDGModifier modifier;
    modifier.newPlugValueDouble(fn.findPlug("translateX", true), 5.0);
    modifier.newPlugValueDouble(fn.findPlug("translateY", true), 6.0);
    mayastandin::failSceneChange(2);
    // The failure at the second edit does not roll back the first, so translateX stays at 5 until
    // undoIt is called.
    EXPECT_FALSE(modifier.doIt());
    EXPECT_EQ(fn.findPlug("translateX", true).asDouble(), 5.0) << "the first edit ran";
    // The very next change is set to fail, yet the undo goes through and brings translateX back to
    // 1. The count of 0 below shows that undoing is not counted as a change.
    mayastandin::failSceneChange(1);
    EXPECT_TRUE(modifier.undoIt());
    EXPECT_EQ(fn.findPlug("translateX", true).asDouble(), 1.0);
    EXPECT_EQ(mayastandin::sceneChanges(), 0);
    // The failure set above was not used up by the undo, so it is switched off here.
    mayastandin::failSceneChange(0);
}

}  // namespace
