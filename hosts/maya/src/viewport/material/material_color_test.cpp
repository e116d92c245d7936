// The hair's base colour from the assigned material: display colour when
// off, aiStandardHair's melanin colour, a lambert's colour, the groom's own
// colour without a material, and the wetness tracing of the network reads.

#include "material_color.h"
#include "viewport_fixture.h"

#include <quorvane/foundation/hair_color.h>

#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxNode.h>

namespace quorvane::maya::testing {
namespace {

// Shader nodes with only the plugs the colour reads use.
struct HairShaderNode : MPxNode {
    static void* creator() { return new HairShaderNode; }
    static MStatus initialize() {
        MFnNumericAttribute n;
        MStatus s = addAttribute(n.createColor("baseColor", "bc"));
        // The function set still points at baseColor here, so this has to come before the next
        // create, which moves it to melanin. White makes an unset base colour neutral.
        n.setDefault(1.0f, 1.0f, 1.0f);
        // Each add runs only if the one before it succeeded, so the first failure is the status
        // returned.
        if (s) s = addAttribute(n.create("melanin", "m", MFnNumericData::kFloat, 0.0));
        if (s) s = addAttribute(n.create("melaninRedness", "mr", MFnNumericData::kFloat, 0.0));
        if (s) s = addAttribute(n.createColor("outColor", "oc"));
        return s;
    }
};

// It has neither an "attribute" nor a "default" plug, so readMaterialFloat finds no groom channel
// on it and goes on to the fed plug's own value.
struct UserColorNode : MPxNode {
    static void* creator() { return new UserColorNode; }
    static MStatus initialize() {
        MFnNumericAttribute n;
        MStatus s = addAttribute(n.createColor("outColor", "oc"));
        if (s) s = addAttribute(n.create("outValue", "ov", MFnNumericData::kFloat, 0.0));
        return s;
    }
};

// Only the scalar X plugs exist, so the tracing tests take the outputX to input1X branch. There is
// no compute, so outputX keeps its default of 0 whatever the input holds.
struct WetNode : MPxNode {
    static void* creator() { return new WetNode; }
    static MStatus initialize() {
        MFnNumericAttribute n;
        MStatus s = addAttribute(n.create("input1X", "i1x", MFnNumericData::kFloat, 0.0));
        if (s) s = addAttribute(n.create("outputX", "ox", MFnNumericData::kFloat, 0.0));
        return s;
    }
};

// Adds a small shading network to the viewport fixture's groom. Tests create a shader, link it
// with assign and read the outcome through colour.
class MaterialColorTest : public ViewportTest {
protected:
    void SetUp() override {
        ViewportTest::SetUp();
        MObject plugin;
        MFnPlugin fn(plugin, "tests", "1.0");
        // The registered names matter, because the colour code recognises nodes by their type name
        // alone.
        ASSERT_TRUE(fn.registerNode("aiStandardHair", 0x7F1E0, HairShaderNode::creator, HairShaderNode::initialize));
        ASSERT_TRUE(fn.registerNode("aiUserDataColor", 0x7F1E1, UserColorNode::creator, UserColorNode::initialize));
        ASSERT_TRUE(fn.registerNode("multiplyDivide", 0x7F1E2, WetNode::creator, WetNode::initialize));
        useEmptyGroom();
        // Three different values, none of them white, so swapped channels or a white default
        // cannot pass for the display colour.
        setColor("groom1Shape.displayColor", 0.1f, 0.2f, 0.3f);
    }
    void setColor(const std::string& plug, float r, float g, float b) {
        MPlug p = mayastandin::plugNamed(plug);
        p.child(0).setFloat(r);
        p.child(1).setFloat(g);
        p.child(2).setFloat(b);
    }
    // Builds the path hairColorFromMaterial walks: shape to shading engine, then back to the
    // shader through surfaceShader. The shape has to be the source of the membership link, as only
    // its outgoing connections are searched. The engine's name is fixed, so call this once per
    // test.
    void assign(const std::string& shader, const std::string& output) {
        mayastandin::createNode("shadingEngine", "hairSG");
        ASSERT_TRUE(mayastandin::connect(shader + "." + output, "hairSG.surfaceShader"));
        ASSERT_TRUE(mayastandin::connect("groom1Shape.instObjGroups[0]", "hairSG.dagSetMembers[0]"));
    }
    // Every call in a test shares one cache, so repeated reads also cover means that are already
    // stored.
    MaterialColor colour() { return hairColorFromMaterial(node, {shape->frameStrands(), &cache}); }
    ChannelMeanCache cache;
};

TEST_F(MaterialColorTest, OffGivesTheDisplayColourEvenWithAHairShader) {
    mayastandin::createNode("aiStandardHair", "hair1");
    assign("hair1", "outColor");
    // The shader stays assigned, so a result equal to the display colour shows that the switch is
    // checked before the network is read.
    mayastandin::plugNamed("groom1Shape.useMaterialColor").setBool(false);
    const MaterialColor c = colour();
    EXPECT_EQ(c.color, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
    EXPECT_FALSE(c.perStrand);
}

TEST_F(MaterialColorTest, NoShadingGroupUsesTheGroomsOwnColour) {
    const MaterialColor c = colour();
    EXPECT_TRUE(c.perStrand);
    EXPECT_TRUE(c.shadingGroup.isNull());
    // A separate cache makes the expected colour independent of anything the call above stored in
    // the shared one.
    ChannelMeanCache fresh;
    const Vec3f own = averageLookColor(shape->frameStrands(), Vec3f(0.1f, 0.2f, 0.3f), fresh);
    EXPECT_EQ(c.color, (std::array<float, 3>{own.x, own.y, own.z}));
    // The cache is present but the strands are null, so the averaging itself has to hand back the
    // display colour.
    const MaterialColor bare = hairColorFromMaterial(node, {nullptr, &cache});
    EXPECT_EQ(bare.color, (std::array<float, 3>{0.1f, 0.2f, 0.3f})) << "no strands: the display colour";
}

TEST_F(MaterialColorTest, HairShaderPlainValuesGiveTheirMelaninColour) {
    MObject hair = mayastandin::createNode("aiStandardHair", "hair1");
    mayastandin::plugNamed("hair1.melanin").setFloat(0.8f);
    mayastandin::plugNamed("hair1.melaninRedness").setFloat(0.2f);
    assign("hair1", "outColor");
    // The base colour is white because baseColor is unconnected and still holds its default.
    const Vec3f expected = melaninColor(0.8f, 0.2f, Vec3f(1, 1, 1));
    MaterialColor c = colour();
    EXPECT_EQ(c.color, (std::array<float, 3>{expected.x, expected.y, expected.z}));
    EXPECT_FALSE(c.perStrand);
    EXPECT_EQ(c.shader, hair);
    // A user-data base colour on a groom without colour channels: still
    // plain; on the groom, whose strands carry melanin, its own colours.
    mayastandin::createNode("aiUserDataColor", "userColor1");
    ASSERT_TRUE(mayastandin::connect("userColor1.outColor", "hair1.baseColor"));
    EXPECT_TRUE(isFedByNodeType(hair, "baseColor", "aiUserDataColor"));
    // Checked first because the next result depends on it: with neither a melanin nor a colorR
    // channel, the user-data link alone would not switch to per-strand colours.
    ASSERT_NE(shape->frameStrands()->strandChannel("melanin"), nullptr);
    EXPECT_TRUE(colour().perStrand);
    // Same network without strands: no channel can be found, so the shader's own colour is
    // computed again.
    c = hairColorFromMaterial(node, {nullptr, &cache});
    EXPECT_FALSE(c.perStrand);
    float fed[3];
    ASSERT_TRUE(readFloat3(hair, "baseColor", fed));
    const Vec3f dyed = melaninColor(0.8f, 0.2f, Vec3f(fed[0], fed[1], fed[2]));
    EXPECT_EQ(c.color, (std::array<float, 3>{dyed.x, dyed.y, dyed.z})) << "the fed plug's value";
}

TEST_F(MaterialColorTest, ALambertGivesItsColour) {
    mayastandin::createNode("lambert", "lambert2");
    // These values are exact in binary, so the arrays can be compared for equality. A lambert has
    // no baseColor, which makes "color" the first name that matches.
    setColor("lambert2.color", 0.5f, 0.25f, 0.75f);
    assign("lambert2", "outColor");
    const MaterialColor c = colour();
    EXPECT_EQ(c.color, (std::array<float, 3>{0.5f, 0.25f, 0.75f}));
    EXPECT_FALSE(c.perStrand);
}

TEST_F(MaterialColorTest, WetnessTracingStopsAfterFourWetNodesOrAtADryOne) {
    MObject hair = mayastandin::createNode("aiStandardHair", "hair1");
    mayastandin::createNode("aiUserDataColor", "user1");
    std::string into = "hair1.melanin";
    // hair1.melanin <- layer1 <- layer2 <- ... <- layer5 <- user1
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "layer" + std::to_string(i) + "_wet";
        mayastandin::createNode("multiplyDivide", name);
        // Set before the next layer is connected into the same plug, so layer4 holds 0.4 locally
        // until layer5 feeds it.
        mayastandin::plugNamed(name + ".input1X").setFloat(0.1f * i);
        ASSERT_TRUE(mayastandin::connect(name + ".outputX", into));
        into = name + ".input1X";
    }
    ASSERT_TRUE(mayastandin::connect("user1.outValue", into));
    const MPlug reached = traceWetInputs(mayastandin::plugNamed("hair1.melanin"));
    // Step one moves from hair1.melanin to layer1's input and step four arrives at layer4's. That
    // plug is still fed by layer5, but the limit has been used up.
    EXPECT_EQ(reached.name(), "layer4_wet.input1X") << "four of the five";
    // The node behind the reached plug is layer5, a multiplyDivide, so the user-data node beyond
    // it is not seen.
    EXPECT_FALSE(isFedByNodeType(hair, "melanin", "aiUserDataColor"));
    // layer5 has no "attribute" plug either. The value is therefore layer5's outputX, which is 0,
    // and not the 0.4 set on layer4's input.
    EXPECT_FLOAT_EQ(readMaterialFloat({nullptr, &cache}, hair, "melanin"), 0.0f)
        << "layer5 has no default plug: the reached plug's own (fed) value";
}

}  // namespace
}  // namespace quorvane::maya::testing

namespace quorvane::maya::testing {
namespace {

TEST_F(MaterialColorTest, EditingTheShaderRedrawsThroughTheDirtyCallback) {
    mayastandin::createNode("lambert", "lambert2");
    setColor("lambert2.color", 0.5f, 0.25f, 0.75f);
    assign("lambert2", "outColor");
    // The first update reads the material and starts watching its nodes. Without it the edit below
    // would go unnoticed.
    update();
    EXPECT_FALSE(override_->materialChanged());
    // Counts are compared with a value taken just before the edit, since setup and updates may
    // have requested redraws of their own.
    const int before = mayastandin::refreshCounts().geometryDirty;
    mayastandin::plugNamed("lambert2.color").child(0).setFloat(0.9f);
    // The callback only sets a flag and marks the geometry dirty. The flag stays up until the next
    // update takes in the new colour.
    EXPECT_TRUE(override_->materialChanged());
    EXPECT_GT(mayastandin::refreshCounts().geometryDirty, before);
    EXPECT_TRUE(requiresUpdate());
    update();
    EXPECT_FALSE(override_->materialChanged());
    // The same nodes are not watched twice: one edit, one redraw.
    const int once = mayastandin::refreshCounts().geometryDirty;
    mayastandin::plugNamed("lambert2.color").child(1).setFloat(0.1f);
    // The second update saw the same group and shader and so kept the existing callbacks. A second
    // registration would have raised the count by more than one.
    EXPECT_EQ(mayastandin::refreshCounts().geometryDirty, once + 1);
    // After the override is gone its watch is too.
    override_.reset();
    // The callbacks carry a raw pointer to the override, so they have to be removed along with it.
    // One left behind would run on a destroyed object here.
    mayastandin::plugNamed("lambert2.color").child(2).setFloat(0.2f);
    EXPECT_EQ(mayastandin::refreshCounts().geometryDirty, once + 1);
}

}  // namespace
}  // namespace quorvane::maya::testing
