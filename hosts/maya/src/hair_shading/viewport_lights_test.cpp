/*
 * Tests the light path from a draw context filled by hand, through gathering and linking, to the
 * uniforms of a shader instance and the JSON report. The fixture's add puts lights into the
 * context, gather reads them into a fresh cache, and most tests then inspect that cache or the
 * LightSet made from it. One test draws with registered shaders, to check when uniforms are
 * written again. The shading statistics are shared, so the tests compare a difference or set the
 * field they need.
 */
#include "hair_draw.h"
#include "hair_effect_source.h"
#include "hair_shader_registry.h"
#include "viewport_lights.h"

#include <maya/MDrawContext.h>
#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>
#include <mayastandin/scene.h>
#include <mayastandin/shading.h>

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <cstring>

namespace quorvane::maya {
namespace {

using Info = MHWRender::MLightParameterInformation;

// GoogleTest builds a new fixture for each test, so the context starts without lights from the
// test before; the scene is outside the fixture and is reset on both sides.
struct Lights : ::testing::Test {
    MHWRender::MDrawContext context;

    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }

    // Creates a node on each call, so a test that needs a light's path again takes it from the
    // cache or the context.
    MDagPath pathOf(const std::string& name) {
        MDagPath path;
        MDagPath::getAPathTo(mayastandin::createNode("transform", name), path);
        return path;
    }
    // Every light starts with a downward direction and colour (1, 0.5, 0.25) at intensity 2, which
    // gathers to (2, 1, 0.5). The tests use the returned reference within the same statement to
    // change single parameters. An empty name leaves the light without a path.
    Info& add(const char* type, const std::string& name, std::vector<float> position = {0, 0, 0}) {
        Info info;
        info.standinSetType(type);
        if (!name.empty()) info.standinSetPath(pathOf(name));
        info.standinSetFloats(Info::kWorldPosition, position);
        info.standinSetFloats(Info::kWorldDirection, {0, -1, 0});
        info.standinSetFloats(Info::kColor, {1, 0.5f, 0.25f});
        info.standinSetFloats(Info::kIntensity, {2});
        context.standinLights().push_back(info);
        return context.standinLights().back();
    }
    LightCache gather() {
        LightCache cache;
        gatherViewportLights(context, cache);
        return cache;
    }
};

TEST_F(Lights, EightSlotsInMayasOrderAfterLinking) {
    // Each light's x position is its number, so a slot's position tells which light landed there.
    for (int i = 1; i <= 9; ++i) add("pointLight", "light" + std::to_string(i), {float(i), 0, 0});
    const LightCache cache = gather();
    ASSERT_EQ(cache.lights.size(), 9u);
    LightSet set = lightSetFor(cache, {});
    ASSERT_EQ(set.count, 8);
    EXPECT_EQ(set.slots[0].values.position[0], 1.0f);
    EXPECT_EQ(set.slots[7].values.position[0], 8.0f);
    // With the first light ignored, eight of the nine remain and each moves up one slot, which
    // brings in the ninth.
    set = lightSetFor(cache, {cache.lights[0].path});
    ASSERT_EQ(set.count, 8);
    EXPECT_EQ(set.slots[0].values.position[0], 2.0f);
    EXPECT_EQ(set.slots[7].values.position[0], 9.0f);
    EXPECT_EQ(set.slots[0].values.kind, 1.0f);
    EXPECT_EQ(set.slots[0].values.color[1], 1.0f);  // colour times intensity
    // Maya's light limit cuts what the draw reports.
    context.standinSetLightLimit(3);
    EXPECT_EQ(gather().lights.size(), 3u);
}

TEST_F(Lights, AmbientAddsAndTakesNoSlot) {
    add("ambientLight", "amb1");
    add("ambientLight", "amb2");
    add("directionalLight", "sun");
    const LightCache cache = gather();
    LightSet set = lightSetFor(cache, {});
    EXPECT_EQ(set.count, 1);
    // Red is 1 * 2 from each of two lights, 4 in all; blue is 0.25 * 2 twice, 1 in all.
    EXPECT_FLOAT_EQ(set.ambient[0], 4.0f);
    EXPECT_FLOAT_EQ(set.ambient[2], 1.0f);
    set = lightSetFor(cache, {cache.ambientPaths[1]});
    EXPECT_FLOAT_EQ(set.ambient[0], 2.0f);
}

TEST_F(Lights, ConesDecaysKindsAndSkips) {
    // A single cosine is taken as the outer one, and the inner is set 0.02 above it.
    add("spotLight", "one").standinSetFloats(Info::kCosConeAngle, {0.8f});
    // Given with the larger value first; the checks below expect the smaller one as outer.
    add("spotLight", "two").standinSetFloats(Info::kCosConeAngle, {0.9f, 0.7f});
    add("spotLight", "none");
    add("spotLight", "equal").standinSetFloats(Info::kCosConeAngle, {0.6f, 0.6f});
    // Set as an integer, so this goes through the second form lightParameter tries, and then
    // through the clamp from 5 to 3.
    add("pointLight", "decays").standinSetInts(Info::kDecayRate, {5});
    add("directionalLight", "sun").standinSetFloats(Info::kDecayRate, {2});
    add("areaLight", "area", {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0});
    add("pointLight", "off").standinSetFloats(Info::kLightEnabled, {0});
    add("pointLight", "nowhere", {}).standinSetFloats(Info::kWorldDirection, {});  // neither: skipped
    add("mysteryLight", "", {1, 2});  // fewer than 3 positions, 3 directions: directional
    const LightCache cache = gather();
    // Ten lights were added; the disabled one and the one with neither position nor direction are
    // gone. The indices below therefore skip from area at 6 to the unnamed light at 7.
    ASSERT_EQ(cache.lights.size(), 8u);
    const auto& l = cache.lights;
    EXPECT_FLOAT_EQ(l[0].values.cone[0], 0.8f);
    EXPECT_FLOAT_EQ(l[0].values.cone[1], 0.82f);
    EXPECT_FLOAT_EQ(l[1].values.cone[0], 0.7f);
    EXPECT_FLOAT_EQ(l[1].values.cone[1], 0.9f);
    EXPECT_FLOAT_EQ(l[2].values.cone[0], 0.5f);
    EXPECT_FLOAT_EQ(l[2].values.cone[1], 0.52f);
    EXPECT_FLOAT_EQ(l[3].values.cone[1], 0.6f + 1e-4f);
    EXPECT_EQ(l[4].values.decay, 3.0f);
    EXPECT_EQ(l[5].values.decay, 0.0f);
    EXPECT_EQ(l[5].values.kind, 0.0f);
    EXPECT_EQ(l[6].values.kind, 3.0f);
    EXPECT_FLOAT_EQ(l[6].values.position[0], 1.0f);  // the corners' mean
    EXPECT_FLOAT_EQ(l[6].values.position[1], 1.0f);
    EXPECT_EQ(l[7].values.kind, 0.0f);
    EXPECT_FALSE(l[7].path.isValid());
    // A light without a path is never ignored.
    EXPECT_EQ(lightSetFor(cache, {MDagPath()}).count, 8);
}

TEST_F(Lights, HashIsFnv1aOfTheSetsBytes) {
    add("pointLight", "a", {1, 2, 3});
    add("ambientLight", "amb");
    const LightSet set = lightSetFor(gather(), {});
    // The hash is rebuilt independently from its layout: 4 bytes of count, 64 for the one light
    // and 12 of ambient sum, which puts the ambient part at offset 68.
    std::vector<unsigned char> bytes(4 + 64 + 12);
    std::memcpy(bytes.data(), &set.count, 4);
    std::memcpy(bytes.data() + 4, &set.slots[0].values, 64);
    std::memcpy(bytes.data() + 68, set.ambient, 12);
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ull;
    EXPECT_EQ(set.hash, h | 1u);
    // Even a set with no lights has a nonzero hash, so it differs from the default 0.
    EXPECT_NE(lightSetFor(LightCache{}, {}).hash, 0u);
}

// Two instances share one groom state but hold their own uniforms, so each must be written once,
// and again when the groom's linking changes the set.
TEST_F(Lights, ColourPassDrawsWriteUniformsOncePerInstance) {
    mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
    const MHWRender::MShaderManager* manager = MHWRender::MRenderer::theRenderer()->getShaderManager();
    const std::string& text = hairEffectSource("Hair");
    auto make = [&] {
        return manager->getEffectsBufferShader(text.data(), unsigned(text.size()), "Hair", nullptr, 0, true,
                                               hairPreDraw, hairPostDraw);
    };
    MHWRender::MShaderInstance* a = make();
    MHWRender::MShaderInstance* b = make();
    ASSERT_TRUE(a && b);
    auto groom = std::make_shared<HairGroomState>();
    registerHairShader(a, groom, false, false);
    registerHairShader(b, groom, false, false);
    add("pointLight", "key", {0, 5, 0});
    add("ambientLight", "fill");
    MStringArray semantics;
    semantics.append(MHWRender::MPassContext::kColorPassSemantic);
    context.standinPass().standinSetSemantics(semantics);
    // The stamp stays at 7 for every draw here, so the later rewrite comes from the changed
    // linking, not from a new frame.
    context.standinSetFrameStamp(7);
    MHWRender::MRenderItemList items;
    const uint64_t updates = hairShadingStats().lightUpdates;
    for (int draw = 0; draw < 2; ++draw)
        for (auto* shader : {a, b}) mayastandin::drawWithShader(context, items, shader);
    // Four draws, two for each instance, bring one write per instance; the second round finds the
    // set unchanged.
    EXPECT_EQ(hairShadingStats().lightUpdates - updates, 2u);
    EXPECT_EQ(a->standinUpdates(), 1);
    EXPECT_EQ(a->standinParameters().at("gLightCount"), std::vector<float>{1.0f});
    EXPECT_EQ(a->standinParameters().at("gAmbient"), (std::vector<float>{2.0f, 1.0f, 0.5f, 0.0f}));
    // The fourth float is the light's kind, 1 for a point light, which follows the position in
    // LightFloats.
    EXPECT_EQ(a->standinParameters().at("gLightPos0"), (std::vector<float>{0, 5, 0, 1}));
    EXPECT_EQ(a->standinParameters().at("gLightColor1"), (std::vector<float>{0, 0, 0, 0}));
    // Linking the key light away changes the set: written again.
    groom->ignoredLights = {context.standinLights()[0].lightPath()};
    mayastandin::drawWithShader(context, items, a);
    EXPECT_EQ(a->standinParameters().at("gLightCount"), std::vector<float>{0.0f});
    EXPECT_EQ(a->standinUpdates(), 2);

    // The report describes the last draw, after linking: no light in a slot, one path ignored, and
    // the ambient light still counted.
    const auto report = nlohmann::json::parse(hairShadingReport());
    EXPECT_EQ(report["count"], 0);
    EXPECT_EQ(report["ignoredLights"], 1);
    EXPECT_EQ(report["ambient"][0], 2.0);
    EXPECT_EQ(report["linking"].size(), 5u);
    manager->releaseShader(a);
    manager->releaseShader(b);
}

TEST_F(Lights, ReportNamesEachSlot) {
    add("spotLight", "spot1", {1, 2, 3}).standinSetFloats(Info::kCosConeAngle, {0.8f});
    add("pointLight", "");
    HairShadingStats& stats = hairShadingStats();
    // Placing the set straight into the statistics tests the report without a draw.
    stats.last = lightSetFor(gather(), {});
    const auto report = nlohmann::json::parse(hairShadingReport());
    ASSERT_EQ(report["lights"].size(), 2u);
    EXPECT_EQ(report["lights"][0]["type"], "spotLight");
    EXPECT_EQ(report["lights"][0]["kind"], "spot");
    EXPECT_EQ(report["lights"][0]["position"], nlohmann::json({1.0, 2.0, 3.0}));
    EXPECT_EQ(report["lights"][0]["path"], "|spot1");
    EXPECT_EQ(report["lights"][1]["kind"], "point");
    EXPECT_EQ(report["lights"][1]["path"], "");
}

}  // namespace
}  // namespace quorvane::maya
