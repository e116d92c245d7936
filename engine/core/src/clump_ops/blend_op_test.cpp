/*
 * Checks the Blend operator through the registry: its declared parameters, its errors, the blended
 * points, widths and channels, and its incremental runs. Most cases blend a plain set with a
 * curled copy of it, so the two share ids and layout and every expected value can be worked out
 * from a and b. The incremental cases build change records by hand and compare with a full run
 * under the same parameters. They also depend on who still holds the previous output, because that
 * decides whether its buffers may be moved.
 */
#include "clump_ops_test_support.h"

#include <quorvane/foundation/hair_color.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/ramp.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

using namespace clump_test;

// b: the same strands as a, curled sideways and thicker.
std::shared_ptr<StrandSet> curledFrom(const StrandSet& a) {
    // Works on a deep copy, so a stays as it was while ids, offsets and channels carry over; Blend
    // insists on equal ids.
    auto b = std::make_shared<StrandSet>(a);
    std::vector<Vec3f>& p = b->mutablePositions();
    for (std::size_t s = 0; s < b->strandCount(); ++s)
        for (std::size_t j = 0; j < b->strandPointCount(s); ++j) {
            Vec3f& q = p[b->strandBegin(s) + j];
            // The phase depends on the strand, so neighbours curl differently. At s = 0, j = 0 x
            // stays and y gains 0.2: roots move too, which lets the tests tell a's root from b's.
            q.x += 0.3f * std::sin(1.7f * static_cast<float>(j) + static_cast<float>(s));
            q.y += 0.2f * std::cos(1.3f * static_cast<float>(j));
        }
    std::vector<float>& w = b->mutableWidths();
    for (float& x : w) x *= 3.0f;
    return b;
}

// The context is empty, so these runs have no scalp and use plain numbers for the mix.
NodeValue blend(Operator& op, const std::shared_ptr<const StrandSet>& a, const std::shared_ptr<const StrandSet>& b) {
    return op.evaluate(EvalContext{}, {NodeValue{a}, NodeValue{b}});
}

// Builds the state of a second run: the last output plus one change list per input. Both lists
// must be ascending, as Blend merges them as sorted sets. previous is taken by value so that a
// caller can move its only reference in.
IncrementalInputs twoRecords(std::shared_ptr<const StrandSet> previous, std::vector<uint32_t> inA,
                             std::vector<uint32_t> inB) {
    IncrementalInputs inc;
    inc.previous = NodeValue{std::move(previous)};
    inc.hasPrevious = true;
    auto ra = std::make_shared<StrandChanges>();
    ra->strands = std::move(inA);
    auto rb = std::make_shared<StrandChanges>();
    rb->strands = std::move(inB);
    // The order is that of the ports: record 0 belongs to a and record 1 to b.
    inc.inputChanges = {ra, rb};
    return inc;
}

TEST(BlendNode, TypeAndParams) {
    std::unique_ptr<Operator> op = make("Blend");
    const OperatorInfo* info = registry().info("Blend");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "utility");
    EXPECT_EQ(info->description, "Mixes two looks of the same strands (dry to wet).");
    EXPECT_EQ(info->keywords, "mix looks wet dry");
    EXPECT_EQ(op->role(), "utility");
    EXPECT_EQ(op->version(), 2);
    EXPECT_TRUE(op->inputRequired(0));
    EXPECT_FALSE(op->inputRequired(1));
    const std::vector<ParamSpec> specs = op->paramSpecs();
    // ASSERT and not EXPECT, because the lines below index specs up to 4.
    ASSERT_EQ(specs.size(), 5u);
    const char* texts[5][2] = {
        {"mix", "0: a, 1: b (mappable, per point)"},
        {"profile", "Mix along the length, root to tip"},
        {"keepLength",
         "Blend each segment's way and length from the root, so a strand midway between a curly look and a straight "
         "one keeps its length (off: its points blended, which pulls such a strand in)"},
        {"include",
         "What moves toward b: the shape (points, widths) and the look (HairColor's color, melanin, redness, "
         "roughness), or the shape alone; IDs and other channels always stay a's"},
        {"mixChannel", "Per-strand channel receiving the mix, e.g. for the shader (empty: none)"},
    };
    // Compares by position, so reordering the parameters fails here even when no text changes.
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(specs[k].name, texts[k][0]);
        EXPECT_EQ(specs[k].description, texts[k][1]);
    }
    EXPECT_EQ(specs[0].unit, "fraction");
    EXPECT_TRUE(specs[0].mappable());
    EXPECT_EQ(specs[2].since, 2);
    // The two defaults differ on purpose: false is the one from before version 2, true the present
    // one.
    EXPECT_EQ(std::get<bool>(specs[2].formerDefault), false);
    EXPECT_TRUE(std::get<bool>(specs[2].defaultValue));
    EXPECT_EQ(specs[3].choices, (std::vector<std::string>{"shapeAndLook", "shape"}));
    EXPECT_EQ(specs[4].channel, ChannelUse::Writes);
    // A constant ramp gives 1 at any position; 0.7 is merely a point away from both ends.
    EXPECT_EQ(std::get<Ramp>(specs[1].defaultValue).evaluate(0.7f), 1.0f);
}

TEST(BlendNode, Errors) {
    std::unique_ptr<Operator> op = make("Blend");
    const std::shared_ptr<const StrandSet> a = rising(4, 5);
    // The two missing inputs give different messages, so each is tested with the other one
    // connected.
    EXPECT_EQ(errorOf([&] {
                  op->evaluate(EvalContext{}, {NodeValue{a}, NodeValue{}});
              }),
              "Blend: input 1 is not connected");
    EXPECT_EQ(errorOf([&] {
                  op->evaluate(EvalContext{}, {NodeValue{}, NodeValue{a}});
              }),
              "Blend: strands input not connected");
    const char* same =
        "Blend: a and b must be the same strands (branch both from one node, e.g. Interpolate; no Scatter, Length cut "
        "or Merge in between)";
    // The first call differs in strand count, 4 against 3. The second has equal counts and differs
    // only through the extra argument, which leaves the ids as the cause.
    EXPECT_EQ(errorOf([&] { blend(*op, a, rising(3, 5)); }), same);
    EXPECT_EQ(errorOf([&] { blend(*op, a, rising(4, 5, 101)); }), same);
    // The strands test comes first in an incremental run too.
    IncrementalInputs inc = twoRecords(a, {}, {});
    NodeValue out;
    StrandChanges changes;
    EXPECT_EQ(errorOf([&] {
                  op->evaluateIncremental(EvalContext{}, {NodeValue{a}, NodeValue{rising(3, 5)}}, &inc, out, changes);
              }),
              same);
}

TEST(BlendNode, ShapeAtTheEnds) {
    auto aSet = rising(6, 7);
    // Gives a one width per point, so that curledFrom yields 0.03 against 0.01 and the width blend
    // has something to move.
    aSet->mutableWidths().assign(aSet->pointCount(), 0.01f);
    const std::shared_ptr<const StrandSet> a = aSet;
    const std::shared_ptr<const StrandSet> b = curledFrom(*a);
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        std::unique_ptr<Operator> op = make("Blend");
        op->params().set("keepLength", ParamValue{keep});
        op->params().set("mix", ParamValue{0.0});
        const std::shared_ptr<const StrandSet> zero = outOf(blend(*op, a, b));
        EXPECT_TRUE(samePositions(*zero, *a));
        // Exact equality holds at mix 0, since the added difference is multiplied by zero.
        EXPECT_EQ(zero->widths(), a->widths());
        op->params().set("mix", ParamValue{1.0});
        const std::shared_ptr<const StrandSet> one = outOf(blend(*op, a, b));
        for (std::size_t p = 0; p < a->pointCount(); ++p) {
            // Written out in this form because a + (b - a) can differ from b in the last bit, and
            // the comparison below is exact.
            const Vec3f lerp = a->positions()[p] + (b->positions()[p] - a->positions()[p]) * 1.0f;
            // The offsets hold the index where each strand begins, so a point found among them is
            // a root.
            const bool root = std::find(a->offsets().begin(), a->offsets().end(), p) != a->offsets().end();
            // keepLength: after the root, b exactly; the root (and every point
            // without it) a + (b - a).
            if (keep && !root)
                EXPECT_EQ(one->positions()[p], b->positions()[p]) << p;
            else
                EXPECT_EQ(one->positions()[p], lerp) << p;
            // The width is reached by the same kind of sum, so it is compared within float
            // rounding, not bit for bit.
            EXPECT_FLOAT_EQ(one->widths()[p], b->widths()[p]);
        }
        // The channel has its default name and holds the strand's mix alone, one entry for each of
        // the six strands.
        EXPECT_EQ(*one->strandChannel("blend"), std::vector<float>(6, 1.0f));
    }
}

TEST(BlendNode, ProfileKeepsRootsAndMovesTips) {
    const std::shared_ptr<const StrandSet> a = rising(3, 6);
    const std::shared_ptr<const StrandSet> b = curledFrom(*a);
    std::unique_ptr<Operator> op = make("Blend");
    // Six points get the weights 0, 0.2, 0.4, 0.6, 0.8 and 1, so the root must equal a's and the
    // tip b's exactly, here with keepLength at its default of true.
    op->params().set("profile", ParamValue{Ramp::linear(0.0f, 1.0f)});
    const std::shared_ptr<const StrandSet> out = outOf(blend(*op, a, b));
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(out->strandPoints(s)[0], a->strandPoints(s)[0]);
        EXPECT_EQ(out->strandPoints(s)[5], b->strandPoints(s)[5]);
    }
}

TEST(BlendNode, MixChannelAndWidths) {
    auto aSet = rising(3, 4);
    // The channel already exists in a with 9, so the test shows that Blend overwrites it when it
    // is named and leaves it alone when it is not.
    aSet->addStrandChannel("wet", 9.0f);
    const std::shared_ptr<const StrandSet> a = aSet;
    auto bSet = curledFrom(*a);
    bSet->mutableWidths().clear();  // only a has per-point widths
    const std::shared_ptr<const StrandSet> b = bSet;
    std::unique_ptr<Operator> op = make("Blend");
    // Above the range on purpose: the mix is clamped to 1, and the clamped number is what the
    // channel receives.
    op->params().set("mix", ParamValue{1.5});
    op->params().set("mixChannel", ParamValue{std::string("wet")});
    std::shared_ptr<const StrandSet> out = outOf(blend(*op, a, b));
    EXPECT_EQ(*out->strandChannel("wet"), std::vector<float>(3, 1.0f));
    EXPECT_EQ(out->widths(), a->widths());
    // An empty name switches the channel off, so "blend" must not appear and "wet" must come
    // through with a's 9.
    op->params().set("mixChannel", ParamValue{std::string("")});
    out = outOf(blend(*op, a, b));
    EXPECT_EQ(out->strandChannel("blend"), nullptr);
    EXPECT_EQ(*out->strandChannel("wet"), std::vector<float>(3, 9.0f));
    // Zero strands: a copy of a with none.
    std::shared_ptr<const StrandSet> empty = rising(0, 3);
    out = outOf(blend(*op, empty, empty));
    EXPECT_EQ(out->strandCount(), 0u);
}

TEST(BlendNode, LookChannels) {
    auto aSet = rising(2, 3);
    // The sides carry different look channels: a has melanin and roughness, b only a colour. Blend
    // therefore has to fill in what each side lacks.
    aSet->addStrandChannel("melanin", 0.8f);
    aSet->addStrandChannel("roughness", 0.1f);
    const std::shared_ptr<const StrandSet> a = aSet;
    auto bSet = curledFrom(*a);
    bSet->removeStrandChannel("melanin");
    bSet->removeStrandChannel("roughness");
    bSet->addStrandChannel("colorR", 1.0f);
    bSet->addStrandChannel("colorG", 0.5f);
    bSet->addStrandChannel("colorB", 0.0f);
    const std::shared_ptr<const StrandSet> b = bSet;
    std::unique_ptr<Operator> op = make("Blend");
    op->params().set("mix", ParamValue{0.25});
    const std::shared_ptr<const StrandSet> out = outOf(blend(*op, a, b));
    // a has no colour channels, so its starting colour has to come from its melanin of 0.8. Each
    // component then moves a quarter of the way to b's.
    const Vec3f from = melaninColor(0.8f, 0.2f, Vec3f(1.0f, 1.0f, 1.0f));
    ASSERT_NE(out->strandChannel("colorR"), nullptr);
    EXPECT_FLOAT_EQ((*out->strandChannel("colorR"))[1], from.x + (1.0f - from.x) * 0.25f);
    EXPECT_FLOAT_EQ((*out->strandChannel("colorG"))[1], from.y + (0.5f - from.y) * 0.25f);
    EXPECT_FLOAT_EQ((*out->strandChannel("colorB"))[1], from.z + (0.0f - from.z) * 0.25f);
    // melanin goes toward 0.35 (b lacks it); roughness, outside the table,
    // stands for a's default on b's side and so stays.
    EXPECT_FLOAT_EQ((*out->strandChannel("melanin"))[0], 0.8f + (0.35f - 0.8f) * 0.25f);
    EXPECT_EQ((*out->strandChannel("roughness"))[0], 0.1f);

    // With the shape alone, b's colour must not appear and melanin stays at a's 0.8.
    op->params().set("include", ParamValue{std::string("shape")});
    const std::shared_ptr<const StrandSet> shapeOnly = outOf(blend(*op, a, b));
    EXPECT_EQ(shapeOnly->strandChannel("colorR"), nullptr);
    EXPECT_EQ(*shapeOnly->strandChannel("melanin"), std::vector<float>(2, 0.8f));
    // Neither side with colour: no colour channel, even per point.
    std::unique_ptr<Operator> plain = make("Blend");
    // The rising profile makes the weights differ along the strand, which is the case where look
    // values are planned per point; hence the check on a point channel.
    plain->params().set("profile", ParamValue{Ramp::linear(0.0f, 1.0f)});
    const std::shared_ptr<const StrandSet> bare = rising(2, 3);
    EXPECT_EQ(outOf(blend(*plain, bare, curledFrom(*bare)))->pointChannel("colorR"), nullptr);
}

TEST(BlendNode, ResamplesDifferingCountsInFull) {
    // Same ids but 4 points against 7, so the full run brings both to the larger count.
    const std::shared_ptr<const StrandSet> a = rising(3, 4);
    const std::shared_ptr<const StrandSet> b = rising(3, 7);
    std::unique_ptr<Operator> op = make("Blend");
    const std::shared_ptr<const StrandSet> out = outOf(blend(*op, a, b));
    for (std::size_t s = 0; s < 3; ++s) EXPECT_EQ(out->strandPointCount(s), 7u);
    // The record itself is usable, with a fitting strand index; the differing point counts alone
    // make the run decline.
    IncrementalInputs inc = twoRecords(out, {1}, {});
    NodeValue value;
    StrandChanges changes;
    EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{a}, NodeValue{b}}, &inc, value, changes));
}

TEST(BlendNode, IncrementalMatchesAFullRunAndSparesOtherHolders) {
    auto aSet = rising(12, 6);
    // Set before b is copied from a, so both sides have melanin and the incremental run has a look
    // channel to carry over.
    aSet->addStrandChannel("melanin", 0.6f);
    const std::shared_ptr<const StrandSet> a = aSet;
    const std::shared_ptr<const StrandSet> b = curledFrom(*a);
    std::unique_ptr<Operator> op = make("Blend");
    op->params().set("mix", ParamValue{0.4});
    std::shared_ptr<const StrandSet> first = outOf(blend(*op, a, b));

    auto edited = std::make_shared<StrandSet>(*b);
    // Changes one point in strands 2 and 9 only. The other ten must then come from the previous
    // output.
    for (uint32_t s : {2u, 9u}) edited->mutablePositions()[edited->strandBegin(s) + 3].z += 0.5f;
    const std::shared_ptr<const StrandSet> b2 = edited;
    // Keeps the default mix of 1, unlike expected, which uses 0.4. The two are compared at the end
    // to show that the mix does change the points.
    const std::shared_ptr<const StrandSet> full = outOf(blend(*make("Blend"), a, b2));
    auto fullMix = make("Blend");
    fullMix->params().set("mix", ParamValue{0.4});
    const std::shared_ptr<const StrandSet> expected = outOf(blend(*fullMix, a, b2));

    // A copy of the points by value, to notice if the run writes into or empties the set that
    // first still holds.
    const std::vector<Vec3f> held = first->positions();
    // Strand 9 is in both lists, so the merged record must name it once and read {2, 9}.
    IncrementalInputs inc = twoRecords(first, {9}, {2, 9});
    NodeValue out;
    StrandChanges changes;
    // first is still held by the test here, so the run has to copy the buffers and not move them.
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{a}, NodeValue{b2}}, &inc, out, changes));
    EXPECT_TRUE(samePositions(*outOf(out), *expected));
    EXPECT_EQ(outOf(out)->widths(), expected->widths());
    EXPECT_EQ(*outOf(out)->strandChannel("melanin"), *expected->strandChannel("melanin"));
    EXPECT_EQ(changes.strands, (std::vector<uint32_t>{2, 9}));
    EXPECT_FALSE(changes.all);
    EXPECT_EQ(first->positions(), held);  // the test's own holder keeps its points
    EXPECT_FALSE(samePositions(*full, *expected));

    // Taken over by the run alone: the buffers move, the result is the same.
    std::shared_ptr<const StrandSet> second = outOf(out);
    // out still refers to the same set as second. Clearing it and moving second into the record
    // leaves the record as the only holder in this test.
    out = NodeValue{};
    inc = twoRecords(std::move(second), {9}, {2, 9});
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{a}, NodeValue{b2}}, &inc, out, changes));
    // Strands 2 and 9 were already blended in the buffers taken over, so a match shows that they
    // are computed afresh from a and b2 and not blended twice.
    EXPECT_TRUE(samePositions(*outOf(out), *expected));

    // Held on purpose: with two empty lists the run must return this very set, so the pointers are
    // compared and not the contents.
    const std::shared_ptr<const StrandSet> third = outOf(out);
    inc = twoRecords(third, {}, {});
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{a}, NodeValue{b2}}, &inc, out, changes));
    EXPECT_EQ(outOf(out), third);
    EXPECT_TRUE(changes.nothingChanged());

    // A previous output lacking the mix channel declines.
    inc = twoRecords(a, {1}, {});
    // a serves as the previous output here: its strands fit, but it has no "blend" channel to take
    // the unlisted strands' mix from.
    EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{a}, NodeValue{b2}}, &inc, out, changes));
}

}  // namespace
}  // namespace quorvane
