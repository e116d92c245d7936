// The default hair shader network of a look: melanin or RGB colours, and
// the same five nodes, relinked, on every update.

#include "extension_fixture.h"
#include "hair_shader_network.h"

#include <quorvane/foundation/hair_color.h>

#include <algorithm>

namespace quorvane::maya::testing {
namespace {

// Builds the network of the look the test sets, on every Export.
HairLook& probeLook() {
    static HairLook look;
    return look;
}

// Runs exportHairShader on its own, without the groom translator around it. The curves node only
// serves as the main node a translator has to create; the tests look at the tagged nodes.
class ShaderProbe : public CShapeTranslator {
public:
    AtNode* CreateArnoldNodes() override { return AddArnoldNode("curves"); }
    void Export(AtNode*) override { exportHairShader(*this, probeLook()); }
};

void* createShaderProbe() { return new ShaderProbe(); }
void initializeShaderProbe(CExtension& extension) {
    extension.RegisterTranslator("quorvaneShape", "shaderProbe", createShaderProbe);
}

class HairShaderNetworkTest : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        // Must come before any export, or the look of the previous test would still be in force.
        probeLook() = HairLook();
        loadExtension();
        // Registers the probe as a further translator for the same shape type; exportProbe() picks
        // it by the name "shaderProbe".
        session->loadExtension(initializeShaderProbe, "shaderProbe");
        path = groom("groom1");
    }
    CNodeTranslator* exportProbe() { return session->exportShape(path, "shaderProbe"); }
    AtNode* tagged(const char* tag) { return session->translator(path)->GetArnoldNode(tag); }
    static float flt(AtNode* node, const char* name) { return AiNodeGetFlt(node, AtString(name)); }
    static std::string str(AtNode* node, const char* name) { return AiNodeGetStr(node, AtString(name)).c_str(); }

    MDagPath path;
};

TEST_F(HairShaderNetworkTest, MelaninColoursReadTheMelaninUserData) {
    // Three different channels, so that swapped components would show.
    probeLook().dye = Vec3f{0.9f, 0.6f, 0.3f};
    probeLook().roughness = 0.8f;
    probeLook().tilt = 5.0f;
    ASSERT_NE(exportProbe(), nullptr);
    AtNode* shader = tagged("defaultHairShader");
    ASSERT_NE(shader, nullptr);
    const AtRGB base = AiNodeGetRGB(shader, AtString("base_color"));
    EXPECT_FLOAT_EQ(base.r, 0.9f);
    EXPECT_FLOAT_EQ(base.g, 0.6f);
    EXPECT_FLOAT_EQ(base.b, 0.3f);
    // The expected lobes come from the same function the export uses, so this checks that they are
    // written to the right parameters, not how they are computed. The next test pins actual
    // numbers.
    const RenderLobes lobes = renderShadingOf(probeLook());
    const AtRGB tint = AiNodeGetRGB(shader, AtString("specular_tint"));
    EXPECT_FLOAT_EQ(tint.r, lobes.specularTint);
    EXPECT_FLOAT_EQ(tint.g, lobes.specularTint);
    EXPECT_FLOAT_EQ(tint.b, lobes.specularTint);
    EXPECT_FLOAT_EQ(flt(shader, "roughness"), lobes.roughness);
    EXPECT_FLOAT_EQ(flt(shader, "shift"), lobes.shift);
    EXPECT_FLOAT_EQ(flt(shader, "melanin_randomize"), 0.0f);

    AtNode* melanin = tagged("defaultHairShaderMelanin");
    AtNode* redness = tagged("defaultHairShaderRedness");
    ASSERT_NE(melanin, nullptr);
    ASSERT_NE(redness, nullptr);
    EXPECT_EQ(aistandin::linkSource(shader, "melanin"), melanin);
    EXPECT_EQ(aistandin::linkSource(shader, "melanin_redness"), redness);
    // In the melanin branch the dye is a plain value on the shader, so base_color must have no
    // link.
    EXPECT_EQ(aistandin::linkSource(shader, "base_color"), nullptr);
    EXPECT_EQ(str(melanin, "attribute"), "melanin");
    // This 0.35 and the 0.2 below repeat constants private to the implementation; changing them
    // there means changing them here.
    EXPECT_FLOAT_EQ(flt(melanin, "default"), 0.35f);
    EXPECT_EQ(str(redness, "attribute"), "melaninRedness");
    EXPECT_FLOAT_EQ(flt(redness, "default"), 0.2f);
    EXPECT_EQ(tagged("defaultHairShaderColor"), nullptr);
}

TEST_F(HairShaderNetworkTest, TheDefaultLooksLobes) {
    ASSERT_NE(exportProbe(), nullptr);
    AtNode* shader = tagged("defaultHairShader");
    const AtRGB tint = AiNodeGetRGB(shader, AtString("specular_tint"));
    EXPECT_FLOAT_EQ(tint.r, 1.0f);
    EXPECT_FLOAT_EQ(tint.b, 1.0f);
    EXPECT_FLOAT_EQ(flt(shader, "roughness"), 0.3f);
    EXPECT_FLOAT_EQ(flt(shader, "shift"), 3.0f);
}

TEST_F(HairShaderNetworkTest, RgbColoursOrBlendsReadTheHairColourThroughTheGamma) {
    // The three combinations with at least one flag set; with neither, the melanin branch runs.
    const struct { bool rgb, blends; } cases[] = {{true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        probeLook().colorsByRgb = c.rgb;
        probeLook().colorBlends = c.blends;
        // The first case finds no translator and exports. The other two update that same
        // translator, so they also check that links removed at the start of an export are made
        // again on the existing nodes.
        if (session->translator(path) == nullptr) {
            ASSERT_NE(exportProbe(), nullptr);
        } else {
            ASSERT_TRUE(session->update(path));
        }
        AtNode* shader = tagged("defaultHairShader");
        AtNode* color = tagged("defaultHairShaderColor");
        AtNode* gamma = tagged("defaultHairShaderGamma");
        ASSERT_NE(color, nullptr);
        ASSERT_NE(gamma, nullptr);
        EXPECT_EQ(str(color, "attribute"), "hair_color");
        const AtRGB fallback = AiNodeGetRGB(color, AtString("default"));
        EXPECT_FLOAT_EQ(fallback.r, defaultHairColor().x);
        EXPECT_FLOAT_EQ(fallback.g, defaultHairColor().y);
        EXPECT_FLOAT_EQ(fallback.b, defaultHairColor().z);
        EXPECT_FLOAT_EQ(flt(gamma, "gamma"), 1.084f);
        EXPECT_EQ(aistandin::linkSource(gamma, "input"), color);
        // The chain runs from the colour node through the gamma node to base_color, so the
        // shader's direct source is the gamma node and not the colour node.
        EXPECT_EQ(aistandin::linkSource(shader, "base_color"), gamma);
        EXPECT_FLOAT_EQ(flt(shader, "melanin"), 0.0f);
    }
}

// Goes from melanin to RGB and back on one translator. The node pointers taken after the first
// export stay in use throughout, because an update must keep the nodes and change only their
// links.
TEST_F(HairShaderNetworkTest, AnUpdateFindsTheNodesAndLeavesNoStaleLinks) {
    ASSERT_NE(exportProbe(), nullptr);
    AtNode* shader = tagged("defaultHairShader");
    AtNode* melanin = tagged("defaultHairShaderMelanin");
    probeLook().colorsByRgb = true;
    session->clearLog();
    ASSERT_TRUE(session->update(path));
    EXPECT_EQ(tagged("defaultHairShader"), shader);
    // The melanin node outlives the switch to RGB under its tag; only its link to the shader is
    // gone.
    EXPECT_EQ(tagged("defaultHairShaderMelanin"), melanin);
    EXPECT_EQ(aistandin::linkSource(shader, "melanin"), nullptr);
    EXPECT_EQ(aistandin::linkSource(shader, "melanin_redness"), nullptr);
    EXPECT_NE(aistandin::linkSource(shader, "base_color"), nullptr);

    // Back to melanin: all five exist, found by their tags without a reuse.
    probeLook().colorsByRgb = false;
    // The switch to RGB had to add the colour and gamma nodes. Without clearing the log, those
    // AddArnoldNode lines would fail the check at the end.
    session->clearLog();
    ASSERT_TRUE(session->update(path));
    EXPECT_EQ(aistandin::linkSource(shader, "base_color"), nullptr);
    EXPECT_EQ(aistandin::linkSource(shader, "melanin"), melanin);
    const auto& log = session->log();
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& line) {
        // rfind with position 0 can match only at the start of the line, so this tests for a
        // prefix.
        return line.rfind("reuse", 0) == 0 || line.rfind("AddArnoldNode", 0) == 0;
    }));
}

}  // namespace
}  // namespace quorvane::maya::testing
