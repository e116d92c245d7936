/*
 * Pins the behaviour of GuideHierarchy, from its change hash through building and queries to how
 * children follow their parents. Many cases write to the public guides and groups directly, to
 * imitate stored data that the adding methods would refuse. Such writes go around the cached hash
 * and the index, so these cases call computeChangeHash or rebuildIndex before checking. The guides
 * are short upright lines, which keeps frames and offsets easy to work out by hand.
 */
#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/foundation/hash.h>

#include "hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

using testing::standingGuide;

TEST(GuideHierarchyModel, EmptyHierarchyHashIsPinned) {
    GuideHierarchy h;
    // The literal ties down the whole recipe, so a reordered or added field shows up here even
    // though nothing else would fail.
    EXPECT_EQ(h.changeHash(), 0xd62e07895d7cfb97ull);
    EXPECT_TRUE(h.changeHashValid.load());
    EXPECT_EQ(h.computeChangeHash(), 0xd62e07895d7cfb97ull);
}

TEST(GuideHierarchyModel, ChangeHashIgnoresDisplayAndCachedState) {
    GuideHierarchy h = testing::primaries({0.0f, 1.0f});
    const uint64_t before = h.computeChangeHash();
    h.setGroupColor(1, Vec3f(1, 0, 0));
    h.loadWarnings.push_back("x");
    // Direct writes do not mark the hierarchy as changed, so the hash is computed afresh below
    // instead of being read from the cache.
    h.guides[0].rootNormal = Vec3f(0, 1, 0);
    h.guides[0].alignFrameUp = true;
    EXPECT_EQ(h.computeChangeHash(), before);

    GuideHierarchy own = h;
    own.guides[0].ownSegments = true;
    EXPECT_NE(own.computeChangeHash(), before);

    GuideHierarchy scaled = h;
    scaled.setGroomScale(2.0f);
    EXPECT_NE(scaled.computeChangeHash(), before);
    // Going back to scale 1 must restore the first hash, so the hash depends on the present value
    // and not on how often it changed.
    scaled.setGroomScale(1.0f);
    EXPECT_EQ(scaled.computeChangeHash(), before);
    // The smallest possible step away from 1 already counts, which means the scale is compared
    // exactly and without a tolerance.
    scaled.setGroomScale(std::nextafter(1.0f, 2.0f));
    EXPECT_NE(scaled.computeChangeHash(), before);
}

TEST(GuideHierarchyModel, ChangeHashMixesPointCountAndOwnSegmentsConstants) {
    // Rebuild the recipe's tail for one bare guide to pin the two constants.
    GuideHierarchy h;
    h.groups.push_back(GuideGroup{1, "g", 0, false, {}, 0});
    HierarchyGuide g;
    g.id = 9;
    g.group = 1;
    g.ownSegments = true;
    g.pointCount = 3;
    h.guides.push_back(g);
    // Repeats the recipe step by step. Each step feeds the next, so the order of these lines
    // matters as much as the values, and fields left at their defaults have to be mixed in too.
    uint64_t e = hash64(1);
    e = hashCombine(e, 0);
    e = hashCombine(e, 1);
    e = hashCombine(e, 0);
    e = hashCombineString(e, "g");
    e = hashCombine(e, 1);
    e = hashCombine(e, 9);
    e = hashCombine(e, 1);
    e = hashCombine(e, 0);
    e = hashCombine(e, 0);
    e = hashCombine(e, 1510);
    e = hashCombine(e, static_cast<uint64_t>(int64_t(-1)));
    e = hashCombineFloat(e, 0.0f);
    e = hashCombineFloat(e, 0.0f);
    e = hashCombineFloat(hashCombineFloat(hashCombineFloat(e, 1.0f), 0.0f), 0.0f);
    e = g.tube.hash(e);
    e = hashCombine(e, 0);
    e = hashCombine(e, 0);
    // The point count is mixed in with a constant added, here for a count of 3.
    e = hashCombine(e, 3 + 2496);
    e = hashCombine(e, 0);
    e = hashCombineFloat(hashCombineFloat(hashCombineFloat(e, 1.0f), 0.0f), 0.0f);
    EXPECT_EQ(h.computeChangeHash(), e);
}

TEST(GuideHierarchyModel, ChangeHashFillIsRaceFree) {
    GuideHierarchy h = testing::primaries({0.0f, 1.0f, 2.0f});
    const uint64_t expected = h.computeChangeHash();
    std::vector<std::thread> threads;
    std::vector<uint64_t> seen(8);
    // Each thread writes its own slot of a vector sized beforehand, so the hierarchy's cached hash
    // is the one thing they share.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = h.changeHash(); });
    for (auto& t : threads) t.join();
    for (uint64_t v : seen) EXPECT_EQ(v, expected);
}

TEST(GuideHierarchyModel, ChildrenAndAttributeNames) {
    GuideHierarchy h = testing::primaries({0.0f, 1.0f});
    const int32_t c = h.addGroup("kids", 1);
    const uint64_t kid = h.addChildGuide(c, 1, standingGuide(0.1f, 0.0f));
    // Parent 0 stands for no parent, so asking for its children lists the primaries.
    EXPECT_EQ(h.childrenOf(0), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(h.childrenOf(1), (std::vector<uint64_t>{kid}));
    EXPECT_TRUE(h.childrenOf(77).empty());
    EXPECT_TRUE(h.attributeNames().empty());
    h.setAttribute(1, "b", 1.0f);
    // "b" is now both a plain and a per-point attribute; it must be listed once, in sorted order.
    h.setPointAttribute(2, "b", {1.0f});
    h.setPointAttribute(2, "a", {1.0f});
    EXPECT_EQ(h.attributeNames(), (std::vector<std::string>{"a", "b"}));
}

TEST(GuideHierarchyBuild, GroupIdsAndNames) {
    GuideHierarchy h;
    EXPECT_EQ(h.addGroup("a", 0), 1);
    EXPECT_EQ(h.addGroup("b", 1), 2);
    // Names are unique across the whole tree, not just among siblings: "a" is refused under group
    // 2 as well.
    EXPECT_THROW(h.addGroup("a", 2), std::invalid_argument);
    EXPECT_THROW(h.addGroup("c", 9), std::invalid_argument);
    // An empty name is accepted here but follows the same uniqueness rule, so a second one is
    // refused.
    EXPECT_EQ(h.addGroup("", 0), 3);  // the failed adds used up no id
    EXPECT_THROW(h.addGroup("", 0), std::invalid_argument);
}

// Stored data may hold ids up to the largest int32: reading one raises the
// counter past it, so the ids after it are refused, never a duplicate, a
// wrapped negative one or an id from the start again.
TEST(GuideHierarchyBuild, GroupIdsEndAtTheLargestId) {
    // The largest id is read last, first and alone, so the result cannot depend on the order in
    // the text.
    for (const char* groups : {R"([{"id":2147483646,"name":"a"},{"id":2147483647,"name":"b"}])",
                               R"([{"id":2147483647,"name":"b"},{"id":2147483646,"name":"a"}])",
                               R"([{"id":2147483647,"name":"b"}])"}) {
        SCOPED_TRACE(groups);
        GuideHierarchy h = GuideHierarchy::fromJson(std::string(R"({"version":1,"groups":)") + groups + "}");
        // There is no int32 after 2147483647, and 0 marks the counter as used up.
        EXPECT_EQ(h.nextGroupId, 0);
        const std::size_t read = h.groups.size();
        // Tried twice, because a refused add must not set the counter going again.
        for (int i = 0; i < 2; ++i) {
            try {
                h.addGroup("c", 0);
                FAIL();
            } catch (const std::length_error& e) {
                EXPECT_STREQ(e.what(), "addGroup: no group ids left");
            }
        }
        EXPECT_EQ(h.groups.size(), read);
    }

    GuideHierarchy last = GuideHierarchy::fromJson(R"({"version":1,"groups":[{"id":2147483646,"name":"a"}]})");
    // With 2147483646 stored, exactly one id is left to hand out.
    EXPECT_EQ(last.addGroup("b", 0), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(last.nextGroupId, 0);
    EXPECT_THROW(last.addGroup("c", 0), std::length_error);
    last.removeGroup(std::numeric_limits<int32_t>::max());
    EXPECT_THROW(last.addGroup("c", 0), std::length_error);  // not handed out twice
    EXPECT_EQ(last.groups.size(), 1u);

    GuideHierarchy handSet;
    // A counter below 1 is treated as used up, so a negative value set by hand cannot become a
    // group id.
    handSet.nextGroupId = std::numeric_limits<int32_t>::min();
    EXPECT_THROW(handSet.addGroup("a", 0), std::length_error);
    EXPECT_TRUE(handSet.groups.empty());
}

TEST(GuideHierarchyBuild, NewGuideIdSkipsTakenIds) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    for (uint64_t id : {1, 2, 4}) h.addGuide(g, standingGuide(0, 0), TubeProfile(), id);
    // Sets the counter back among the taken ids 1, 2 and 4. The first call steps over 1 and 2 to
    // give 3, and the second steps over 4 to give 5.
    h.nextGuideId = 1;
    EXPECT_EQ(h.newGuideId(), 3u);
    EXPECT_EQ(h.nextGuideId, 4u);
    EXPECT_EQ(h.newGuideId(), 5u);
}

TEST(GuideHierarchyBuild, AddGuideIdsAndFrameUp) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    EXPECT_EQ(h.addGuide(g, standingGuide(0, 0), TubeProfile(), 7), 7u);
    // The explicit 7 did not move the counter, so the next free id is still 1.
    EXPECT_EQ(h.addGuide(g, standingGuide(0, 0), TubeProfile()), 1u);
    // A single point has no segment to take a direction from, so straight up is used. No scalp is
    // given, which leaves the root without a face.
    const uint64_t single = h.addGuide(g, {Vec3f(1, 2, 3)}, TubeProfile());
    EXPECT_EQ(h.findGuide(single)->frameUp, anyPerpendicular(Vec3f(0, 1, 0)));
    EXPECT_EQ(h.findGuide(single)->root.face, -1);
}

TEST(GuideHierarchyBuild, RefusedAddsChangeNothing) {
    GuideHierarchy h = testing::primaries({0.0f});
    const std::string before = h.toJson();
    const uint64_t counter = h.nextGuideId;
    EXPECT_THROW(h.addGuide(1, standingGuide(0, 0), TubeProfile(), 1), std::invalid_argument);
    // Guide 1 lies in group 1 itself, but a child's parent has to be in the parent of the child's
    // group.
    EXPECT_THROW(h.addChildGuide(1, 1, standingGuide(0, 0)), std::invalid_argument);
    EXPECT_EQ(h.toJson(), before);
    // The counter is compared separately from the text, so a refused add may not use up an id
    // either.
    EXPECT_EQ(h.nextGuideId, counter);
}

TEST(GuideHierarchyBuild, ChildTubeDefaultsToScaledParentTube) {
    GuideHierarchy h = testing::primaries({0.0f});
    const int32_t c = h.addGroup("kids", 1);
    TubeProfile empty;
    // A tube without widths means the same as leaving the argument out: the child takes the
    // parent's tube, scaled down.
    empty.width.clear();
    const uint64_t a = h.addChildGuide(c, 1, standingGuide(0.05f, 0.0f), empty);
    const uint64_t b = h.addChildGuide(c, 1, standingGuide(0.05f, 0.0f));
    for (uint64_t id : {a, b}) {
        ASSERT_EQ(h.findGuide(id)->tube.width.size(), 2u);
        // The parent's width of 0.1 times 0.35 gives 0.035.
        EXPECT_FLOAT_EQ(h.findGuide(id)->tube.width[0], 0.1f * 0.35f);
    }
    // A round parent: frameUp across the child's first segment.
    EXPECT_EQ(h.findGuide(a)->frameUp, anyPerpendicular(Vec3f(0, 1, 0)));
}

TEST(GuideHierarchyBuild, ChildOfShapedParentWithoutPointsTakesPerpendicularFrameUp) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    TubeProfile ribbon;
    ribbon.shape = TubeShape::Ribbon;
    // A shaped parent would normally supply frameUp from its first frame, but without points it
    // has no frames. The child falls back to a direction across its own first segment.
    const uint64_t parent = h.addGuide(g, {}, ribbon);
    const int32_t c = h.addGroup("kids", g);
    const std::vector<Vec3f> pts{Vec3f(0, 0, 0), Vec3f(0, 0, 1)};
    const uint64_t kid = h.addChildGuide(c, parent, pts);
    EXPECT_EQ(h.findGuide(kid)->frameUp, anyPerpendicular(Vec3f(0, 0, 1)));
}

TEST(GuideHierarchyBuild, ChildOfShapedParentTakesFirstFrameNormal) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    TubeProfile ribbon;
    ribbon.shape = TubeShape::Ribbon;
    const uint64_t parent = h.addGuide(g, standingGuide(0, 0), ribbon);
    const int32_t c = h.addGroup("kids", g);
    const uint64_t kid = h.addChildGuide(c, parent, standingGuide(0.01f, 0.0f));
    // Exact equality is intended: the normal is copied from the parent, not worked out again from
    // the child's line.
    EXPECT_EQ(h.findGuide(kid)->frameUp, h.findGuide(parent)->frames().front().normal);
}

TEST(GuideHierarchyBuild, AddGuidesIdsTubesAndSkips) {
    GuideHierarchy h = testing::primaries({0.0f});
    h.setGroomScale(2.0f);
    GuideSet set;
    set.addGuide(1, standingGuide(1, 0));   // id taken: new id
    set.addGuide(50, standingGuide(2, 0));  // free: kept
    set.addGuide(50, standingGuide(3, 0));  // repeated: new id
    set.addGuide(60, {Vec3f(0, 0, 0)});     // one point: skipped
    Guide& tubed = set.addGuide(0, standingGuide(4, 0));
    tubed.hasTube = true;
    // A tube that comes with a guide has its size in the scene, so it is divided by the groom
    // scale when stored: 0.4 / 2 = 0.2. The tube passed as an argument is stored unchanged at 0.3.
    tubed.tube.width = {0.4f};
    tubed.pointAttributes["p"] = {0.0f, 1.0f};
    TubeProfile given;
    given.width = {0.3f};
    const auto ids = h.addGuides(1, set, given);
    // Five guides went in and the one-point guide was skipped. From there on positions in the
    // result differ from those in the set: ids[3] belongs to the fifth guide.
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_NE(ids[0], 1u);
    EXPECT_EQ(ids[1], 50u);
    EXPECT_NE(ids[2], 50u);
    EXPECT_EQ(h.findGuide(ids[1])->tube.width, std::vector<float>{0.3f});
    EXPECT_EQ(h.findGuide(ids[3])->tube.width, std::vector<float>{0.2f});
    EXPECT_EQ(h.findGuide(ids[3])->pointAttributes.at("p").size(), 5u);

    GuideSet shortOnly;
    shortOnly.addGuide(0, {Vec3f()});
    // Group 999 does not exist, yet nothing is thrown, because no guide is left to add.
    EXPECT_TRUE(h.addGuides(999, shortOnly, TubeProfile()).empty());
}

TEST(GuideHierarchyBuild, InternTakesTheLibraryShape) {
    GuideHierarchy h;
    auto library = h.setTubeShape("leaf", {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}, 0);
    TubeProfile tube;
    // Same name as the library's shape but a different outline. The name decides, so the tube ends
    // up with the library's object.
    tube.customShape = makeCustomTubeShape("leaf", {{-1, -0.5f}, {1, -0.5f}, {0, 1}}, false);
    // Fills the cache first, so the flag checked below shows whether interning dropped it.
    h.changeHash();
    h.internTubeShape(tube);
    EXPECT_EQ(tube.customShape, library);
    EXPECT_FALSE(h.changeHashValid.load());
    TubeProfile plain;
    h.changeHash();
    h.internTubeShape(plain);
    EXPECT_TRUE(h.changeHashValid.load());
}

TEST(GuideHierarchyBuild, RebuildIndexKeepsTheLastOfSharedIds) {
    GuideHierarchy h = testing::primaries({0.0f, 1.0f});
    // The index still has the old id until it is rebuilt. For guides the last one with a shared id
    // wins, while for groups the first does.
    h.guides[1].id = h.guides[0].id;
    h.rebuildIndex();
    EXPECT_EQ(h.findGuide(h.guides[0].id), &h.guides[1]);
}

TEST(GuideHierarchyQueries, GroupsAndDepths) {
    GuideHierarchy h;
    h.addGroup("a", 0);
    h.addGroup("b", 1);
    h.addGroup("b2", 2);
    EXPECT_EQ(h.findGroup("b"), 2);
    // 0 can mean "not found" because group ids start at 1.
    EXPECT_EQ(h.findGroup("zz"), 0);
    EXPECT_EQ(h.groupDepth(1), 0);
    EXPECT_EQ(h.groupDepth(3), 2);
    EXPECT_EQ(h.groupDepth(9), -1);
    EXPECT_EQ(h.maxDepth(), 2);
    // Without groups there is no depth, and -1 keeps that apart from a tree with root groups only,
    // which gives 0.
    EXPECT_EQ(GuideHierarchy().maxDepth(), -1);
    GuideHierarchy loop;
    loop.groups.push_back(GuideGroup{1, "x", 2, false, {}, 0});
    loop.groups.push_back(GuideGroup{2, "y", 1, false, {}, 0});
    // Following the parents goes 1, 2, 1 and never reaches a root; the walk must notice this and
    // answer -1 instead of running on.
    EXPECT_EQ(loop.groupDepth(1), -1);
}

// Depths of every group at once agree with groupDepth one group at a time,
// for stored data of every shape: missing parents, loops, groups leading into
// a loop, repeated ids (the first counts); searched while `groups` was changed
// directly, and through the index once rebuilt.
TEST(GuideHierarchyQueries, AllDepthsAtOnceMatchEachDepth) {
    GuideHierarchy h;
    // Each row pairs a group with its expected depth. A missing parent counts as no parent, so
    // "orphan" is at 0 and the group under it at 1. "again" repeats id 2 and expects 1, the depth
    // of the first group with that id.
    const std::vector<std::pair<GuideGroup, int32_t>> table = {
        {GuideGroup{1, "root", 0, false, {}, 0}, 0},      {GuideGroup{2, "kid", 1, false, {}, 0}, 1},
        {GuideGroup{3, "orphan", 9, false, {}, 0}, 0},    {GuideGroup{4, "self", 4, false, {}, 0}, -1},
        {GuideGroup{5, "loopA", 6, false, {}, 0}, -1},    {GuideGroup{6, "loopB", 5, false, {}, 0}, -1},
        {GuideGroup{7, "intoLoop", 5, false, {}, 0}, -1}, {GuideGroup{2, "again", 7, false, {}, 0}, 1},
        {GuideGroup{8, "grandkid", 2, false, {}, 0}, 2},  {GuideGroup{10, "underOrphan", 3, false, {}, 0}, 1},
    };
    for (const auto& row : table) h.groups.push_back(row.first);
    // Groups pushed directly do not move the counter, so it is set by hand to keep the later
    // addGroup from using a taken id.
    h.nextGroupId = 11;
    for (bool indexed : {false, true}) {
        if (indexed) h.rebuildIndex();
        const auto depths = h.groupDepths();
        // One fewer than the rows, because id 2 appears twice.
        EXPECT_EQ(depths.size(), table.size() - 1);
        for (const auto& row : table) {
            EXPECT_EQ(h.groupDepth(row.first.id), row.second) << row.first.name;
            EXPECT_EQ(depths.at(row.first.id), row.second) << row.first.name;
        }
        EXPECT_EQ(h.group(2)->name, "kid");
        EXPECT_EQ(h.group(9), nullptr);
        EXPECT_EQ(h.groupDepth(9), -1);
        EXPECT_EQ(h.maxDepth(), 2);
    }
    // Groups added through the hierarchy keep the index.
    const int32_t added = h.addGroup("added", 8);
    EXPECT_EQ(h.group(added)->name, "added");
    EXPECT_EQ(h.groupDepths().at(added), 3);
    // Takes group 8 and the group just added along, since both hang below 2. Group 10 hangs below
    // 3 and stays.
    h.removeGroup(2);
    EXPECT_EQ(h.group(8), nullptr);
    EXPECT_EQ(h.group(added), nullptr);
    EXPECT_EQ(h.group(10)->name, "underOrphan");
}

TEST(GuideHierarchyQueries, DeepestGroupsNeedTwoPointGuides) {
    GuideHierarchy h = testing::primaries({0.0f});
    const int32_t c = h.addGroup("kids", 1);
    h.addChildGuide(c, 1, standingGuide(0.05f, 0.0f));
    // One point makes no line, so the child no longer counts and its parent group becomes the
    // deepest.
    h.setPoints(h.guides.back().id, {Vec3f(0, 0, 0)});
    EXPECT_EQ(h.deepestGroups(), (std::set<int32_t>{1}));
    h.setPoints(h.guides.back().id, standingGuide(0.05f, 0.0f));
    EXPECT_EQ(h.deepestGroups(), (std::set<int32_t>{c}));
}

TEST(GuideHierarchyQueries, FlattenLevelsScaleAndInheritance) {
    GuideHierarchy h = testing::primaries({0.0f, 2.0f});
    const int32_t c = h.addGroup("kids", 1);
    const uint64_t kid = h.addChildGuide(c, 1, standingGuide(0.05f, 0.0f));
    h.setAttribute(1, "density", 3.0f);
    h.setAttribute(1, "own", 1.0f);
    h.setAttribute(kid, "own", 2.0f);
    h.setPointAttribute(1, "layer", {0.0f, 5.0f, 10.0f});
    h.setGroomScale(2.0f);

    // -1 asks for the deepest groups. Guide 2 has no children, yet it is left out because its
    // group is not among the deepest.
    const GuideSet deepest = h.flatten(-1);
    ASSERT_EQ(deepest.guides.size(), 1u);
    const Guide& child = deepest.guides[0];
    EXPECT_EQ(child.id, kid);
    EXPECT_EQ(child.level, 1);
    EXPECT_TRUE(child.hasTube);
    // Stored widths do not include the groom scale; flattening multiplies it in.
    EXPECT_FLOAT_EQ(child.tube.width[0], 2.0f * h.findGuide(kid)->tube.width[0]);
    EXPECT_EQ(child.attributes.at("density"), 3.0f);
    EXPECT_EQ(child.attributes.at("own"), 2.0f);
    // The parent's 5-point layer (set as 3 values) inherited at the child's 5 points.
    EXPECT_EQ(child.pointAttributes.at("layer"), (std::vector<float>{0.0f, 2.5f, 5.0f, 7.5f, 10.0f}));

    EXPECT_EQ(h.flatten(0).guides.size(), 2u);
    EXPECT_TRUE(h.flatten(5).guides.empty());
    EXPECT_EQ(h.flattenGroup(c).guides.size(), 1u);
    EXPECT_EQ(h.flattenGroup(c).guides[0].level, 1);
}

TEST(GuideHierarchyQueries, EffectiveAttributes) {
    GuideHierarchy h = testing::primaries({0.0f});
    h.setAttribute(1, "a", 1.0f);
    float value = 0.0f;
    EXPECT_FALSE(h.effectiveAttribute(nullptr, "a", &value));
    HierarchyGuide orphan;
    // Guide 99 does not exist, so the walk to the parents ends there. The guide's own attribute is
    // still found.
    orphan.parent = 99;
    orphan.attributes["b"] = 2.0f;
    EXPECT_FALSE(h.effectiveAttribute(&orphan, "a", &value));
    EXPECT_TRUE(h.effectiveAttribute(&orphan, "b", &value));
    EXPECT_EQ(value, 2.0f);
    std::vector<float> values;
    EXPECT_FALSE(h.effectivePointAttribute(nullptr, "a", &values));
}

TEST(GuideHierarchyQueries, ParentZeroEndsTheWalkEvenWithAGuideOfIdZero) {
    // Stored data may hold a guide with id 0; a primary must not inherit from it.
    GuideHierarchy h = testing::primaries({0.0f, 1.0f});
    h.guides[0].id = 0;
    h.guides[0].attributes["freeze"] = 1.0f;
    h.guides[0].pointAttributes["w"] = std::vector<float>(5, 1.0f);
    h.rebuildIndex();
    const HierarchyGuide& primary = *h.findGuide(2);
    float value = 0.0f;
    EXPECT_FALSE(h.effectiveAttribute(&primary, "freeze", &value));
    EXPECT_TRUE(h.effectiveAttributes(primary).empty());
    EXPECT_TRUE(h.effectivePointAttributes(primary).empty());
    EXPECT_FALSE(h.isFrozen(primary));
}

TEST(GuideHierarchyQueries, ResampleLayer) {
    EXPECT_EQ(resampleLayer({2, 4}, 3), (std::vector<float>{2, 3, 4}));
    EXPECT_EQ(resampleLayer({7}, 4), (std::vector<float>{7, 7, 7, 7}));
    EXPECT_EQ(resampleLayer({}, 2), (std::vector<float>{0, 0}));
    // Values are spread evenly from end to end: five samples of three values fall at 0, 0.5, 1,
    // 1.5 and 2, giving 0, 5, 10, 20, 30.
    EXPECT_EQ(resampleLayer({0, 10, 30}, 5), (std::vector<float>{0, 5, 10, 20, 30}));
}

TEST(GuideHierarchyQueries, GuidesByDepthPutsParentsFirst) {
    GuideHierarchy h;
    h.groups.push_back(GuideGroup{1, "root", 0, false, {}, 0});
    h.groups.push_back(GuideGroup{2, "kid", 1, false, {}, 0});
    for (int32_t group : {2, 1, 2, 7}) {
        HierarchyGuide g;
        g.id = h.guides.size() + 1;
        g.group = group;
        h.guides.push_back(g);
    }
    // The result holds positions in the guide list, not ids. Position 3 is in a group that does
    // not exist and is placed with the roots, and within one depth the given order is kept.
    EXPECT_EQ(h.guidesByDepth({0, 1, 2, 3}), (std::vector<uint64_t>{1, 3, 0, 2}));
}

TEST(FollowingChildren, OffsetsInTubeUnits) {
    GuideHierarchy h;
    HierarchyGuide parent;
    parent.points = standingGuide(0, 0);
    parent.tube.width = {2.0f};
    const Vec3f normal = parent.frames()[0].normal;
    HierarchyGuide child;
    for (const Vec3f& p : parent.points) child.points.push_back(p + normal * 0.2f);
    // A distance of 0.2 across a tube of width 2 gives 0.1. At groom scale 2 the tube is twice as
    // wide, so the same distance gives 0.05.
    for (const Vec3f& o : h.childOffsets(child, parent)) testing::expectNear(o, Vec3f(0.1f, 0, 0), 1e-6f);
    h.setGroomScale(2.0f);
    for (const Vec3f& o : h.childOffsets(child, parent)) testing::expectNear(o, Vec3f(0.05f, 0, 0), 1e-6f);
    HierarchyGuide along;
    const Vec3f tangent = parent.frames()[0].tangent;
    for (const Vec3f& p : parent.points) along.points.push_back(p + tangent * 1.0f);
    // Along the tangent the divisor is not width times scale, which would give 1 / 4 = 0.25.
    for (const Vec3f& o : h.childOffsets(along, parent)) EXPECT_NEAR(o.z, 0.5f, 1e-6f);
}

TEST(FollowingChildren, DeriveAndOffsetsRoundTrip) {
    GuideHierarchy h;
    HierarchyGuide parent;
    // A bent line with a changing width and twist gives each point a different frame, so an error
    // in any one of them would show in the round trip.
    parent.points = {Vec3f(0, 0, 0), Vec3f(0, 1, 0.2f), Vec3f(0.3f, 2, 0.5f), Vec3f(0.5f, 2.8f, 1)};
    parent.tube.width = {0.3f, 0.1f};
    parent.tube.twist = {0.0f, 1.0f};
    HierarchyGuide child;
    child.parent = 1;
    // Zero offsets put the child exactly on its parent.
    child.offsets = std::vector<Vec3f>(4);
    h.deriveChild(child, parent, nullptr, nullptr);
    testing::expectSamePoints(child.points, parent.points);
    EXPECT_EQ(child.root.face, -1);

    child.offsets = {Vec3f(0.5f, 0.2f, 0.0f), Vec3f(0.4f, -0.3f, 0.1f), Vec3f(-0.2f, 0.6f, 0), Vec3f(0.1f, 0.1f, 0)};
    h.deriveChild(child, parent, nullptr, nullptr);
    // childOffsets must undo deriveChild, otherwise guides would drift each time they are edited
    // and evaluated again.
    const auto back = h.childOffsets(child, parent);
    for (std::size_t i = 0; i < back.size(); ++i) testing::expectNear(back[i], child.offsets[i], 1e-4f);
}

TEST(FollowingChildren, DeriveOnScalpRootsTheChild) {
    const ScalpMesh scalp = testing::flatScalp();
    GuideHierarchy h;
    HierarchyGuide parent;
    parent.points = standingGuide(0.3f, 0.2f, 5, 1.0f, 0.0f);
    parent.root = scalp.closestPoint(parent.points[0]).root;
    HierarchyGuide child;
    child.parent = 1;
    // The third component runs along the guide, so 0.2 would lift the root off the scalp.
    child.offsets = {Vec3f(0.5f, 0, 0.2f), Vec3f(0.5f, 0, 0.2f)};
    HierarchyGuide unrooted = child;
    h.deriveChild(unrooted, parent, nullptr, nullptr);
    h.deriveChild(child, parent, &scalp, nullptr);
    EXPECT_GE(child.root.face, 0);
    EXPECT_NEAR(child.points[0].y, 0.0f, 1e-6f);
    // Compared with the copy derived without a scalp, the tip has not moved: bringing the root
    // onto the scalp must fade out along the guide.
    testing::expectSamePoints({child.points.back()}, {unrooted.points.back()});
}

TEST(FollowingChildren, UpdateChildOffsetsSetsPointCount) {
    GuideHierarchy h;
    HierarchyGuide parent;
    parent.points = standingGuide(0, 0, 5);
    HierarchyGuide child;
    child.points = standingGuide(0.01f, 0, 5);
    h.updateChildOffsets(child, parent);
    // 0 means the same number of points as the parent, so the child keeps matching if the parent
    // is resampled.
    EXPECT_EQ(child.pointCount, 0u);
    child.points = standingGuide(0.01f, 0, 6);
    h.updateChildOffsets(child, parent);
    EXPECT_EQ(child.pointCount, 6u);
    // The child has 6 points, but its offsets stay one for each of the parent's 5.
    EXPECT_EQ(child.offsets.size(), 5u);
}

TEST(FollowingChildren, RootBendOnlyForShapedTubesLeaningAway) {
    HierarchyGuide guide;
    guide.points = standingGuide(0, 0);
    guide.rootNormal = Vec3f(0, 1, 0);
    EXPECT_FALSE(GuideHierarchy::rootBend(guide, Vec3f(0, 1, 0), 1.0f).applies);  // round
    guide.tube.shape = TubeShape::Ribbon;
    // A lean of 0.4 radians, about 23 degrees, is too small to need a bend.
    const Vec3f near30 = Vec3f(std::sin(0.4f), std::cos(0.4f), 0.0f);
    EXPECT_FALSE(GuideHierarchy::rootBend(guide, near30, 1.0f).applies);
    const RootBend bend = GuideHierarchy::rootBend(guide, Vec3f(1, 0, 0), 1.0f);
    EXPECT_TRUE(bend.applies);
    EXPECT_FLOAT_EQ(bend.reach, 0.3f);
    // The bend has full weight at the root and none at its reach, so the rest of the guide keeps
    // its frames.
    EXPECT_FLOAT_EQ(bend.weightAt(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(bend.weightAt(0.3f), 0.0f);
}

TEST(FollowingChildren, FirstSegmentDirection) {
    EXPECT_EQ(firstSegmentDirection({Vec3f(1, 1, 1)}), Vec3f(0, 1, 0));
    // Two points in the same place give a zero vector, not the upward fallback used for a single
    // point, so callers cannot rely on unit length.
    EXPECT_EQ(firstSegmentDirection({Vec3f(1, 1, 1), Vec3f(1, 1, 1)}), Vec3f());
    EXPECT_EQ(firstSegmentDirection({Vec3f(0, 0, 0), Vec3f(0, 0, 2)}), Vec3f(0, 0, 1));
}

}  // namespace
}  // namespace quorvane
