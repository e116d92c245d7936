/*
 * Checks corrective layers, which are named sets of per-guide point offsets whose strength varies
 * with time. The cases cover the weight at a time, then the JSON text form, then applying layers
 * to a GuideHierarchy and recording a layer from a sculpted copy. The hierarchy cases build one
 * small family of a primary and a following child, change copies of it and compare them with the
 * untouched original. Expected moves are therefore worked out from the frames of the uncorrected
 * guides.
 */
#include <quorvane/guides/correctives.h>

#include <quorvane/guides/guide_hierarchy.h>

#include "hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvane {
namespace {

using testing::standingGuide;

TEST(CorrectiveWeights, FadesHoldsAndCurves) {
    CorrectiveLayer l;
    l.time = 2.0;
    EXPECT_EQ(l.weightAt(1.5), 0.0f);
    EXPECT_EQ(l.weightAt(1.0), 0.0f);
    // Halfway up the default fade of 0.5: u = (1.75 - 1.5) / 0.5 = 0.5, and smoothstep gives 0.25
    // * (3 - 1) = 0.5.
    EXPECT_FLOAT_EQ(l.weightAt(1.75), 0.5f);
    EXPECT_EQ(l.weightAt(2.0), 1.0f);
    // A fade of zero length is a hard cut and must not divide by zero. A time 5e-7 past the key
    // still counts as being on it, so rounding in a host's clock does not drop the layer.
    l.fadeOut = 0.0;
    EXPECT_EQ(l.weightAt(2.5), 0.0f);
    EXPECT_EQ(l.weightAt(2.0000005), 1.0f);
    // Holding replaces the fade on that side, so full weight reaches back without limit.
    l.holdBefore = true;
    EXPECT_EQ(l.weightAt(-10.0), 1.0f);

    CorrectiveLayer c;
    // The odd weight shows that a curve replaces the plain weight rather than scaling it: the last
    // key still gives 1, not 7.
    c.weight = 7.0f;
    c.weightCurve = {{1.0, 0.0f}, {3.0, 1.0f}};
    EXPECT_EQ(c.weightAt(0.0), 0.0f);
    EXPECT_EQ(c.weightAt(1.0), 0.0f);
    EXPECT_FLOAT_EQ(c.weightAt(2.0), 0.5f);
    EXPECT_EQ(c.weightAt(3.0), 1.0f);
    EXPECT_EQ(c.weightAt(9.0), 1.0f);
    // Switching a layer off wins over its curve, which would give 0.5 here.
    c.enabled = false;
    EXPECT_EQ(c.weightAt(2.0), 0.0f);
}

// A NaN time, asked for or among the keys a host set, reads a key of the
// curve, never past its ends.
TEST(CorrectiveWeights, NaNTimesReadInsideTheCurve) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CorrectiveLayer c;
    c.weightCurve = {{1.0, 0.25f}, {3.0, 1.0f}};
    EXPECT_EQ(c.weightAt(nan), 0.25f);
    // With NaN keys at both ends the keys have no usable order. The expected answer is the first
    // key's value for each time asked, even for 1.0, which equals the middle key.
    c.weightCurve = {{nan, 0.25f}, {1.0, 0.5f}, {nan, 0.75f}};
    for (double x : {-1.0, 1.0, 2.0, nan}) EXPECT_EQ(c.weightAt(x), 0.25f) << x;
}

TEST(CorrectiveJson, DefaultLayerKeysAndRoundTrip) {
    Correctives c;
    CorrectiveLayer l;
    l.name = "shot";
    c.layers.push_back(l);
    const std::string text = c.toJson();
    // The exact text pins the alphabetical key order and shows that a default layer writes neither
    // a slot nor a weight curve.
    EXPECT_EQ(text,
              "{\"layers\":[{\"enabled\":true,\"fadeIn\":0.5,\"fadeOut\":0.5,\"holdAfter\":false,"
              "\"holdBefore\":false,\"name\":\"shot\",\"offsets\":{},\"time\":0.0,\"weight\":1.0}]}");
    const Correctives back = Correctives::fromJson(text);
    ASSERT_EQ(back.layers.size(), 1u);
    EXPECT_EQ(back.toJson(), text);
}

TEST(CorrectiveJson, FullLayerRoundTrip) {
    Correctives c;
    CorrectiveLayer l;
    l.name = "a";
    l.slot = 2;
    l.weightCurve = {{0.0, 0.25f}, {1.0, 1.0f}};
    l.offsets[10] = {Vec3f(1, 2, 3)};
    l.offsets[2] = {Vec3f(0.5f, 0, 0), Vec3f(0, 0.5f, 0)};
    c.layers.push_back(l);
    const std::string text = c.toJson();
    // Guide ids are object keys and sort as text, so "10" comes before "2". Sorting them as
    // numbers would change the written text.
    EXPECT_LT(text.find("\"10\""), text.find("\"2\""));
    const Correctives back = Correctives::fromJson(text);
    const CorrectiveLayer& b = back.layers[0];
    EXPECT_EQ(b.slot, 2);
    EXPECT_EQ(b.weightCurve, l.weightCurve);
    EXPECT_EQ(b.offsets, l.offsets);
    EXPECT_EQ(back.toJson(), text);
}

TEST(CorrectiveJson, ReadingRules) {
    // Blank text, an empty object and a null list all read as no layers rather than as errors.
    for (const char* blank : {"", " \t\r\n", "{}", "{\"layers\":null}"})
        EXPECT_TRUE(Correctives::fromJson(blank).layers.empty()) << blank;
    // One text holds several irregular inputs: curve keys out of order, two keys at the same time,
    // an id with a leading space that reads as 5, a number where a list belongs, and two layers
    // with one name.
    const Correctives c =
        Correctives::fromJson(R"({"layers":[{"name":"x","weightCurve":[[2,1],[1,0.5],[1,0.25]],)"
                              R"("offsets":{" 5":[1,2,3,4,5,6,7],"6":3,"5":[9,9,9]}},{"name":"x"}]})");
    ASSERT_EQ(c.layers.size(), 2u);
    const CorrectiveLayer& l = c.layers[0];
    // Keys are ordered by time and then by value, so (1, 0.25) comes before (1, 0.5) although the
    // text lists them the other way round.
    EXPECT_EQ(l.weightCurve, (std::vector<std::pair<double, float>>{{1.0, 0.25f}, {1.0, 0.5f}, {2.0, 1.0f}}));
    EXPECT_EQ(l.offsets.at(5), std::vector<Vec3f>{Vec3f(9, 9, 9)});  // the later key of the same id wins
    // The bad value still leaves an entry for guide 6, with an empty list; at() would throw if the
    // entry had been dropped.
    EXPECT_TRUE(l.offsets.at(6).empty());
    // Both layers are called "x", and a lookup by name gives the first.
    EXPECT_EQ(c.layer("x"), &c.layers[0]);
    EXPECT_EQ(c.layer("y"), nullptr);
    // Seven numbers make two whole vectors, and the seventh is dropped.
    const Correctives seven = Correctives::fromJson(R"({"layers":[{"name":"x","offsets":{"1":[1,2,3,4,5,6,7]}}]})");
    EXPECT_EQ(seven.layers[0].offsets.at(1).size(), 2u);
    // The fraction is cut off, not rounded: 3.7 becomes 3, not 4.
    EXPECT_EQ(Correctives::fromJson(R"({"layers":[{"name":"x","slot":3.7}]})").layers[0].slot, 3);
    // A fractional slot beyond 32 bits has no integer value to cast to.
    try {
        Correctives::fromJson(R"({"layers":[{"name":"x","slot":1e10}]})");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "correctives: [json.exception.out_of_range.406] the number in 'slot' is out of range");
    }
}

// Copying a parsed value recurses, so a deep text must be refused before it
// is parsed, wherever the depth sits.
TEST(CorrectiveJson, DeepNestingIsRefusedBeforeParsing) {
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    // The same depth is put under the layer list, an offset list and a weight curve, because the
    // check has to hold before any of these is looked at.
    const std::string texts[] = {
        R"({"layers":)" + deep + "}",
        R"({"layers":[{"name":"x","offsets":{"1":)" + deep + "}}]}",
        R"({"layers":[{"name":"x","weightCurve":)" + deep + "}]}",
    };
    for (const std::string& text : texts) {
        try {
            Correctives::fromJson(text);
            FAIL() << text.substr(0, 40);
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "correctives: the text nests deeper than 512 levels");
        }
    }
    // Brackets inside a name are text, and 512 levels still read.
    const std::string name = std::string(1000, '[');
    EXPECT_EQ(Correctives::fromJson(R"({"layers":[{"name":")" + name + R"("}]})").layers[0].name, name);
    // The surrounding text opens four levels itself (object, layer list, layer, offsets), so 508
    // more make exactly the permitted 512.
    const std::string levels = std::string(508, '[') + std::string(508, ']');
    EXPECT_TRUE(Correctives::fromJson(R"({"layers":[{"name":"x","offsets":{"1":)" + levels + "}}]}")
                    .layers[0]
                    .offsets.at(1)
                    .empty());
}

TEST(CorrectiveJson, EmptyMeansNoOffsets) {
    Correctives c;
    EXPECT_TRUE(c.empty());
    c.layers.emplace_back();
    c.layers[0].weight = 0.0f;
    EXPECT_TRUE(c.empty());
    // What counts is the entry for a guide, not its length or the layer's weight: an empty list in
    // a layer of weight 0 already makes the set non-empty.
    c.layers[0].offsets[1] = {};
    EXPECT_FALSE(c.empty());
}

TEST(CorrectiveJson, NonFiniteValuesAreRefusedWhenWriting) {
    Correctives c;
    c.layers.emplace_back();
    c.layers[0].name = "shot";
    c.layers[0].offsets[3] = {Vec3f(0, std::numeric_limits<float>::quiet_NaN(), 0)};
    try {
        c.toJson();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "correctives: layer 'shot' has a value in 'offsets' that is not a finite number");
    }
    // With the bad offset gone, the next refusal can come only from the infinite time.
    c.layers[0].offsets.clear();
    c.layers[0].time = std::numeric_limits<double>::infinity();
    EXPECT_THROW(c.toJson(), std::invalid_argument);
}

// One primary at x = 0 with a following child.
GuideHierarchy family() {
    GuideHierarchy h = testing::primaries({0.0f});
    const int32_t kids = h.addGroup("kids", 1);
    h.addChildGuide(kids, 1, standingGuide(0.05f, 0));
    // Evaluating once here settles the child, so later differences between copies come from the
    // correctives.
    h.evaluate(nullptr);
    return h;
}

TEST(CorrectiveApply, MovesInTheGuideFramesByWeightAndScale) {
    const GuideHierarchy base = family();
    const uint64_t kid = base.guides[1].id;
    const std::vector<Frame> frames = base.guides[0].frames();
    Correctives c;
    CorrectiveLayer l;
    l.name = "a";
    l.time = 1.0;
    l.offsets[1] = std::vector<Vec3f>(5, Vec3f(0.1f, 0.0f, 0.0f));
    c.layers.push_back(l);

    GuideHierarchy full = base;
    c.apply(full, 1.0, nullptr);
    const Vec3f move = frames[4].toWorld(Vec3f(0.1f, 0, 0));
    testing::expectNear(full.guides[0].points[4], base.guides[0].points[4] + move, 1e-6f);
    // The layer has no entry for the child. It moves by the same amount because it follows the
    // corrected parent.
    testing::expectNear(full.findGuide(kid)->points[4], base.findGuide(kid)->points[4] + move, 1e-5f);

    GuideHierarchy quarter = base;
    c.layers[0].time = 1.0 + 0.5 * 0.5;  // fade in: u = 0.5, smoothstep 0.5
    c.apply(quarter, 1.0, nullptr);
    testing::expectNear(quarter.guides[0].points[4], base.guides[0].points[4] + move * 0.5f, 1e-6f);
    c.layers[0].time = 1.0;

    // Offsets grow with the groom: at scale 2 the same 0.1 moves the point twice as far.
    GuideHierarchy twice = base;
    twice.setGroomScale(2.0f);
    c.apply(twice, 1.0, nullptr);
    testing::expectNear(twice.guides[0].points[4], base.guides[0].points[4] + move * 2.0f, 1e-6f);

    GuideHierarchy skipped = base;
    // Skipping the parent leaves its points as they were, while the child's own entry in the same
    // layer is still applied.
    const std::set<uint64_t> skip{1};
    c.layers[0].offsets[kid] = std::vector<Vec3f>(5, Vec3f(0.3f, 0, 0));
    c.apply(skipped, 1.0, nullptr, &skip);
    testing::expectSamePoints(skipped.guides[0].points, base.guides[0].points);
    EXPECT_NE(skipped.findGuide(kid)->points[4], base.findGuide(kid)->points[4]);
}

TEST(CorrectiveApply, ShortOffsetListsCorrectOnlyTheFirstPoints) {
    const GuideHierarchy base = family();
    Correctives c;
    c.layers.emplace_back();
    c.layers[0].offsets[1] = {Vec3f(0.1f, 0, 0), Vec3f(0.1f, 0, 0)};
    // An id that the hierarchy does not hold is passed over without an error.
    c.layers[0].offsets[999] = {Vec3f(1, 1, 1)};
    GuideHierarchy h = base;
    c.apply(h, 0.0, nullptr);
    EXPECT_NE(h.guides[0].points[1], base.guides[0].points[1]);
    EXPECT_EQ(h.guides[0].points[2], base.guides[0].points[2]);
}

TEST(CorrectiveRecord, ReproducesTheSculptWithAnotherLayerPresent) {
    const GuideHierarchy posed = family();
    Correctives c;
    CorrectiveLayer other;
    other.name = "other";
    other.weight = 0.5f;
    other.offsets[1] = std::vector<Vec3f>(5, Vec3f(0.0f, 0.2f, 0.0f));
    c.layers.push_back(other);

    GuideHierarchy sculpted = posed;
    // The sculpt starts from what the user would see, with the other layer already applied at half
    // weight. Recording must leave that layer's share out of the new one, or it would count twice.
    c.apply(sculpted, 0.0, nullptr);
    std::vector<Vec3f> pts = sculpted.guides[0].points;
    // The shift grows from 0 at the root to 0.4 at the tip, so the root stays in place.
    for (std::size_t i = 1; i < pts.size(); ++i) pts[i].x += 0.1f * static_cast<float>(i);
    sculpted.replacePoints(1, pts);
    // The child is moved along with the sculpted parent. It then shows no difference of its own,
    // which is why just guide 1 is recorded.
    sculpted.evaluateDescendants(nullptr, {1});

    const auto ids = c.record("sculpt", posed, sculpted, 0.0, nullptr);
    EXPECT_EQ(ids, std::vector<uint64_t>{1});
    ASSERT_NE(c.layer("sculpt"), nullptr);
    EXPECT_EQ(c.layer("sculpt")->time, 0.0);
    GuideHierarchy check = posed;
    c.apply(check, 0.0, nullptr);
    for (std::size_t i = 0; i < pts.size(); ++i) testing::expectNear(check.guides[0].points[i], pts[i], 1e-5f);

    // Recording the same sculpt again finds nothing beyond the tolerance.
    EXPECT_TRUE(c.record("sculpt", posed, sculpted, 0.0, nullptr).empty());
    EXPECT_TRUE(c.record("x", GuideHierarchy(), GuideHierarchy(), 0.0, nullptr).empty());
}

TEST(CorrectiveRecord, RefusesAFadedLayer) {
    const GuideHierarchy posed = family();
    Correctives c;
    c.layers.emplace_back();
    c.layers[0].name = "faded";
    // With the default fade the weight at time 0 is 0, so no offset could show there. The
    // recording is refused even though the two hierarchies are the same and there is nothing to
    // store.
    c.layers[0].time = 10.0;
    EXPECT_THROW(c.record("faded", posed, posed, 0.0, nullptr), std::invalid_argument);
}

TEST(CorrectiveApply, ActiveGuidesByDepth) {
    const GuideHierarchy h = family();
    Correctives c;
    c.layers.emplace_back();
    c.layers[0].offsets[h.guides[1].id] = {};
    c.layers[0].offsets[1] = {};
    // Guide 555 does not exist and is left out, while entries with empty lists still count as
    // active. The result is keyed by group depth, so parents can be handled before their children.
    c.layers[0].offsets[555] = {};
    const auto byDepth = c.activeGuidesByDepth(h, 0.0);
    ASSERT_EQ(byDepth.size(), 2u);
    EXPECT_EQ(byDepth.at(0), std::vector<uint64_t>{1});
    EXPECT_EQ(byDepth.at(1), std::vector<uint64_t>{h.guides[1].id});
    c.layers[0].enabled = false;
    EXPECT_TRUE(c.activeGuidesByDepth(h, 0.0).empty());
}

}  // namespace
}  // namespace quorvane
