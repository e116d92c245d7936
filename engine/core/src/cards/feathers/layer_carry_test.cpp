/*
 * Checks what carryOntoScalp does to the card and feather layers of a StrandSet when the scalp
 * under it moves, and when a set counts as having no derived geometry. The carry tests share one
 * pair of scalp poses and two roots, one on a triangle that stays put and one on a triangle that
 * rises by 1 in z, so an expected position is the input with 0 or 1 added to z. Pointers and array
 * addresses are compared as well as values, because unchanged data is expected to be passed on and
 * not copied. The last test needs no scalp.
 */
#include <quorvane/cards/feather_layer.h>
#include <quorvane/cards/scalp_carry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "card_test_cards.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using testing::straightCard;

// Two triangles far apart; the current pose lifts only the second by 1 in z.
struct Poses {
    // The triangles share no vertex, so lifting the second leaves the first exactly as it was. The
    // gap of about ten units also leaves no doubt which triangle is closest to a test point.
    ScalpMesh rest{{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(10, 0, 0), Vec3f(11, 0, 0), Vec3f(10, 1, 0)},
                   {ScalpMesh::Triangle{0, 1, 2}, ScalpMesh::Triangle{3, 4, 5}}};
    ScalpMesh current{
        {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(10, 0, 1), Vec3f(11, 0, 1), Vec3f(10, 1, 1)},
        {ScalpMesh::Triangle{0, 1, 2}, ScalpMesh::Triangle{3, 4, 5}}};
};

const StrandRoot kStill{0, 0.2f, 0.2f};
const StrandRoot kMoving{1, 0.2f, 0.2f};

// The strand id equals its index here, so a test can name a strand by either. Each strand has two
// points, at z 0 and z 1, and x follows the face of its root: 10.2 for face 1, otherwise 0.2.
std::shared_ptr<StrandSet> strandsAt(const std::vector<StrandRoot>& roots) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const float x = roots[i].face == 1 ? 10.2f : 0.2f;
        set->addStrand(i, {Vec3f(x, 0.2f, 0), Vec3f(x, 0.2f, 1)}, {}, roots[i]);
    }
    return set;
}

std::shared_ptr<CardMesh> layerOf(std::vector<CardMesh::Card> cards) {
    auto mesh = std::make_shared<CardMesh>();
    mesh->cards = std::move(cards);
    return mesh;
}

TEST(CarryLayers, UnmovedLayersKeepTheirPointers) {
    const Poses poses;
    auto set = strandsAt({kStill});
    CardMesh::Card card = straightCard(Vec3f(0.2f, 0.2f, 0), 1.0f, 0.1f, 3);
    card.strands = {0};
    const auto cards = layerOf({card});
    set->addCardLayer(cards);
    // A null layer must neither break the carry nor count as a change.
    set->addCardLayer(nullptr);
    auto feathers = std::make_shared<FeatherLayer>();
    set->addFeatherLayer(feathers);  // only the initial offset
    const std::shared_ptr<const StrandSet> in = set;
    // Pointer equality, not equal contents: with nothing moved, the very set that was passed in
    // has to come back.
    EXPECT_EQ(carryOntoScalp(in, poses.rest, poses.current), in);
    EXPECT_EQ(carryOntoScalp(nullptr, poses.rest, poses.current), nullptr);
}

TEST(CarryLayers, CardsMoveAtTheirFirstMemberAndKeepTheirOffsets) {
    const Poses poses;
    auto set = strandsAt({kStill, kMoving});
    CardMesh::Card moving = straightCard(Vec3f(10.2f, 0.2f, 0), 1.0f, 0.1f, 3);
    // Strand 1 is on the lifted triangle and strand 0 on the still one. The card is expected to
    // follow strand 1 alone; a mean of both members would give z 0.5 and fail the checks below.
    moving.strands = {1, 0};
    moving.pathOffset.assign(moving.path.size(), Vec3f(0.5f, 0, 0));
    CardMesh::Card still = straightCard(Vec3f(0.2f, 0.2f, 0), 1.0f, 0.1f, 3);
    still.strands = {0};
    CardMesh::Card empty = straightCard(Vec3f(10.2f, 0.2f, 0), 1.0f, 0.1f, 3);  // no members
    CardMesh::Card outside = empty;
    // The set holds strands 0 and 1, so 9 names none of them and the card is expected to stay in
    // place, as the one without members does.
    outside.strands = {9};
    set->addCardLayer(nullptr);
    set->addCardLayer(layerOf({moving, still, empty, outside}));
    const std::shared_ptr<const StrandSet> in = set;
    const auto out = carryOntoScalp(in, poses.rest, poses.current);
    ASSERT_NE(out, in);
    ASSERT_EQ(out->cardLayers().size(), 2u);
    EXPECT_EQ(out->cardLayers()[0], nullptr);
    const CardMesh& carried = *out->cardLayers()[1];
    EXPECT_NEAR(carried.cards[0].center[0].z, 1.0f, 1e-6f);
    EXPECT_NEAR(carried.cards[0].path.back().z, 1.0f, 1e-6f);
    // The path starts at y 0.2 and is 1 long, so its end stays at y 1.2 while z goes from 0 to 1:
    // the lift shifts the card without turning it.
    EXPECT_NEAR(carried.cards[0].path.back().y, 1.2f, 1e-6f);
    EXPECT_EQ(carried.cards[0].pathOffset, moving.pathOffset);
    EXPECT_EQ(carried.cards[0].pathWidth, moving.pathWidth);
    EXPECT_EQ(carried.cards[1].center, still.center);
    EXPECT_EQ(carried.cards[2].center, empty.center);
    EXPECT_EQ(carried.cards[3].center, outside.center);
    // The strands moved too; the roots stay shared.
    EXPECT_NEAR(out->strandPoints(1)[0].z, 1.0f, 1e-6f);
    EXPECT_EQ(&out->roots(), &in->roots());
    // carryCard with the strand's mapping gives the same card.
    const FrameMapping m = frameMappingAt(poses.rest, poses.current, kMoving);
    EXPECT_EQ(carryCard(moving, m).center, carried.cards[0].center);
    EXPECT_EQ(carryCard(still, FrameMapping{}).center, still.center);
}

TEST(CarryLayers, ASharedSourceIsCarriedOnceAndAloneReplacesTheLayers) {
    const Poses poses;
    auto source = strandsAt({kMoving});
    const std::shared_ptr<const StrandSet> sharedSource = source;
    auto set = strandsAt({kStill});  // the holder's strands do not move
    CardMesh::Card a = straightCard(Vec3f(10.2f, 0.2f, 0), 1.0f, 0.1f, 3);
    a.strands = {0};
    a.source = sharedSource;
    // The copy shares the source pointer, so both cards must end up with one carried set. Carrying
    // the source once per card would make two sets and break the equality checked below.
    CardMesh::Card b = a;
    set->addCardLayer(layerOf({a, b}));
    const std::shared_ptr<const StrandSet> in = set;
    const auto out = carryOntoScalp(in, poses.rest, poses.current);
    ASSERT_NE(out, in);
    EXPECT_EQ(&out->positions(), &in->positions());  // only the layers changed
    const CardMesh& carried = *out->cardLayers()[0];
    EXPECT_NE(carried.cards[0].source, sharedSource);
    EXPECT_EQ(carried.cards[0].source, carried.cards[1].source);
    EXPECT_NEAR(carried.cards[0].source->strandPoints(0)[0].z, 1.0f, 1e-6f);
}

TEST(CarryLayers, FeatherSamplesMoveAtTheirClosestPoint) {
    const Poses poses;
    auto set = strandsAt({kStill});
    auto layer = std::make_shared<FeatherLayer>();
    // Samples 0 and 1 lie over the lifted triangle, 2 to 4 over the still one, all at z 0.1, so a
    // moved sample is expected at 1.1.
    for (float x : {10.2f, 10.2f, 0.2f, 0.2f, 0.2f}) {
        FrameSample s{};
        s.position = Vec3f(x, 0.2f, 0.1f);
        s.tangent = Vec3f(0, 0, 1);
        s.radius = 0.3f;
        layer->samples.push_back(s);
    }
    layer->offsets = {0, 2, 4, 9};  // the third strand runs past the samples
    layer->ids = {1, 2, 3};
    set->addFeatherLayer(layer);
    set->addFeatherLayer(std::make_shared<FeatherLayer>());
    const std::shared_ptr<const StrandSet> in = set;
    const auto out = carryOntoScalp(in, poses.rest, poses.current);
    ASSERT_NE(out, in);
    EXPECT_EQ(&out->positions(), &in->positions());
    const FeatherLayer& carried = *out->featherLayers()[0];
    EXPECT_NEAR(carried.samples[0].position.z, 1.1f, 1e-6f);
    EXPECT_EQ(carried.samples[0].radius, 0.3f);
    EXPECT_EQ(carried.samples[2].position, layer->samples[2].position);
    EXPECT_EQ(carried.samples[4].position, layer->samples[4].position);
    // The empty layer has nothing to move, so its pointer is expected to survive although the
    // layer beside it was replaced.
    EXPECT_EQ(out->featherLayers()[1], in->featherLayers()[1]);
}

TEST(DerivedGeometry, EmptyLayersHoldNone) {
    StrandSet set;
    EXPECT_TRUE(set.hasNoDerivedGeometry());
    set.addCardLayer(std::make_shared<CardMesh>());
    set.addFeatherLayer(std::make_shared<FeatherLayer>());
    EXPECT_TRUE(set.hasNoDerivedGeometry());
    EXPECT_TRUE(set.hasNoDerivedGeometryOrInstances());
    // One default card is enough to count as geometry, while the empty layers added before it were
    // not.
    set.addCardLayer(layerOf({CardMesh::Card{}}));
    EXPECT_FALSE(set.hasNoDerivedGeometry());
    StrandSet feathers;
    auto layer = std::make_shared<FeatherLayer>();
    layer->samples.resize(1);
    feathers.addFeatherLayer(layer);
    EXPECT_FALSE(feathers.hasNoDerivedGeometry());
    std::vector<std::shared_ptr<const FeatherLayer>> none;
    feathers.setFeatherLayers(std::move(none));
    EXPECT_TRUE(feathers.featherLayers().empty());
    // The null entry is kept, which gives the size of 1 below, and the caller's list is empty only
    // if the setter moved the vector out.
    std::vector<std::shared_ptr<const CardMesh>> list = {nullptr};
    feathers.setCardLayers(std::move(list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(feathers.cardLayers().size(), 1u);
}

}  // namespace
}  // namespace quorvane
