/*
 * Runs sculptGuides on a two-node graph, a source of upright guides linked into a Sculpt node, and
 * compares the result with applySculptEdits called directly or with the input set by pointer. The
 * rig keeps the guides, the edits and the graph together, and a test must evaluate the Sculpt node
 * before a run can succeed. The refusals are checked by their text and by what they leave in the
 * output.
 */
#include "quorvane/look/look_sculpt_guides.h"

#include <gtest/gtest.h>

#include "look_planner_test_graph.h"
#include "quorvane/guides/guide.h"
#include "quorvane/session/sculpt.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// Guide g has id 7 + g and six points at x = g, rising in z from 0 to 1 in steps of 0.2.
std::shared_ptr<const GuideSet> upright(int count) {
    auto set = std::make_shared<GuideSet>();
    for (int g = 0; g < count; ++g) {
        Guide guide;
        guide.id = 7 + g;
        for (int j = 0; j < 6; ++j) guide.points.push_back(Vec3f(float(g), 0.0f, 0.2f * j));
        set->guides.push_back(guide);
    }
    return set;
}

struct SculptRig {
    TestDoc t;
    std::shared_ptr<const GuideSet> guides = upright(3);
    SculptEdits edits;
    uint32_t source = 0;
    uint32_t sculpt = 0;

    SculptRig() {
        // The hook captures the shared pointer, so evaluation returns this very set and the tests
        // can compare pointers.
        auto fixed = guides;
        source = t.named("guides", std::make_unique<coretest::HookOp>(
                                       "X", std::vector<PortSpec>{},
                                       std::vector<PortSpec>{coretest::port("out", PortType::Guides)},
                                       std::vector<ParamSpec>{},
                                       [fixed](const EvalContext&, const std::vector<NodeValue>&, Operator&) {
                                           return NodeValue{fixed};
                                       }));
        sculpt = t.real("sculpt", "Sculpt");
        t.link(source, sculpt);
        // The edits are keyed by guide id and not by position: id 8 is the second guide, hence
        // guides[1] in the checks.
        edits.guides[8] = {SculptKey{0.0f, 0.6f, 0.0f, 1.0f}, SculptKey{1.0f, 0.6f, 0.2f, 1.2f}};
    }
    bool run(double strength, const SculptEdits* e, std::shared_ptr<const GuideSet>& out, std::string& why) {
        return sculptGuides(t.doc, sculpt, e, strength, out, why);
    }
};

TEST(SculptGuides, TheEditsAtTheDraggedStrength) {
    SculptRig r;
    r.t.evaluate(r.sculpt);
    std::shared_ptr<const GuideSet> out;
    std::string why;

    ASSERT_TRUE(r.run(0.5, &r.edits, out, why)) << why;
    const auto expected = applySculptEdits(r.guides, r.edits, 0.5f, nullptr);
    ASSERT_NE(out, r.guides);
    EXPECT_EQ(out->guides[1].points, expected->guides[1].points);
    EXPECT_NE(out->guides[1].points, r.guides->guides[1].points);

    // Strength 0, below the minimum, or no edits: the input guides themselves.
    for (double s : {0.0, -2.0}) {
        ASSERT_TRUE(r.run(s, &r.edits, out, why)) << s;
        EXPECT_EQ(out, r.guides) << s;
    }
    // A null pointer and an empty edit set must behave alike.
    SculptEdits none;
    for (const SculptEdits* e : std::vector<const SculptEdits*>{nullptr, &none}) {
        ASSERT_TRUE(r.run(0.8, e, out, why));
        EXPECT_EQ(out, r.guides);
    }

    // Past a maximum: the maximum.
    ParamSet& params = r.t.params(r.sculpt);
    auto limits = std::make_shared<ParamSet::LimitMap>();
    (*limits)["strength"].min = 0.0;
    (*limits)["strength"].max = 1.2;
    // The limits are replaced while the defaults stay; a dragged 5 then acts as 1.2.
    params.setDefaults(params.defaults(), limits);
    ASSERT_TRUE(r.run(5.0, &r.edits, out, why)) << why;
    EXPECT_EQ(out->guides[1].points, applySculptEdits(r.guides, r.edits, 1.2f, nullptr)->guides[1].points);
}

TEST(SculptGuides, BypassedUnevaluatedAndOtherNodes) {
    SculptRig r;
    // Starts out non-null, so the two kinds of refusal can be told apart by whether it survives.
    std::shared_ptr<const GuideSet> out = r.guides;
    std::string why;
    EXPECT_FALSE(r.run(0.5, &r.edits, out, why));
    EXPECT_EQ(why, "sculpt is not evaluated");
    EXPECT_EQ(out, r.guides);  // left as it was

    // Bypassing takes the other branch of sculptGuides, which gives the same text but clears the
    // output first.
    r.t.doc.graph.setBypass(r.sculpt, true);
    EXPECT_FALSE(r.run(0.5, &r.edits, out, why));
    EXPECT_EQ(why, "sculpt is not evaluated");
    EXPECT_FALSE(out);  // cleared before the test

    r.t.evaluate(r.sculpt);
    ASSERT_TRUE(r.run(0.5, &r.edits, out, why)) << why;
    const NodeValue cached = r.t.doc.graph.cachedOutput(r.sculpt, 0);
    // A bypassed node answers with its own cached output, whatever strength and edits are passed.
    EXPECT_EQ(out, guidesFromValue(&cached));

    // The type check comes before any look at the cache, so an evaluated source node is still
    // refused.
    EXPECT_FALSE(sculptGuides(r.t.doc, r.source, &r.edits, 0.5, out, why));
    EXPECT_EQ(why, "guides is no Sculpt node");
}

}  // namespace
}  // namespace quorvane
