// The item buffers: kinds and shaders, the streams each kind uploads, what
// is skipped when versions hold, partial and recolour updates and running
// out of video memory.

#include "viewport_fixture.h"

#include <quorvane/display/display.h>
#include <quorvane/graph/operator.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane::maya::testing {
namespace {

const float kWhite[4] = {1, 1, 1, 1};

// A line of two points along x. With normals and tangents it counts as lit and draws as kind 2;
// without them it is a plain line of kind 0 or 3, depending on its width.
std::shared_ptr<const DisplayGeometry> segment(bool withNormals) {
    auto g = std::make_shared<DisplayGeometry>();
    g->positions.assign({0, 0, 0, 1, 0, 0});
    g->indices.assign({0, 1});
    if (withNormals) {
        g->normals.assign({0, 1, 0, 0, 1, 0});
        g->tangents.assign({1, 0, 0, 1, 0, 0});
    }
    return g;
}

// The flat arrays stay empty, so updateItem must take its positions, indices and colours from the
// lines.
std::shared_ptr<const DisplayGeometry> linesGeometry(std::shared_ptr<const StrandLines> lines) {
    auto g = std::make_shared<DisplayGeometry>();
    g->lines = std::move(lines);
    return g;
}

// The key is not 0, so these colours can be recognised again by version; 0 would mean an upload on
// each update.
std::shared_ptr<const StrandColors> redColors(const std::shared_ptr<const StrandSet>& strands) {
    auto colors = std::make_shared<StrandColors>();
    colors->strands = strands;
    colors->strand_colors.assign(strands->strandCount(), Vec3f{1.0f, 0.0f, 0.0f});
    colors->key = 7;
    return colors;
}

TEST_F(ViewportTest, SingleUvsAreWidenedToPairs) {
    useEmptyGroom();
    auto g = std::make_shared<DisplayGeometry>(*segment(true));
    g->uvs.assign({0.2f, 0.7f});
    // One float per point: the two values 0.2 and 0.7 become two pairs, each with 0.5 as its
    // second number.
    g->uv_floats = 1;
    override_->updateItem(container, "quorvaneTubes", kWhite, 0, g, 1.0f, nullptr);
    const ItemState& state = override_->itemStates().at("quorvaneTubes");
    EXPECT_EQ(state.kind, 2);
    ASSERT_TRUE(state.uvs);
    EXPECT_EQ(state.uvs->standinFloats(), (std::vector<float>{0.2f, 0.5f, 0.7f, 0.5f}));
}

TEST_F(ViewportTest, AWiderLineTakesTheThickKindAndANewShader) {
    useEmptyGroom();
    override_->updateItem(container, "quorvaneGuides", kWhite, 0, segment(false), 1.0f, nullptr);
    // The reference is held over the later updates, which change this same entry in place.
    const ItemState& state = override_->itemStates().at("quorvaneGuides");
    EXPECT_EQ(state.kind, 0);
    // The serial goes up with a new shader, so comparing it shows whether the shader was kept,
    // even if two shaders had the same address.
    const uint64_t serial = state.shaderSerial;
    EXPECT_EQ(state.shader->standinStock(), MHWRender::MShaderManager::k3dSolidShader);
    override_->updateItem(container, "quorvaneGuides", kWhite, 0, segment(false), 1.0f, nullptr);
    EXPECT_EQ(state.shaderSerial, serial) << "same kind, same shader";
    override_->updateItem(container, "quorvaneGuides", kWhite, 0, segment(false), 2.0f, nullptr);
    EXPECT_EQ(state.kind, 3);
    EXPECT_NE(state.shaderSerial, serial);
    EXPECT_EQ(state.shader->standinStock(), MHWRender::MShaderManager::k3dThickLineShader);
    // A count of one shows that the thin line's shader was released when the thick one replaced
    // it.
    EXPECT_EQ(mayastandin::liveShaderCount(), 1) << "the old shader went back to the manager";
}

TEST_F(ViewportTest, AnEmptyGeometryRemovesTheItemButKeepsItsShader) {
    useEmptyGroom();
    override_->updateItem(container, "quorvaneGuides", kWhite, 0, segment(false), 1.0f, nullptr);
    MHWRender::MShaderInstance* shader = override_->itemStates().at("quorvaneGuides").shader;
    // A null geometry is handled as an empty one: the item and its buffers go, but the state entry
    // stays, which is why at() still works below.
    override_->updateItem(container, "quorvaneGuides", kWhite, 0, nullptr, 1.0f, nullptr);
    EXPECT_EQ(item("quorvaneGuides"), nullptr);
    EXPECT_FALSE(override_->itemStates().at("quorvaneGuides").positions);
    override_->updateItem(container, "quorvaneGuides", kWhite, 0, segment(false), 1.0f, nullptr);
    // The same pointer comes back, so removing and rebuilding an item does not cost a new shader.
    EXPECT_EQ(override_->itemStates().at("quorvaneGuides").shader, shader);
}

TEST_F(ViewportTest, UnchangedLinesRewritePositionsButNotIndices) {
    usePatchGroom();
    // The same geometry serves both updates, so its key and vertex count match and the lines count
    // as unchanged.
    const auto geometry = linesGeometry(makeStrandLines(shape->frameStrands(), nullptr, false, nullptr));
    override_->updateItem(container, kStrandsItem, kWhite, 1, geometry, 1.0f, nullptr);
    // An index upload would now fail; a second update of the same lines must not try.
    mayastandin::setNullAcquire(MHWRender::MGeometry::kInvalidSemantic, true);
    EXPECT_NO_THROW(override_->updateItem(container, kStrandsItem, kWhite, 1, geometry, 1.0f, nullptr));
    const ItemState& state = override_->itemStates().at(kStrandsItem.asChar());
    EXPECT_EQ(state.positions->vertexCount(), shape->frameStrands()->pointCount());
    EXPECT_TRUE(item(kStrandsItem)->isEnabled());
}

TEST_F(ViewportTest, UnlitColouredLinesAreNeverUpdatedInPart) {
    usePatchGroom();
    const auto strands = shape->frameStrands();
    DisplayItem display;
    // Lines that are unlit and coloured give kind 1, which the partial update must turn down.
    display.geometry = linesGeometry(makeStrandLines(strands, nullptr, false, redColors(strands)));
    auto changes = std::make_shared<StrandChanges>();
    changes->strands = {3};
    display.changes = changes;
    override_->updateItem(container, kStrandsColoredItem, kWhite, 1, display.geometry, 1.0f, nullptr);
    EXPECT_EQ(override_->itemStates().at(kStrandsColoredItem.asChar()).kind, 1);
    // False means that nothing was done in part and the caller has to make a full update.
    EXPECT_FALSE(override_->updateChangedStrands(container, kStrandsColoredItem, kWhite, display));
}

TEST_F(ViewportTest, LitLinesRewriteOnlyTheChangedRanges) {
    usePatchGroom();
    const auto strands = shape->frameStrands();
    DisplayItem display;
    display.geometry = linesGeometry(makeStrandLines(strands, shape->frameScalp(), true, nullptr));
    // If the lines were not lit, the partial update would be refused and the checks below would
    // say nothing about ranges.
    ASSERT_TRUE(display.geometry->lit());
    override_->updateItem(container, kStrandsItem, kWhite, 1, display.geometry, 1.0f, nullptr);
    ItemState& state = override_->itemState(kStrandsItem.asChar());
    ASSERT_EQ(state.kind, 2);
    // A copy and not a reference, since the buffer itself is rewritten below.
    const std::vector<float> before = state.positions->standinFloats();
    auto changes = std::make_shared<StrandChanges>();
    changes->strands = {3, 10, 200};
    display.changes = changes;
    // Ranges run from the first strand to one past the last, and small gaps are bridged. Strands 3
    // and 10 lie within 64 of each other and merge into 3 to 11, while 200 is too far off and gets
    // a range of its own.
    EXPECT_EQ(changedRanges(changes->strands, 64),
              (std::vector<std::pair<uint32_t, uint32_t>>{{3, 11}, {200, 201}}));
    EXPECT_TRUE(override_->updateChangedStrands(container, kStrandsItem, kWhite, display));
    // The count is of changed strands, 3, and not of the 9 strands that the two merged ranges
    // cover.
    EXPECT_EQ(currentViewportStats().items.at(kStrandsItem.asChar()).partialStrands, 3u);
    EXPECT_EQ(state.positions->standinFloats(), before) << "the same strands write the same points";
}

TEST_F(ViewportTest, RecolouringAnotherKindOfColouredStrandsThrows) {
    usePatchGroom();
    const auto strands = shape->frameStrands();
    // Lines without colours under the coloured item's name give kind 0, so there is no colour
    // buffer to write into.
    override_->updateItem(container, kStrandsColoredItem, kWhite, 1,
                          linesGeometry(makeStrandLines(strands, nullptr, false, nullptr)), 1.0f, nullptr);
    EXPECT_EQ(override_->itemStates().at(kStrandsColoredItem.asChar()).kind, 0);
    try {
        override_->recolorStrands(container, redColors(strands), kWhite);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the strand lines to recolor are gone");
    }
    // The refusal comes before any change, so the item that was there goes on drawing.
    EXPECT_NE(item(kStrandsColoredItem), nullptr);
}

TEST_F(ViewportTest, RecolouringReplacesOnlyTheColours) {
    usePatchGroom();
    const auto strands = shape->frameStrands();
    auto first = std::make_shared<StrandColors>(*redColors(strands));
    override_->updateItem(container, kStrandsColoredItem, kWhite, 1,
                          linesGeometry(makeStrandLines(strands, nullptr, false, first)), 1.0f, nullptr);
    // The copy shares the strands of the first colours, so the point count matches and recolouring
    // is allowed. Only the colours and the key differ.
    auto green = std::make_shared<StrandColors>(*first);
    green->strand_colors.assign(strands->strandCount(), Vec3f{0.0f, 1.0f, 0.0f});
    green->key = 9;
    override_->recolorStrands(container, green, kWhite);
    const ItemState& state = override_->itemStates().at(kStrandsColoredItem.asChar());
    EXPECT_EQ(state.colorVersion, 9u);
    // Index 1 is the green part of the first point: it was 0 under the red colours and must now be
    // 1.
    EXPECT_EQ(state.colors->standinFloats()[1], 1.0f);
}

TEST_F(ViewportTest, ANullNormalsAcquireRemovesTheItem) {
    useEmptyGroom();
    // Positions and indices are uploaded before the normals, so the failure strikes a half-filled
    // item. The item must go as a whole, along with the positions that did succeed.
    mayastandin::setNullAcquire(MHWRender::MGeometry::kNormal, true);
    try {
        override_->updateItem(container, "quorvaneTubes", kWhite, 0, segment(true), 1.0f, nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "out of video memory for the normals");
    }
    EXPECT_EQ(item("quorvaneTubes"), nullptr);
    EXPECT_FALSE(override_->itemStates().at("quorvaneTubes").positions);
}

TEST_F(ViewportTest, CardsWithoutTheirSurfaceGraphDrawAsPlainSurfaces) {
    useEmptyGroom();
    auto g = std::make_shared<DisplayGeometry>();
    g->positions.assign({0, 0, 0, 1, 0, 0, 0, 1, 0});
    g->indices.assign({0, 1, 2});
    g->normals.assign({0, 0, 1, 0, 0, 1, 0, 0, 1});
    g->tangents = g->normals;
    g->bitangents = g->normals;
    g->uvs.assign({0, 0, 1, 0, 0, 1});
    g->triangles = g->card_textures = true;
    // The card graph is not available in this test, so the choice falls from kind 6 to kind 5.
    override_->updateItem(container, kCardsItem, kWhite, 0, g, 1.0f, nullptr);
    const ItemState& state = override_->itemStates().at(kCardsItem.asChar());
    EXPECT_EQ(state.kind, 5);
    EXPECT_TRUE(state.normals);
    // The geometry does bring tangents, bitangents and uvs, but kind 5 draws only normals and no
    // buffers are made for the rest.
    EXPECT_FALSE(state.tangents);
    EXPECT_FALSE(state.bitangents);
    EXPECT_FALSE(state.uvs);
    EXPECT_EQ(item(kCardsItem)->primitive(), MHWRender::MGeometry::kTriangles);
}

TEST_F(ViewportTest, CardWiresFollowTheShapesWireframeColour) {
    useEmptyGroom();
    // This first update settles the override, so that the later answers of requiresUpdate depend
    // on the wire colour alone.
    update();
    auto g = std::make_shared<DisplayGeometry>();
    g->positions.assign({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    g->indices.assign({0, 1, 2, 0, 2, 3});
    g->normals.assign(12, 0.0f);
    g->triangles = g->surface = true;
    override_->updateItem(container, kCardsItem, kWhite, 0, g, 1.0f, nullptr);
    override_->updateCardWires(container, true, g);
    ASSERT_TRUE(override_->cardWiresShown());
    ASSERT_NE(item(kCardWiresItem), nullptr);
    EXPECT_EQ(item(kCardWiresItem)->drawMode(), MHWRender::MGeometry::kWireframe);
    // While the wires are a separate item, the cards themselves leave wireframe mode, or their
    // edges would be drawn twice.
    EXPECT_EQ(item(kCardsItem)->drawMode(), MHWRender::MGeometry::kShaded | MHWRender::MGeometry::kTextured);
    EXPECT_EQ(item(kCardWiresItem)->depthPriority(), MHWRender::MRenderItem::sDormantWireDepthPriority);
    EXPECT_FALSE(requiresUpdate());
    // Selecting changes only the colour that Maya reports for the shape, and that alone must be
    // enough to ask for an update.
    mayastandin::setWireframeColor("groom1Shape", MColor(0.26f, 1.0f, 0.64f));  // selected
    EXPECT_TRUE(requiresUpdate());
    // No cards any more: the wires go too.
    override_->updateCardWires(container, true, nullptr);
    EXPECT_FALSE(override_->cardWiresShown());
    EXPECT_EQ(item(kCardWiresItem), nullptr);
}

TEST_F(ViewportTest, OverlayColoursAreWhiteUnlessFourFloatsAPoint) {
    useEmptyGroom();
    auto g = std::make_shared<DisplayGeometry>(*segment(false));
    ItemState& state = override_->itemState("quorvaneGuides");
    override_->writeOverlayColors(state, *g, {});
    // Two points with no colours and no alphas give eight ones: opaque white.
    EXPECT_EQ(state.colors->standinFloats(), (std::vector<float>(8, 1.0f)));
    g->colors.assign({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});  // three a point
    // Six floats for two points are not four a point, so the colours are ignored and stay white.
    // The alpha list is separate and may be short: the first point takes 0.25, the second has none
    // and gets 1.
    override_->writeOverlayColors(state, *g, {0.25f});
    EXPECT_EQ(state.colors->standinFloats(), (std::vector<float>{1, 1, 1, 0.25f, 1, 1, 1, 1}));
    g->colors.assign({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
    override_->writeOverlayColors(state, *g, {});
    EXPECT_FLOAT_EQ(state.colors->standinFloats()[4], 0.5f);
    // The eighth float given was 0.8, yet the result is 1: alpha comes from the list and never
    // from the colours.
    EXPECT_FLOAT_EQ(state.colors->standinFloats()[7], 1.0f);
}

TEST_F(ViewportTest, ANullOverlayColourAcquireThrowsAndKeepsTheItem) {
    useEmptyGroom();
    override_->updateItem(container, "quorvaneGuides", kWhite, 0, segment(false), 1.0f, nullptr);
    mayastandin::setNullAcquire(MHWRender::MGeometry::kColor, true);
    try {
        // Called directly, the function only throws. Removing the item is left to updateItem,
        // which catches the error, so here the item stays.
        override_->writeOverlayColors(override_->itemState("quorvaneGuides"), *segment(false), {});
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "out of video memory for the colors");
    }
    EXPECT_NE(item("quorvaneGuides"), nullptr);
}

TEST_F(ViewportTest, WithoutAShaderManagerNothingChanges) {
    useEmptyGroom();
    mayastandin::setShaderManagerAvailable(false);
    // The call must return before it creates an item, since there is no manager to take a shader
    // from.
    override_->updateItem(container, "quorvaneGuides", kWhite, 0, segment(false), 1.0f, nullptr);
    EXPECT_EQ(container.count(), 0u);
}

}  // namespace
}  // namespace quorvane::maya::testing
