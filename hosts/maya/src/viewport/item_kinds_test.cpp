// The item kind each geometry takes, first match from overlays down to
// thin lines, with the shader tests that decide between a kind and its
// fallback; what the surface, overlay and lit coloured kinds upload and how
// their shaders are set.

#include "shading_test_support.h"
#include "texture_test_support.h"
#include "shaded_viewport_fixture.h"

#include <maya/MRenderer.h>

#include <quorvane/display/display.h>
#include <quorvane/foundation/strand_set.h>

#include <functional>

namespace quorvane::maya::testing {
namespace {

// The item colour handed to updateItem; graph shaders show it again as their "color" parameter of
// four ones.
const float kWhite[4] = {1, 1, 1, 1};

// One triangle with every stream a surface kind may draw.
std::shared_ptr<DisplayGeometry> triangle() {
    auto g = std::make_shared<DisplayGeometry>();
    g->positions.assign({0, 0, 0, 1, 0, 0, 0, 1, 0});
    g->indices.assign({0, 1, 2});
    g->normals.assign({0, 0, 1, 0, 0, 1, 0, 0, 1});
    g->tangents.assign({1, 0, 0, 1, 0, 0, 1, 0, 0});
    // The normals stand in as bitangents: a stream of nine floats is all the upload checks need,
    // so the frame is not orthogonal.
    g->bitangents = g->normals;
    g->uvs.assign({0, 0, 1, 0, 0, 1});
    g->triangles = true;
    return g;
}

// The bare line case: no normals, colours or flags are set, so a row adds just the stream or flag
// that its kind depends on.
std::shared_ptr<DisplayGeometry> segment() {
    auto g = std::make_shared<DisplayGeometry>();
    g->positions.assign({0, 0, 0, 1, 0, 0});
    g->indices.assign({0, 1});
    return g;
}

// Positions hold three floats a point and colours four, so the segment's 6 position floats give 4
// * 6 / 3 = 8 colour values.
void addColors(DisplayGeometry& g) { g.colors.assign(4 * g.positions.size() / 3, 0.5f); }

// Zero vectors are enough, because the kind follows from the streams being there and not from
// their values.
void addNormals(DisplayGeometry& g) {
    g.normals.assign(g.positions.size(), 0.0f);
    g.tangents.assign(g.positions.size(), 0.0f);
}

// An empty result means the shader has no recorded value of that name, which lets a test prove
// that a parameter was left unset.
std::vector<float> parameter(const MHWRender::MShaderInstance* shader, const char* name) {
    auto it = shader->standinParameters().find(name);
    return it == shader->standinParameters().end() ? std::vector<float>{} : it->second;
}

// Fixture for the kind tests. The helpers set up what the choice depends on (the scene, Maya's
// graphs, the hair shading switch) and have to run before the updateItem call whose kind is
// checked.
class ItemKinds : public ShadedViewportTest {
protected:
    // A new scene and override, the process's shading tests forgotten:
    // registered graphs and compiled effects do not carry over.
    void freshScene() {
        override_.reset();
        container.clear();
        mayastandin::reset();
        resetShadingStatesForTests();
        ASSERT_TRUE(registerShapeTypes());
        useEmptyGroom();
    }
    // Maya's hair tube graph, from which every surface graph is made.
    void stageMayasGraphs() {
        // Without these fragments the surface graphs cannot be made and items take their fallback:
        // cards, for instance, become kind 5 instead of 6.
        mayastandin::setMayaFragment("mayaHairTubeShaderSurface", fixture("hair_tube_surface.xml"));
        mayastandin::setMayaFragment("mayaHairTubeShaderSpecular", fixture("hair_tube_specular.xml"));
    }
    void useMayasHairShading() {
        // The attribute change reaches the override through update(); the assertion stops a test
        // from going on with the hair effect still active.
        MPlug(node, GroomShape::displayHairShading).setShort(0);
        update();
        ASSERT_FALSE(override_->hairShadingOn());
    }
    // Gives a reference into the override's own states, so a test that keeps it sees the results
    // of later updates. at() throws if the name has no state yet.
    const ItemState& state(const MString& name) { return override_->itemStates().at(name.asChar()); }
    // The card item drawn from one card triangle.
    std::shared_ptr<DisplayGeometry> drawCards() {
        // The geometry is returned so that a test can compare the uploaded streams with their
        // source.
        auto g = triangle();
        g->card_textures = true;
        override_->updateItem(container, kCardsItem, kWhite, 0, g, 1.0f, nullptr);
        return g;
    }
};

// One case of the kind table. The geometry is a factory, so nothing is shared between rows.
// "texture" passes a real texture to updateItem, "graphs" stages Maya's fragments, "hairShading"
// false switches to Maya's shading, and "overlayCompiles" false makes the overlay effect fail to
// compile.
struct KindRow {
    const char* what;
    std::function<std::shared_ptr<DisplayGeometry>()> geometry;
    float lineWidth;
    bool texture, graphs, hairShading, overlayCompiles;
    int32_t kind;
};

TEST_F(ItemKinds, EachGeometryTakesTheFirstKindThatMatches) {
    auto overlay = [] {
        auto g = segment();
        g->overlay = true;
        return g;
    };
    // This helper and the two after it change the geometry they are given and return the same
    // pointer, so calls can be nested to combine streams and flags.
    auto colored = [](std::shared_ptr<DisplayGeometry> g) {
        addColors(*g);
        return g;
    };
    auto lit = [](std::shared_ptr<DisplayGeometry> g) {
        addNormals(*g);
        return g;
    };
    // The flag is a pointer to a bool member, so one helper serves overlay, surface, card_textures
    // and the others.
    auto flagged = [](std::shared_ptr<DisplayGeometry> g, bool DisplayGeometry::*flag) {
        g.get()->*flag = true;
        return g;
    };
    // After the geometry come line width, texture, graphs, hairShading, overlayCompiles and the
    // expected kind. Neighbouring rows often differ in one condition to show its effect: a plain
    // segment 2.0 wide is kind 3, but exactly 1.0 wide it is kind 0, since wide means strictly
    // above one.
    const std::vector<KindRow> rows = {
        {"overlay lines", overlay, 1.0f, false, false, true, true, 7},
        {"wide coloured overlay lines", [&] { return colored(overlay()); }, 3.0f, false, false, true, true, 7},
        {"overlay lines without the overlay shader", overlay, 1.0f, false, false, true, false, 0},
        {"a lit overlay", [&] { return lit(overlay()); }, 1.0f, false, false, false, true, 2},
        {"a triangle overlay", [&] { return flagged(triangle(), &DisplayGeometry::overlay); }, 1.0f, false, false,
         false, true, 2},
        {"an unlit triangle overlay",
         [&] {
             // Kind 7 takes overlay lines, not triangles, and without normals the lit kind 2 is
             // out as well. The width of 2.0 shows that triangles do not become wide lines either:
             // the result is 0, not 3.
             auto g = flagged(triangle(), &DisplayGeometry::overlay);
             g->normals.clear();
             return g;
         },
         2.0f, false, false, false, true, 0},
        {"a map with its texture", [&] { return flagged(triangle(), &DisplayGeometry::map_texture); }, 1.0f, true, true,
         true, true, 8},
        {"a map without a texture",
         [&] { return flagged(flagged(triangle(), &DisplayGeometry::map_texture), &DisplayGeometry::surface); }, 1.0f,
         false, true, true, true, 5},
        {"cards", [&] { return flagged(triangle(), &DisplayGeometry::card_textures); }, 1.0f, false, true, true, true,
         6},
        {"cards with a map and its texture",
         [&] { return flagged(flagged(triangle(), &DisplayGeometry::card_textures), &DisplayGeometry::map_texture); },
         1.0f, true, true, false, true, 6},
        {"cards without their graph", [&] { return flagged(triangle(), &DisplayGeometry::card_textures); }, 1.0f, false,
         false, true, true, 5},
        {"scales", [&] { return flagged(triangle(), &DisplayGeometry::shaded_mesh); }, 1.0f, false, true, true, true,
         10},
        {"scales without their graph", [&] { return flagged(triangle(), &DisplayGeometry::shaded_mesh); }, 1.0f, false,
         false, true, true, 5},
        {"a lit surface", [&] { return flagged(triangle(), &DisplayGeometry::surface); }, 1.0f, false, true, true, true,
         5},
        {"lit coloured lines, hair shading on", [&] { return colored(lit(segment())); }, 1.0f, false, false, true, true,
         9},
        {"lit coloured lines, the hair graph", [&] { return colored(lit(segment())); }, 1.0f, false, true, false, true,
         9},
        {"lit coloured lines, neither", [&] { return colored(lit(segment())); }, 1.0f, false, false, false, true, 2},
        {"lit lines", [&] { return lit(segment()); }, 3.0f, false, true, true, true, 2},
        {"wide lines", segment, 2.0f, false, true, true, true, 3},
        {"wide coloured lines", [&] { return colored(segment()); }, 2.0f, false, true, true, true, 4},
        {"lines exactly one wide", segment, 1.0f, false, true, true, true, 0},
        {"coloured lines", [&] { return colored(segment()); }, 1.0f, false, true, true, true, 1},
        {"wide unlit coloured triangles",
         [&] {
             // The coloured counterpart: width 2.0 would make coloured lines kind 4, but triangles
             // stay at kind 1.
             auto g = colored(triangle());
             g->normals.clear();
             return g;
         },
         2.0f, false, false, false, true, 1},
    };
    for (const KindRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row needs its own scene, because a graph registered or an effect compiled for one
        // row would decide the kind of the next.
        freshScene();
        if (row.graphs) stageMayasGraphs();
        // Has to follow the reset in freshScene and precede updateItem, so that the refusal is in
        // place when the overlay effect is first compiled.
        if (!row.overlayCompiles) mayastandin::refuseEffectCompile("gPull", MHWRender::kOpenGLCoreProfile, "0:1: no");
        if (!row.hairShading) useMayasHairShading();
        MHWRender::MTexture* texture = row.texture ? override_->cardMaps().rootToTipTexture() : nullptr;
        // Checked here so that a texture that could not be made is reported as such and not as a
        // wrong kind further down.
        ASSERT_EQ(texture != nullptr, row.texture);
        override_->updateItem(container, "quorvaneTestItem", kWhite, 0, row.geometry(), row.lineWidth, texture);
        ASSERT_NE(item("quorvaneTestItem"), nullptr);
        EXPECT_EQ(state("quorvaneTestItem").kind, row.kind);
        // The kind is kept both in the item's state and in the statistics, and the two must agree.
        EXPECT_EQ(currentViewportStats().shaders["quorvaneTestItem"].kind, row.kind);
    }
}

TEST_F(ItemKinds, CardsDrawThroughTheirGraphOpaqueWithEveryFrameStream) {
    useEmptyGroom();
    stageMayasGraphs();
    // With the hair effect on, cards would draw through HairCard; switching to Maya's shading
    // brings in the card graph tested here.
    useMayasHairShading();
    const auto g = drawCards();
    const ItemState& cards = state(kCardsItem);
    ASSERT_EQ(cards.kind, 6);
    EXPECT_FALSE(cards.hairEffect);
    EXPECT_EQ(cards.shader->standinSource(), "quorvaneCardSurface");
    // The cards count as opaque although they have coverage; both cutoffs are set to 0.5.
    EXPECT_FALSE(cards.shader->isTransparent());
    EXPECT_EQ(parameter(cards.shader, "cutoff"), std::vector<float>{0.5f});
    EXPECT_EQ(parameter(cards.shader, "coverageCutoff"), std::vector<float>{0.5f});
    // The stream summary counts points, not floats: the triangle's nine position floats appear as
    // positions:3.
    EXPECT_EQ(currentViewportStats().items.at(kCardsItem.asChar()).streams,
              "positions:3 normals:3 tangents:3 bitangents:3 uvs:3");
    EXPECT_EQ(cards.bitangents->standinFloats(), std::vector<float>(g->bitangents.begin(), g->bitangents.end()));
    EXPECT_FALSE(cards.framesFromLines);
}

// The card maps reach the card graph's own parameters: map, coverage map,
// iridescence map and their sizes, without a warning.
TEST_F(ItemKinds, TheCardItemOfKindSixTakesTheCardMaps) {
    useEmptyGroom();
    stageMayasGraphs();
    // Maya's graph shows its colour fragment's map; the trimmed fixture does not.
    std::string graph = fixture("hair_tube_surface.xml");
    // "<properties>" is 12 characters long, so the text goes in right after the opening tag. The
    // fixture must contain that tag, as the result of find is not checked.
    graph.insert(graph.find("<properties>") + 12,
                 "<texture2 name=\"map\" ref=\"mayaHairTubeShaderColor.map\" />"
                 "<sampler name=\"textureSampler\" ref=\"mayaHairTubeShaderColor.textureSampler\" />");
    // Replaces the surface fragment staged above under the same name, and must do so before
    // drawCards makes the card shader from it.
    mayastandin::setMayaFragment("mayaHairTubeShaderSurface", graph);
    useMayasHairShading();
    drawCards();
    // Taken through the non-const accessor because bindCardTextures further down works on this
    // same state.
    ItemState& cards = override_->itemState(kCardsItem.asChar());
    ASSERT_EQ(cards.kind, 6);
    // Until the card maps come the cards' coverage is the root-to-tip ramp;
    // their "map" is the card map alone.
    MHWRender::MTexture* ramp = override_->cardMaps().rootToTipTexture();
    ASSERT_NE(ramp, nullptr);
    MHWRender::MShaderInstance* probe = shaderWith("quorvaneKindsProbe", {"map", "coverageMap"});
    const auto bound = [probe](MHWRender::MTexture* texture) {
        MHWRender::MTextureAssignment assignment;
        assignment.texture = texture;
        probe->setParameter("map", assignment);
        return parameter(probe, "map");
    };
    EXPECT_EQ(parameter(cards.shader, "coverageMap"), bound(ramp));
    EXPECT_TRUE(parameter(cards.shader, "map").empty());
    // Lit strands drawn through Maya's hair tube shading take the ramp as their map.
    auto lines = segment();
    addNormals(*lines);
    // Width 3.0 does not make these wide lines: normals are matched first, so the kind is 2 and
    // not 3.
    override_->updateItem(container, "quorvaneTestItem", kWhite, 0, lines, 3.0f, nullptr);
    const ItemState& lit = state("quorvaneTestItem");
    ASSERT_EQ(lit.kind, 2);
    ASSERT_FALSE(lit.hairEffect);
    EXPECT_EQ(parameter(lit.shader, "map"), bound(ramp));
    EXPECT_TRUE(parameter(lit.shader, "coverageMap").empty());

    const std::string color = writeUniformTga("kindsColor.tga", 4, 2, {1, 2, 3, 4});
    const std::string coverage = writeUniformTga("kindsCoverage.tga", 4, 2, {255, 255, 255, 255});
    ASSERT_TRUE(override_->cardMaps().loadCardMaps(node, "Color=" + color + ";Coverage=" + coverage));
    // Binds the loaded maps to the existing card shader directly, without another updateItem, so
    // the changes checked below come from this call.
    override_->cardMaps().bindCardTextures(cards);
    // One texture carries both colour and coverage once the maps are loaded, so both parameters
    // are expected to hold cardMap(), and the ramp has gone from coverageMap.
    EXPECT_EQ(parameter(cards.shader, "map"), bound(override_->cardMaps().cardMap()));
    EXPECT_EQ(parameter(cards.shader, "coverageMap"), bound(override_->cardMaps().cardMap()));
    releaseShader(probe);
    // The iridescence map is bound to something even though the string loaded above names just
    // colour and coverage.
    EXPECT_FALSE(parameter(cards.shader, "irMap").empty());
    // The files are 4 wide and 2 high, which shows that the size parameter is not the height.
    EXPECT_EQ(parameter(cards.shader, "mapSize"), std::vector<float>{4.0f});
    EXPECT_EQ(parameter(cards.shader, "coverageMapSize"), std::vector<float>{4.0f});
    // Each warning becomes a failure with its own text, so a parameter the graph does not know
    // shows up by name.
    for (const std::string& w : warnings()) ADD_FAILURE() << w;
}

TEST_F(ItemKinds, CardsSwitchingOffTheHairEffectKeepTheirKindButTakeTheGraph) {
    useEmptyGroom();
    stageMayasGraphs();
    ASSERT_TRUE(override_->hairShadingOn());
    drawCards();
    const ItemState& cards = state(kCardsItem);
    ASSERT_EQ(cards.kind, 6);
    EXPECT_TRUE(cards.hairEffect);
    EXPECT_EQ(cards.shader->standinSource(), "HairCard");
    EXPECT_FALSE(cards.shader->isTransparent());
    EXPECT_TRUE(parameter(cards.shader, "coverageCutoff").empty()) << "the hair effect has no coverage pass";
    // Copied before the switch, because "cards" refers to the live state and will show the new
    // serial afterwards.
    const uint64_t serial = cards.shaderSerial;

    useMayasHairShading();
    drawCards();
    EXPECT_EQ(cards.kind, 6);
    EXPECT_FALSE(cards.hairEffect);
    // The kind is 6 before and after, so it cannot reveal the switch; the changed serial shows
    // that the shader was replaced.
    EXPECT_NE(cards.shaderSerial, serial);
    EXPECT_EQ(cards.shader->standinSource(), "quorvaneCardSurface");
    EXPECT_EQ(parameter(cards.shader, "cutoff"), std::vector<float>{0.5f});
    EXPECT_EQ(parameter(cards.shader, "coverageCutoff"), std::vector<float>{0.5f});
}

TEST_F(ItemKinds, ScalesDrawThroughTheirGraphWithEveryFrameStream) {
    useEmptyGroom();
    stageMayasGraphs();
    auto g = triangle();
    g->shaded_mesh = true;
    // Colours do not turn scales into a coloured kind: they stay kind 10 and upload the colours as
    // one more stream.
    addColors(*g);
    override_->updateItem(container, "quorvaneScales", kWhite, 0, g, 1.0f, nullptr);
    const ItemState& scales = state("quorvaneScales");
    ASSERT_EQ(scales.kind, 10);
    EXPECT_FALSE(scales.hairEffect) << "the hair effect never draws scales";
    EXPECT_EQ(scales.shader->standinSource(), "quorvaneScaleSurface");
    EXPECT_EQ(parameter(scales.shader, "color"), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(currentViewportStats().items.at("quorvaneScales").streams,
              "positions:3 colors:3 normals:3 tangents:3 bitangents:3 uvs:3");
}

// A graph that registers but whose shader cannot be made is a shader
// failure: an item that never had a shader is not drawn.
TEST_F(ItemKinds, ACardShaderThatCannotBeMadeRemovesANewItem) {
    useEmptyGroom();
    stageMayasGraphs();
    useMayasHairShading();
    // The graph itself still registers, so the item is matched as a card and fails later, when its
    // shader is created; it does not fall back to kind 5.
    mayastandin::refuseFragmentShader("quorvaneCardSurface");
    drawCards();
    EXPECT_EQ(item(kCardsItem), nullptr);
    // state() would throw without an entry, so this also shows that the failed item keeps a state,
    // but one with no position buffer.
    EXPECT_FALSE(state(kCardsItem).positions);
}

// The overlay colours: white without four floats a point, the point's pull
// share in alpha; the geometry stays for the camera moves that follow.
class OverlayKind : public ItemKinds {
protected:
    // The base set-up runs first; then node is pointed at the new groom's shape before
    // makeOverride, and update() comes last so that the override starts from this groom with the
    // clump level of detail off.
    void SetUp() override {
        ItemKinds::SetUp();
        groom = createGroomOn("groom1", gridMesh(4, 4, 1.0f));
        node = groom.shape;
        MPlug(node, GroomShape::displayClumpLod).setBool(false);
        makeOverride();
        update();
    }
    // Places the camera without turning it. Maya multiplies row vectors, so the translation sits
    // in row 3, and it is negated because a view matrix takes world space to camera space.
    void lookFrom(double x, double y, double z) {
        MMatrix view;
        view[3][0] = -x;
        view[3][1] = -y;
        view[3][2] = -z;
        frame.standinSetView(view, MMatrix());
    }
    void collect() {
        // Resetting the collection mark makes the occluders due again, so a mesh created just
        // before is included in this call.
        override_->overlayOccluderState().collectedAt = OverlayOccluderState::kNeverCollected;
        override_->collectOverlayOccluders();
    }
    mayastandin::GroomNodes groom;
};

TEST_F(OverlayKind, AnOverlayIsPulledShortOfTheWallAndKeptForTheNextCamera) {
    // The wall lies at height 0.5, between the point at 0.1 and the camera above it at 3.0.
    createMesh("wall", gridMesh(2, 2, 1.0f, 0.5f));
    collect();
    lookFrom(0.5, 3.0, 0.5);
    update();
    // One point under the wall, one above it.
    auto g = std::make_shared<DisplayGeometry>();
    g->positions.assign({0.5f, 0.1f, 0.5f, 0.5f, 0.9f, 0.5f});
    g->indices.assign({0, 1});
    g->overlay = true;
    override_->updateItem(container, "quorvaneTestOverlay", kWhite, 0, g, 1.0f, nullptr);
    const ItemState& overlay = state("quorvaneTestOverlay");
    ASSERT_EQ(overlay.kind, 7);
    // hasColors tells whether the geometry brought colours of its own. The colour stream is
    // uploaded either way, as its alpha carries the pull share, and gUseVertexColor at 0 keeps the
    // item colour in use.
    EXPECT_FALSE(overlay.hasColors);
    EXPECT_FALSE(overlay.shader->isTransparent());
    EXPECT_EQ(parameter(overlay.shader, "gUseVertexColor"), std::vector<float>{0.0f});
    EXPECT_EQ(currentViewportStats().items.at("quorvaneTestOverlay").streams, "positions:2 colors:2");
    const float pull = override_->overlayPull();
    // The pull has to reach past the wall, 0.4 above the lower point; with a shorter one nothing
    // would be in the way and the share would stay at 1.
    ASSERT_GT(pull, 0.4f);
    // A thousandth of the pull is taken off the distance to the wall, and the share below is nine
    // tenths of the rest. With a pull of 1.0 that would be 0.4 - 0.001 = 0.399, then 0.9 * 0.399 /
    // 1.0 = 0.3591 in alpha.
    const float toWall = 0.4f - 0.001f * pull;
    const std::vector<float> colors = overlay.colors->standinFloats();
    ASSERT_EQ(colors.size(), 8u);
    EXPECT_EQ(std::vector<float>(colors.begin(), colors.begin() + 3), (std::vector<float>{1, 1, 1}));
    EXPECT_NEAR(colors[3], 0.9f * toWall / pull, 1e-5f);
    // Index 7 is the second point's alpha. That point is at 0.9, already above the wall, so it
    // keeps the full pull.
    EXPECT_FLOAT_EQ(colors[7], 1.0f);

    // Not rebuilt, the overlay's kept geometry is pulled again for a camera
    // at the side, where nothing stands between.
    lookFrom(5.0, 0.1, 0.5);
    // The camera is now at the lower point's own height of 0.1, so the line between them runs
    // beneath the wall and the share returns to 1.
    update();
    EXPECT_FLOAT_EQ(overlay.colors->standinFloats()[3], 1.0f);

    // Emptied, the overlay is forgotten: a camera move refreshes nothing.
    override_->updateItem(container, "quorvaneTestOverlay", kWhite, 0, nullptr, 1.0f, nullptr);
    // Enabled again by hand, so that the refresh is not skipped merely because the item is off;
    // the colours stay empty because no geometry was kept.
    override_->itemState("quorvaneTestOverlay").enabled = true;
    lookFrom(0.5, 3.0, 0.5);
    update();
    EXPECT_FALSE(overlay.colors);
}

TEST_F(OverlayKind, AnOverlayWithoutOccludersKeepsItsColoursAndTheFullPull) {
    // The alphas 0.4 and 0.8 given here are expected to come back as 1: the colour channels pass
    // through, but alpha is overwritten with the pull share, which is full with nothing in the
    // way.
    auto g = std::make_shared<DisplayGeometry>();
    g->positions.assign({0, 0, 0, 1, 0, 0});
    g->indices.assign({0, 1});
    g->colors.assign({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
    g->overlay = true;
    override_->updateItem(container, "quorvaneTestOverlay", kWhite, 0, g, 1.0f, nullptr);
    const ItemState& overlay = state("quorvaneTestOverlay");
    ASSERT_EQ(overlay.kind, 7);
    EXPECT_TRUE(overlay.hasColors);
    EXPECT_EQ(parameter(overlay.shader, "gUseVertexColor"), std::vector<float>{1.0f});
    EXPECT_EQ(overlay.colors->standinFloats(), (std::vector<float>{0.1f, 0.2f, 0.3f, 1, 0.5f, 0.6f, 0.7f, 1}));
}

TEST_F(OverlayKind, ANullOverlayColourAcquireThrowsAndLeavesTheItem) {
    auto g = segment();
    g->overlay = true;
    override_->updateItem(container, "quorvaneTestOverlay", kWhite, 0, g, 1.0f, nullptr);
    // Set after a first successful update, so the item already has buffers when the second update
    // fails to acquire its colours.
    mayastandin::setNullAcquire(MHWRender::MGeometry::kColor, true);
    try {
        override_->updateItem(container, "quorvaneTestOverlay", kWhite, 0, g, 1.0f, nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "out of video memory for the colors");
    }
    // The exception must not tear down what was drawn before: the item stays in the container and
    // its position buffer is still held.
    EXPECT_NE(item("quorvaneTestOverlay"), nullptr);
    EXPECT_TRUE(state("quorvaneTestOverlay").positions);
}

// Lit coloured strands keep their colours beside the frames of the lines.
TEST_F(ItemKinds, LitColouredStrandsUploadTheirColoursWithTheLinesFrames) {
    usePatchGroom();
    const auto strands = shape->frameStrands();
    auto colors = std::make_shared<StrandColors>();
    colors->strands = strands;
    // One colour for each strand; the upload has to spread it over all the points of that strand.
    colors->strand_colors.assign(strands->strandCount(), Vec3f{1.0f, 0.0f, 0.0f});
    colors->key = 7;
    auto g = std::make_shared<DisplayGeometry>();
    // The geometry is given no position or normal arrays of its own: positions, frames and lit()
    // all come from the strand lines.
    g->lines = makeStrandLines(strands, shape->frameScalp(), true, colors);
    ASSERT_TRUE(g->lit());
    override_->updateItem(container, kStrandsColoredItem, kWhite, 1, g, 1.0f, nullptr);
    const ItemState& s = state(kStrandsColoredItem);
    ASSERT_EQ(s.kind, 9);
    EXPECT_TRUE(s.hairEffect);
    EXPECT_EQ(s.shader->standinSource(), "HairColored");
    EXPECT_TRUE(s.coverage);
    EXPECT_TRUE(s.framesFromLines);
    // The version is the key set on the colours above, 7.
    EXPECT_EQ(s.colorVersion, 7u);
    const uint64_t points = strands->pointCount();
    ASSERT_TRUE(s.colors);
    const std::vector<float> uploaded = s.colors->standinFloats();
    ASSERT_EQ(uploaded.size(), 4 * points);
    // The last point is read to show that the spreading reaches the end. Its alpha of 1 is filled
    // in, since a strand colour has three components.
    EXPECT_EQ(std::vector<float>(uploaded.end() - 4, uploaded.end()), (std::vector<float>{1, 0, 0, 1}));
    const std::string n = std::to_string(points);
    EXPECT_EQ(currentViewportStats().items.at(kStrandsColoredItem.asChar()).streams,
              "positions:" + n + " colors:" + n + " normals:" + n + " tangents:" + n + " uvs:" + n);
    EXPECT_FALSE(s.bitangents);
}

TEST_F(ItemKinds, LitColouredStrandsWithMayasShadingDrawThroughTheHairGraph) {
    useEmptyGroom();
    stageMayasGraphs();
    // Turning the hair effect off leaves the kind at 9 but moves the drawing from HairColored to
    // the hair surface graph.
    useMayasHairShading();
    auto g = segment();
    addNormals(*g);
    addColors(*g);
    g->lines = nullptr;
    override_->updateItem(container, "quorvaneTestItem", kWhite, 0, g, 1.0f, nullptr);
    const ItemState& s = state("quorvaneTestItem");
    ASSERT_EQ(s.kind, 9);
    EXPECT_FALSE(s.hairEffect);
    EXPECT_EQ(s.shader->standinSource(), "quorvaneHairSurface");
    EXPECT_EQ(parameter(s.shader, "color"), (std::vector<float>{1, 1, 1, 1}));
    // Two points with four floats each give eight values, uploaded unchanged, alpha included.
    EXPECT_EQ(s.colors->standinFloats(), std::vector<float>(8, 0.5f));
    // Texture coordinates are listed although the segment sets none, and bitangents are absent, as
    // in the strand lines case above.
    EXPECT_EQ(currentViewportStats().items.at("quorvaneTestItem").streams,
              "positions:2 colors:2 normals:2 tangents:2 uvs:2");
}

}  // namespace
}  // namespace quorvane::maya::testing
