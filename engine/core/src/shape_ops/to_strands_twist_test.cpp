/*
 * Runs the ToStrands and Twist operators end to end: a test creates an operator from a private
 * registry, sets params, passes NodeValues to evaluate and inspects the StrandSet that comes back.
 * Small builders supply guides, straight strands and an axis whose coordinates are simple enough
 * to work the results out by hand. An operator keeps its params between evaluations, so blocks
 * inside one test depend on the settings made above them. Positions are compared with a tolerance
 * where a rotation or resampling is computed, and exactly where the input must come through
 * untouched.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Built once on first use and const afterwards, so the tests share it without affecting one
// another. It holds just the two operators under test; creating another type here needs its
// register call added.
const OperatorRegistry& registry() {
    static const OperatorRegistry r = [] {
        OperatorRegistry out;
        registerToStrandsOperator(out);
        registerTwistOperator(out);
        return out;
    }();
    return r;
}

// The returned pointer shares ownership, so the strands outlive the temporary NodeValue that
// evaluate returned.
std::shared_ptr<const StrandSet> outOf(const NodeValue& value) { return strandsFromValue(&value); }

Guide guideOf(uint64_t id, std::vector<Vec3f> points) {
    Guide g;
    g.id = id;
    g.points = std::move(points);
    return g;
}

std::shared_ptr<const GuideSet> guideSet(std::vector<Guide> guides) {
    auto set = std::make_shared<GuideSet>();
    set->guides = std::move(guides);
    return set;
}

// Descriptions, keywords and limits are compared as exact text and numbers, so rewording a param
// means changing this test too.
TEST(ToStrandsNode, RegistrationAndParams) {
    const OperatorInfo* info = registry().info("ToStrands");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "convert");
    EXPECT_EQ(info->description, "Guides become strands: render them, or merge them in.");
    EXPECT_EQ(info->keywords, "guides to strands");
    std::unique_ptr<Operator> op = registry().create("ToStrands");
    ASSERT_EQ(op->inputs().size(), 1u);
    EXPECT_EQ(op->inputs()[0].name, "guides");
    EXPECT_EQ(op->inputs()[0].type, PortType::Guides);
    EXPECT_EQ(op->output().type, PortType::Strands);
    EXPECT_EQ(op->role(), "grow");
    const std::vector<ParamSpec> specs = op->paramSpecs();
    ASSERT_EQ(specs.size(), 3u);
    EXPECT_EQ(specs[0].name, "segments");
    EXPECT_EQ(specs[0].description, "Segments per strand (0: each guide's own points)");
    EXPECT_EQ(specs[0].max, 256.0);
    EXPECT_EQ(specs[0].softMax, 32.0);
    EXPECT_FALSE(specs[0].animatable);
    EXPECT_EQ(specs[1].name, "width");
    EXPECT_EQ(specs[1].description, "Strand width until a Width node sets it");
    EXPECT_EQ(specs[1].unit, "width");
    EXPECT_EQ(std::get<double>(specs[1].defaultValue), 0.005);
    EXPECT_EQ(specs[2].name, "channels");
    EXPECT_EQ(specs[2].description, "Carry the guides' painted maps over as strand channels");
    // The guides input counts as required while "channels" is on and stops being so once it is
    // off. Index 1 is past the single input and must answer false rather than fail.
    EXPECT_TRUE(op->inputRequired(0));
    EXPECT_FALSE(op->inputRequired(1));
    op->params().set("channels", ParamValue{false});
    EXPECT_FALSE(op->inputRequired(0));
    // A missing input and a present but empty value must give the same message. This runs with
    // "channels" off, so evaluate still refuses to work without guides although inputRequired(0)
    // is now false.
    for (const std::vector<NodeValue>& inputs : {std::vector<NodeValue>{}, std::vector<NodeValue>{NodeValue{}}}) {
        try {
            op->evaluate(EvalContext{}, inputs);
            ADD_FAILURE();
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "ToStrands: guides input not connected");
        }
    }
}

TEST(ToStrandsNode, IdsPointsAndWidths) {
    std::unique_ptr<Operator> op = registry().create("ToStrands");
    const auto guides = guideSet({guideOf(0, {{0, 0, 0}, {0, 0, 0.2f}, {0, 0, 1}}), guideOf(1, {{1, 0, 0}, {1, 0, 2}}),
                                  guideOf(12345, {{2, 0, 0}, {2, 0, 1}}), guideOf(7, {{3, 0, 0}})});
    const auto out = outOf(op->evaluate(EvalContext{}, {NodeValue{guides}}));
    ASSERT_EQ(out->strandCount(), 3u);  // the one-point guide makes no strand
    // Strand ids are derived from the guide ids 0, 1 and 12345, not copied from them. The literals
    // pin that mapping: a different derivation fails here even if it is consistent with itself.
    EXPECT_EQ(out->ids(), (std::vector<uint64_t>{0x9c5dfd953f923d92ull, 0x658816be0fbcae29ull, 0x23a436bcc28d3d59ull}));
    EXPECT_EQ(out->strandPointCount(0), 3u);
    // With "segments" left at its default the guide's own points are kept, uneven spacing
    // included.
    EXPECT_EQ(out->strandPoints(0)[1], Vec3f(0, 0, 0.2f));
    // Seven widths: 3 + 2 + 2 points from the three guides that make strands.
    EXPECT_EQ(out->widths(), std::vector<float>(7, 0.005f));
    EXPECT_TRUE(out->strandChannelNames().empty());

    // Four segments mean five points a strand, so 3 * 5 = 15 widths below. A width of 0 is a legal
    // value and must not be replaced by the default.
    op->params().set("segments", ParamValue{int64_t(4)});
    op->params().set("width", ParamValue{0.0});
    const auto resampled = outOf(op->evaluate(EvalContext{}, {NodeValue{guides}}));
    for (std::size_t s = 0; s < 3; ++s) ASSERT_EQ(resampled->strandPointCount(s), 5u);
    // Samples are spaced evenly by arc length: z is 0, 0.25, 0.5, 0.75, 1, and the guide's own
    // middle point at 0.2 is not among them.
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(resampled->strandPoints(0)[k].z, 0.25f * float(k), 1e-6f);
    // The last sample must be the guide's end point exactly, without rounding drift, hence no
    // tolerance.
    EXPECT_EQ(resampled->strandPoints(1)[4], Vec3f(1, 0, 2));
    EXPECT_EQ(resampled->widths(), std::vector<float>(15, 0.0f));
}

TEST(ToStrandsNode, Channels) {
    std::unique_ptr<Operator> op = registry().create("ToStrands");
    Guide a = guideOf(1, {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}});
    a.attributes["density"] = 0.5f;
    a.pointAttributes["wet"] = {0.1f, 0.2f};  // shorter: the last repeats
    Guide b = guideOf(2, {{1, 0, 0}, {1, 0, 1}});
    b.attributes["wet"] = 0.7f;
    const auto guides = guideSet({a, b});
    const auto out = outOf(op->evaluate(EvalContext{}, {NodeValue{guides}}));
    // Guide b has no "density", so its strand gets 0.
    EXPECT_EQ(*out->strandChannel("density"), (std::vector<float>{0.5f, 0.0f}));
    // The strand channel takes whole-guide attributes: guide a has "wet" per point but not per
    // guide and so reads 0 here.
    EXPECT_EQ(*out->strandChannel("wet"), (std::vector<float>{0.0f, 0.7f}));
    // One flat list over both strands: a's two values stretched to three points, then b's single
    // 0.7 spread over its two points.
    EXPECT_EQ(*out->pointChannel("wet"), (std::vector<float>{0.1f, 0.2f, 0.2f, 0.7f, 0.7f}));
    op->params().set("channels", ParamValue{false});
    const auto bare = outOf(op->evaluate(EvalContext{}, {NodeValue{guides}}));
    EXPECT_TRUE(bare->strandChannelNames().empty());
    EXPECT_TRUE(bare->pointChannelNames().empty());
    // Resampled point values follow the arc shares.
    op->params().set("channels", ParamValue{true});
    op->params().set("segments", ParamValue{int64_t(4)});
    // The set built earlier holds its own copy of the guide, so this edit reaches just the new set
    // made below.
    a.pointAttributes["wet"] = {0.0f, 1.0f, 2.0f};
    const auto spread = outOf(op->evaluate(EvalContext{}, {NodeValue{guideSet({a})}}));
    // The guide's values equal its z positions 0, 1, 2. Four segments sample z at 0, 0.5, 1, 1.5
    // and 2, so interpolation must return those same numbers, all exact in binary.
    EXPECT_EQ(*spread->pointChannel("wet"), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f, 2.0f}));
}

// Twist

// Straight strands standing along z at (x, 0), 5 points over length 1.
std::shared_ptr<const StrandSet> standing(const std::vector<float>& xs) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < xs.size(); ++i) {
        std::vector<Vec3f> line;
        for (int k = 0; k < 5; ++k) line.push_back(Vec3f(xs[i], 0.0f, 0.25f * float(k)));
        // Ids start at 1, so strand index i has id i + 1.
        set->addStrand(1 + i, line);
    }
    return set;
}

// The axis has length 1, so "turns", which is per unit of axis length, equals the total turns at
// the tip of a standing strand.
NodeValue axis() { return NodeValue{guideSet({guideOf(9, {{0, 0, 0}, {0, 0, 1}})})}; }

TEST(TwistNode, RegistrationAndParams) {
    const OperatorInfo* info = registry().info("Twist");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "look");
    EXPECT_EQ(info->description, "Twists strands around a lock or clump: ropes, twisted locks.");
    EXPECT_EQ(info->keywords, "rope twisted locks");
    std::unique_ptr<Operator> op = registry().create("Twist");
    ASSERT_EQ(op->inputs().size(), 2u);
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->inputs()[1].name, "axes");
    EXPECT_EQ(op->inputs()[1].type, PortType::Guides);
    EXPECT_TRUE(op->inputs()[1].optional);
    EXPECT_EQ(op->output().type, PortType::Curves);
    EXPECT_EQ(op->role(), "shape");
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    const std::vector<ParamSpec> specs = op->paramSpecs();
    ASSERT_EQ(specs.size(), 3u);
    EXPECT_EQ(specs[0].description,
              "Turns around the axis per unit of its length; negative turns the other way (mappable)");
    EXPECT_TRUE(specs[0].mappable());
    EXPECT_EQ(specs[0].unit, "perLength");
    EXPECT_EQ(specs[1].description, "How much of the twist along the length, root to tip");
    EXPECT_EQ(specs[2].description,
              "With nothing on the axes input: strands sharing this channel (a Clump's clumpChannel) twist around "
              "their core strands' mean (those every preview holds). Unused while axes are connected");
    EXPECT_TRUE(specs[2].advanced);
    EXPECT_EQ(specs[2].channel, ChannelUse::Reads);
    EXPECT_FALSE(specs[2].channelOptional);
    // Without axes the operator falls back to clumps; strands lacking the default channel must
    // raise a GraphError that names it.
    try {
        op->evaluate(EvalContext{}, {NodeValue{standing({0.1f})}});
        ADD_FAILURE();
    } catch (const GraphError& e) {
        EXPECT_STREQ(
            e.what(),
            "Twist: connect axes (guides), or put a Clump before it (no 'clumpId' channel to find the clumps)");
    }
    try {
        op->evaluate(EvalContext{}, {});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Twist: strands input not connected");
    }
}

TEST(TwistNode, HelixAroundAGuide) {
    std::unique_ptr<Operator> op = registry().create("Twist");
    const auto in = standing({0.1f});
    struct Case {
        double turns;
        Vec3f tip;
    };
    // A quarter turn is 90 degrees counterclockwise seen from +z: the tip (0.1, 0, 1) goes to (0,
    // 0.1, 1). A negative quarter ends at y = -0.1, and a half turn at x = -0.1.
    for (const Case& c : {Case{0.25, {0.0f, 0.1f, 1.0f}}, Case{-0.25, {0.0f, -0.1f, 1.0f}}, Case{0.5, {-0.1f, 0, 1}}}) {
        op->params().set("turns", ParamValue{c.turns});
        const auto out = outOf(op->evaluate(EvalContext{}, {NodeValue{in}, axis()}));
        const Vec3f tip = out->strandPoints(0)[4];
        EXPECT_NEAR(tip.x, c.tip.x, 1e-5f) << c.turns;
        EXPECT_NEAR(tip.y, c.tip.y, 1e-5f) << c.turns;
        EXPECT_NEAR(tip.z, c.tip.z, 1e-5f) << c.turns;
        // The twist is zero at the root, so that point must match bit for bit in value, not merely
        // nearly.
        EXPECT_EQ(out->strandPoints(0)[0], in->strandPoints(0)[0]);
    }
    // turns 0 and a profile of 0 keep the strands.
    op->params().set("turns", ParamValue{0.0});
    EXPECT_EQ(outOf(op->evaluate(EvalContext{}, {NodeValue{in}, axis()}))->positions(), in->positions());
    op->params().set("turns", ParamValue{1.0});
    op->params().set("profile", ParamValue{Ramp::constant(0.0f)});
    EXPECT_EQ(outOf(op->evaluate(EvalContext{}, {NodeValue{in}, axis()}))->positions(), in->positions());
    // Axes of fewer than two points: the input itself.
    const NodeValue points{guideSet({guideOf(9, {{0, 0, 0}})})};
    // Compares addresses: the very same set has to be handed on, not an equal copy.
    EXPECT_EQ(outOf(op->evaluate(EvalContext{}, {NodeValue{in}, points})).get(), in.get());
}

TEST(TwistNode, ClumpKeysThatAreNoNumberGetNoClump) {
    std::unique_ptr<Operator> op = registry().create("Twist");
    op->params().set("turns", ParamValue{0.25});
    // standing() returns a const set, so a copy is made to add the channel to.
    auto set = std::make_shared<StrandSet>(*standing({0.1f, -0.1f, 0.3f, 0.5f, 0.7f}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The assigned list needs one value per strand. Keys 1.0 and 1.2 fall into the same clump 1;
    // NaN, 1e30 and minus infinity must not become keys at all.
    set->addStrandChannel("clumpId", -1.0f) = {1.0f, 1.2f, nan, 1e30f, -std::numeric_limits<float>::infinity()};
    const std::shared_ptr<const StrandSet> in = set;
    const auto out = outOf(op->evaluate(EvalContext{}, {NodeValue{in}}));
    // Clump 1 (strands 0 and 1) twists about its mean, the z axis.
    EXPECT_NEAR(out->strandPoints(0)[4].y, 0.1f, 1e-5f);
    EXPECT_NEAR(out->strandPoints(1)[4].y, -0.1f, 1e-5f);
    for (std::size_t s = 2; s < 5; ++s)
        for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(out->strandPoints(s)[k], in->strandPoints(s)[k]) << s;
}

// A partial update must equal a full evaluation of the edited strands, and must be declined
// whenever the change records cannot prove that one strand is all that changed.
TEST(TwistNode, IncrementalTwistsOnlyTheEditedStrand) {
    std::unique_ptr<Operator> op = registry().create("Twist");
    op->params().set("turns", ParamValue{0.4});
    const auto before = standing({0.1f, 0.2f, 0.3f});
    const auto previous = outOf(op->evaluate(EvalContext{}, {NodeValue{before}, axis()}));
    auto edited = std::make_shared<StrandSet>(*before);
    edited->mutableStrandPoints(1)[3].x += 0.05f;
    const std::shared_ptr<const StrandSet> after = edited;
    const NodeValue axes = axis();
    // The reference result, computed from scratch after strand 1 was edited.
    const auto full = outOf(op->evaluate(EvalContext{}, {NodeValue{after}, axes}));

    auto record = [](bool all, std::vector<uint32_t> strands) {
        auto r = std::make_shared<StrandChanges>();
        r->all = all;
        r->strands = std::move(strands);
        return r;
    };
    struct Case {
        const char* name;
        std::shared_ptr<const StrandChanges> strands;
        std::shared_ptr<const StrandChanges> axes;
        bool withAxes;
        bool expected;
    };
    // The last column is evaluateIncremental's return value: true when it did the partial update,
    // false when it declined. A null record means the changes are unknown, which is different from
    // an empty list, meaning nothing changed.
    const Case cases[] = {
        {"one strand", record(false, {1}), record(false, {}), true, true},
        {"no strand record", nullptr, record(false, {}), true, false},
        {"all strands", record(true, {}), record(false, {}), true, false},
        {"axes moved", record(false, {1}), record(false, {0}), true, false},
        {"no axes record", record(false, {1}), nullptr, true, false},
        {"clump mode", record(false, {1}), record(false, {}), false, false},
    };
    for (const Case& c : cases) {
        IncrementalInputs incremental;
        incremental.previous = NodeValue{previous};
        incremental.hasPrevious = true;
        // Same order as the inputs: strands first, then axes.
        incremental.inputChanges = {c.strands, c.axes};
        NodeValue out;
        StrandChanges changes;
        auto clumped = std::make_shared<StrandSet>(*after);
        // Puts all strands in one clump. The axis then comes from strands of the clump, so an edit
        // to one can move the others.
        clumped->addStrandChannel("clumpId", 0.0f);
        const std::vector<NodeValue> inputs =
            c.withAxes ? std::vector<NodeValue>{NodeValue{after}, axes}
                       : std::vector<NodeValue>{NodeValue{std::shared_ptr<const StrandSet>(clumped)}};
        ASSERT_EQ(op->evaluateIncremental(EvalContext{}, inputs, &incremental, out, changes), c.expected) << c.name;
        // For a declined case neither the output nor the reported changes are checked.
        if (!c.expected) continue;
        EXPECT_EQ(changes.strands, std::vector<uint32_t>{1});
        EXPECT_EQ(
            std::memcmp(outOf(out)->positions().data(), full->positions().data(), full->pointCount() * sizeof(Vec3f)),
            0);
    }
}

}  // namespace
}  // namespace quorvane
