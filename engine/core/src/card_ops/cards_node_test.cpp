/*
 * Exercises the Cards operator from outside: each test makes one by its registered name, sets
 * parameters, evaluates it on generated strands and inspects the returned strand set or the notes
 * collected by the scene. Registration pins the parameter list by position, and other tests
 * compare the operator's cards with a direct buildCardMesh call given the same settings. Each test
 * builds its own scene or operator, so nothing carries over between them. Message texts, defaults
 * and hash values are compared exactly, so changing one in the operator means changing it here.
 */
#include <quorvane/cards/card_mesh.h>
#include <quorvane/cards/card_mesh_build.h>
#include <quorvane/cards/card_settings.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>

#include "card_ops_test_support.h"

namespace quorvane {
namespace {

using namespace card_testing;

// Compared whole against the recorded notes; the adjacent literals join into one string, so the
// space before the closing quote matters.
const char* const kNoGuides =
    "cardsFrom guides: connect the guides input (a Guides node) with some guides; the cards follow the strands until "
    "then";
const char* const kNoClumps =
    "the strands have no 'clumpId' channel (put a Clump before it): the cards group them by root instead";

// Deals the strands out to six clumps in turn, ids 0 to 5: strand 7 gets clump 1, and 120 strands
// give 20 a clump. Having the channel also keeps the kNoClumps message away.
std::shared_ptr<StrandSet> clumped(std::size_t count) {
    auto in = scattered(count, 8);
    std::vector<float>& c = in->addStrandChannel("clumpId", 0.0f);
    for (std::size_t s = 0; s < count; ++s) c[s] = float(s % 6);
    return in;
}

TEST(CardsNode, Registration) {
    const OperatorInfo* info = registry().info("Cards");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "games");
    EXPECT_EQ(info->description, "Hair cards for game engines, with baked maps and LODs.");
    EXPECT_EQ(info->keywords, "game unreal unity cards lod");
    const auto op = make("Cards");
    EXPECT_EQ(op->role(), "look");
    EXPECT_EQ(op->version(), 2);
    ASSERT_EQ(op->inputs().size(), 2u);
    EXPECT_EQ(op->inputs()[1].name, "guides");
    EXPECT_EQ(op->inputs()[1].type, PortType::Guides);
    EXPECT_TRUE(op->inputs()[1].optional);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    // The checks below address parameters by index, so inserting or moving one shifts those
    // indices as well as the name list.
    const std::vector<ParamSpec> specs = op->paramSpecs();
    const std::vector<std::string> names = {"cardsFrom",
                                            "clumpChannel",
                                            "cardsPerClump",
                                            "layers",
                                            "segments",
                                            "widthSegments",
                                            "widthScale",
                                            "widthProfile",
                                            "margin",
                                            "fitTwist",
                                            "twist",
                                            "curvature",
                                            "ruffle",
                                            "minStrands",
                                            "flyawayCards",
                                            "minWidth",
                                            "maxCards",
                                            "variations",
                                            "mirror",
                                            "crossStyle",
                                            "crossCount",
                                            "braids",
                                            "segmentsByLength",
                                            "minSegments",
                                            "volumeNormals",
                                            "featherMode",
                                            "featherSegments",
                                            "featherMinLength",
                                            "featherSpine",
                                            "featherFlatten",
                                            "separation",
                                            "featherSeparation",
                                            "separationIterations",
                                            "atlasSize",
                                            "thinnestStrand"};
    // Stops the test here on a mismatch, because the loop below indexes specs with the length of
    // names.
    ASSERT_EQ(specs.size(), 35u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(specs[i].name, names[i]) << i;
        EXPECT_FALSE(specs[i].mappable()) << names[i];
    }
    // Help texts of a few that carry conditions.
    EXPECT_EQ(specs[3].description,
              "Depth layers per clump (1 to 3): inner and outer shells of cards, each showing its own strands, "
              "alternately turned; cards per clump in all: cardsPerClump x layers");
    EXPECT_EQ(specs[23].description, "With segmentsByLength: the fewest segments a card gets");
    EXPECT_EQ(specs[23].showWhen.param, "segmentsByLength");
    // The two feather conditions overlap on auto: cardsFrom shows for auto, perVane and off,
    // featherSegments for auto and perFeather.
    EXPECT_EQ(specs[0].showWhen.in, (std::vector<std::string>{"auto", "perVane", "off"}));
    EXPECT_EQ(specs[26].showWhen.in, (std::vector<std::string>{"auto", "perFeather"}));
    // The clump channel is declared as a required read, although a run without it only leaves a
    // message and still makes cards.
    EXPECT_EQ(specs[1].channel, ChannelUse::Reads);
    EXPECT_FALSE(specs[1].channelOptional);
    EXPECT_FALSE(specs[0].animatable);
    EXPECT_TRUE(specs[6].animatable);
    // Defaults that differ from a new settings record, and the version-1 values.
    EXPECT_EQ(std::get<int64_t>(specs[17].defaultValue), 16);
    EXPECT_EQ(std::get<double>(specs[29].defaultValue), 1.0);
    // A default changed in version 2 keeps its earlier value in formerDefault: featherFlatten went
    // from 0 to 1, and featherSeparation below from 0.05 to 0.
    EXPECT_EQ(specs[29].since, 2);
    EXPECT_EQ(std::get<double>(specs[29].formerDefault), 0.0);
    EXPECT_EQ(std::get<double>(specs[31].defaultValue), 0.0);
    EXPECT_EQ(specs[31].since, 2);
    EXPECT_EQ(std::get<double>(specs[31].formerDefault), 0.05);
    EXPECT_EQ(std::get<int64_t>(specs[33].defaultValue), 2048);
}

// With card building off the very same strand set must come out, checked by pointer, yet the
// missing clump channel is still reported. The context hash differs between the two states of the
// flag, so their results can be told apart.
TEST(CardsNode, BuildCardsOffHandsTheInputItselfOnWithItsMessages) {
    Scene scene;
    scene.context.buildCards = false;
    const auto op = make("Cards");
    const auto in = scattered(30, 6);
    EXPECT_EQ(outOf(op->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(in)}})), in);
    EXPECT_EQ(scene.notes.texts, std::vector<std::string>{kNoClumps});
    EXPECT_EQ(op->contextHash(scene.context), 0u);
    scene.context.buildCards = true;
    EXPECT_EQ(op->contextHash(scene.context), 828885u);
}

TEST(CardsNode, Messages) {
    const auto in = scattered(30, 6);
    // One row is a setting of cardsFrom and clumpChannel, the value on the guides input, and the
    // exact notes expected in order.
    struct Case {
        const char* from;
        std::string channel;
        NodeValue guides;
        std::vector<std::string> notes;
    };
    // An empty guide set is not treated like an unconnected input: both bring the guides message,
    // but only the unconnected or wrongly typed input also brings the clump message. One two-point
    // guide silences both.
    auto empty = std::make_shared<const GuideSet>();
    auto some = std::make_shared<GuideSet>();
    some->addGuide(1, {Vec3f(0, 0, 0), Vec3f(0, 0, 0.5f)});
    for (const Case& c :
         {Case{"strands", "clumpId", NodeValue{}, {kNoClumps}}, Case{"strands", "", NodeValue{}, {}},
          Case{"guides", "clumpId", NodeValue{}, {kNoGuides, kNoClumps}},
          Case{"guides", "clumpId", NodeValue{std::shared_ptr<const StrandSet>(in)}, {kNoGuides, kNoClumps}},
          Case{"guides", "clumpId", NodeValue{empty}, {kNoGuides}},
          Case{"guides", "clumpId", NodeValue{std::shared_ptr<const GuideSet>(some)}, {}}}) {
        // A fresh scene for each row, since the notes pile up in it.
        Scene scene;
        const auto op = make("Cards");
        op->params().set("cardsFrom", ParamValue{std::string(c.from)});
        op->params().set("clumpChannel", ParamValue{c.channel});
        op->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(in)}, c.guides});
        EXPECT_EQ(scene.notes.texts, c.notes) << c.from << " " << c.channel;
    }
    // No strands means no messages, even though this set has no clumpId channel either. The
    // optional guides input is simply left off the list.
    Scene scene;
    make("Cards")->evaluate(scene.context, {NodeValue{std::make_shared<const StrandSet>()}});
    EXPECT_TRUE(scene.notes.texts.empty());
}

TEST(CardsNode, OneLayerOfTheBuildersCards) {
    Scene scene;
    const auto op = make("Cards");
    op->setLabel("cards1");
    op->params().set("atlasSize", ParamValue{int64_t(1024)});
    op->params().set("thinnestStrand", ParamValue{0.5});
    // Clumped input, so the cards are grouped by clumpId as the default settings expect.
    const auto in = clumped(120);
    const auto out = outOf(op->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(in)}}));
    ASSERT_EQ(out->cardLayers().size(), 1u);
    EXPECT_TRUE(samePositions(*out, *in));
    // Equal data pointers, which equal values alone would not prove.
    EXPECT_EQ(out->positions().data(), in->positions().data());  // the strands are shared, not copied
    const CardMesh& mesh = *out->cardLayers()[0];
    EXPECT_EQ(mesh.nodes, std::vector<std::string>{"cards1"});
    EXPECT_EQ(mesh.atlasSize, 1024);
    EXPECT_EQ(mesh.thinnestStrand, 0.5f);
    EXPECT_EQ(mesh.padding, 0.004f);
    // The node records its cards and their settings but leaves the mesh's own positions and quads
    // empty; each card instead points at the strand set it was made from.
    EXPECT_TRUE(mesh.positions.empty());
    EXPECT_TRUE(mesh.quads.empty());
    ASSERT_FALSE(mesh.cards.empty());
    for (const CardMesh::Card& card : mesh.cards) EXPECT_EQ(card.source, in);

    // The node's settings are the builder's, with the node's own defaults.
    CardSettings settings;
    // Only these two fields need setting to match an untouched node: the builder's record starts
    // with other values for them, while the node defaults to 16 variations and a flatten of 1.
    settings.variations = 16;
    settings.featherFlatten = 1.0f;
    const std::vector<CardMesh::Card> direct = buildCardMesh(*in, flatScalp().get(), settings);
    // Must hold before the loop, which indexes both lists by the same number. Cards are then
    // matched in order by clump and variation.
    ASSERT_EQ(direct.size(), mesh.cards.size());
    for (std::size_t c = 0; c < direct.size(); ++c) {
        EXPECT_EQ(direct[c].clump, mesh.cards[c].clump);
        EXPECT_EQ(direct[c].variationOf, mesh.cards[c].variationOf);
    }

    // Two chained: two layers, the upstream one first.
    const auto second = make("Cards");
    second->setLabel("cards2");
    const auto twice = outOf(second->evaluate(scene.context, {NodeValue{out}}));
    ASSERT_EQ(twice->cardLayers().size(), 2u);
    // Compares pointers: the upstream layer is handed on as the same object, and the second node
    // only appends its own.
    EXPECT_EQ(twice->cardLayers()[0], out->cardLayers()[0]);
    EXPECT_EQ(twice->cardLayers()[1]->nodes, std::vector<std::string>{"cards2"});
}

// Without a featherId channel, perFeather finds nothing to make cards from and off uses the input
// itself.
TEST(CardsNode, FeatherModesChooseTheSource) {
    Scene scene;
    const auto in = clumped(60);
    for (const char* mode : {"perFeather", "off"}) {
        const auto op = make("Cards");
        op->params().set("featherMode", ParamValue{std::string(mode)});
        const auto out = outOf(op->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(in)}}));
        const CardMesh& mesh = *out->cardLayers()[0];
        if (std::string(mode) == "perFeather") {
            // The layer still exists when no card was made; only its card list is empty.
            EXPECT_TRUE(mesh.cards.empty());
        } else {
            ASSERT_FALSE(mesh.cards.empty());
            EXPECT_EQ(mesh.cards[0].source, in);
        }
    }
    // Half of the 60 strands go to feather 0 and the other half keep the channel default of -1. A
    // source of 30 strands shows that off made the cards from a subset, not from the whole input
    // as above.
    auto feathered = clumped(60);
    std::vector<float>& f = feathered->addStrandChannel("featherId", -1.0f);
    for (std::size_t s = 0; s < 30; ++s) f[s] = 0.0f;
    const auto op = make("Cards");
    op->params().set("featherMode", ParamValue{std::string("off")});
    const auto out = outOf(op->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(feathered)}}));
    ASSERT_FALSE(out->cardLayers()[0]->cards.empty());
    EXPECT_EQ(out->cardLayers()[0]->cards[0].source->strandCount(), 30u);
}

TEST(CardsNode, GuidesWithFewerThanTwoPointsAreLeftOut) {
    Scene scene;
    auto guides = std::make_shared<GuideSet>();
    // A single point has no direction or length for a card to follow.
    guides->addGuide(1, {Vec3f(0.1f, 0.1f, 0)});
    guides->addGuide(2, {Vec3f(0.2f, 0.2f, 0), Vec3f(0.2f, 0.2f, 0.4f)});
    const auto op = make("Cards");
    op->params().set("cardsFrom", ParamValue{std::string("guides")});
    const auto in = clumped(60);
    const auto out = outOf(op->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(in)},
                                                        NodeValue{std::shared_ptr<const GuideSet>(guides)}}));
    CardSettings settings;
    settings.variations = 16;
    settings.featherFlatten = 1.0f;
    // The expected count comes from the second guide alone, with the node's own defaults set as in
    // the layer test.
    settings.guides = {guides->guides[1].points};
    EXPECT_EQ(out->cardLayers()[0]->cards.size(), buildCardMesh(*in, flatScalp().get(), settings).size());
}

// The label ends up in the mesh's node names, so a result cached under the old label would carry
// the wrong name. Salting the cache with the label makes a rename count as a change.
TEST(CardsNode, StateHashFollowsTheName) {
    const auto op = make("Cards");
    op->setLabel("hero");
    EXPECT_EQ(op->cacheSalt(), hashCombineString(hash64(0xCA4D), "hero"));
    const uint64_t hero = op->cacheSalt();
    op->setLabel("heroes");
    EXPECT_NE(op->cacheSalt(), hero);
}

}  // namespace
}  // namespace quorvane
