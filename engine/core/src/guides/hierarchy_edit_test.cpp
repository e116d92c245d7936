/*
 * Tests the edits on a guide hierarchy: restructuring groups, changing single guides, and
 * replacing shared tube shapes. Most cases start from siblings() or ThreeLevels, make one edit and
 * read the result back through findGuide or group. Some fill the cache with changeHash first and
 * then read changeHashValid, which shows whether an edit that changes nothing leaves the cache
 * alone. Others compare toJson before and after a refused edit.
 */
#include <quorvane/guides/guide_hierarchy.h>

#include "hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {
namespace {

using testing::standingGuide;

// Root groups 1 ("a") and 2 ("b"); b holds guides at x = 0 and x = 1.
GuideHierarchy siblings() {
    // The tests write these groups and guides as the literal ids 1 and 2, so the order of the
    // calls matters.
    GuideHierarchy h;
    h.addGroup("a", 0);
    h.addGroup("b", 0);
    h.addGuide(2, standingGuide(0, 0), TubeProfile());
    h.addGuide(2, standingGuide(1, 0), TubeProfile());
    return h;
}

// siblings() with "kids" (3) under "b", holding a child of guide 1, and
// "grandkids" (4) under "kids", holding a child of that child.
struct ThreeLevels {
    // Members are initialised in the order they are declared, so h has to come first, and each id
    // has to stand before the line that uses it.
    GuideHierarchy h = siblings();
    int32_t kids = h.addGroup("kids", 2);
    int32_t grandKids = h.addGroup("grandkids", kids);
    uint64_t kid = h.addChildGuide(kids, 1, standingGuide(0.02f, 0));
    uint64_t grandKid = h.addChildGuide(grandKids, kid, standingGuide(0.03f, 0));
};

// Equal sizes rule out leftover entries for removed guides. Comparing addresses catches an entry
// whose stored position was not updated when guides moved in the vector.
void expectIndexValid(const GuideHierarchy& h) {
    EXPECT_EQ(h.index.size(), h.guides.size());
    for (const HierarchyGuide& g : h.guides) EXPECT_EQ(h.findGuide(g.id), &g);
}

// A file's guide ids chosen as multiples of the index's bucket count, which
// the library's hash of an integer (the integer itself) put in one bucket:
// every lookup then walked all the others. The index spreads them.
TEST(GuideIndex, IdsChosenAgainstTheBucketCountSpreadOverTheIndex) {
    constexpr int kGuides = 20000;
    GuideHierarchy counted;
    const int32_t group = counted.addGroup("a", 0);
    // This first hierarchy serves to learn how many buckets the index has once it holds 20000
    // guides.
    for (int i = 0; i < kGuides; ++i) counted.addGuide(group, standingGuide(0.001f * float(i), 0), TubeProfile());
    const uint64_t buckets = counted.index.bucket_count();

    GuideHierarchy chosen;
    chosen.addGroup("a", 0);
    // Ids are 1, 2, 3 and so on times the bucket count, so all of them are 0 modulo that count.
    // Starting at i + 1 avoids id 0, which stands for no parent.
    for (int i = 0; i < kGuides; ++i)
        chosen.addGuide(group, standingGuide(0.001f * float(i), 0), TubeProfile(), uint64_t(i + 1) * buckets);
    // The ids are multiples of this one bucket count; with another count they would not have to
    // collide and the check below would prove nothing.
    ASSERT_EQ(chosen.index.bucket_count(), buckets);
    std::size_t largest = 0;
    for (std::size_t b = 0; b < chosen.index.bucket_count(); ++b)
        largest = std::max(largest, chosen.index.bucket_size(b));
    // An identity hash would put all 20000 ids in one bucket. The bound of 16 leaves room for
    // ordinary collisions.
    EXPECT_LT(largest, 16u);
    expectIndexValid(chosen);
}

// Group 1 moves under group 2, whose guides stand at x = 0 (id 1) and x = 1 (id 2). The guide at
// 0.9 goes to guide 2. The one at 0.5 is equally far from both and goes to guide 1, the earlier
// one.
TEST(GroupRestructuring, DemotePicksTheNearestParent) {
    GuideHierarchy h = siblings();
    const uint64_t far = h.addGuide(1, standingGuide(0.9f, 0), TubeProfile());
    const uint64_t tie = h.addGuide(1, standingGuide(0.5f, 0), TubeProfile());
    h.demoteGroup(1, 2);
    EXPECT_EQ(h.group(1)->parent, 2);
    EXPECT_EQ(h.findGuide(far)->parent, 2u);
    EXPECT_EQ(h.findGuide(tie)->parent, 1u);
    EXPECT_FALSE(h.findGuide(far)->offsets.empty());
    EXPECT_EQ(h.groupDepth(1), 1);
}

// Promotion lifts a group by one level and returns its new parent group. The grandchild, until
// then under kid, gets kid's own parent, guide 1. Promoting kids next makes its guide a primary
// with parent 0, and a group already at the top is refused.
TEST(GroupRestructuring, PromoteMakesPrimariesOrGrandchildren) {
    ThreeLevels t;
    GuideHierarchy& h = t.h;
    EXPECT_EQ(h.promoteGroup(t.grandKids), 2);
    EXPECT_EQ(h.findGuide(t.grandKid)->parent, 1u);
    EXPECT_EQ(h.promoteGroup(t.kids), 0);
    const HierarchyGuide* g = h.findGuide(t.kid);
    EXPECT_EQ(g->parent, 0u);
    // A primary owns its points, so the offsets from the former parent are dropped, and it has no
    // form bound to the scalp until an evaluation makes one.
    EXPECT_TRUE(g->offsets.empty());
    EXPECT_TRUE(g->rootLocal.empty());
    EXPECT_THROW(h.promoteGroup(t.kids), std::invalid_argument);
}

TEST(GroupRestructuring, ReparentChecksEverythingFirst) {
    GuideHierarchy h = siblings();
    const int32_t kids = h.addGroup("kids", 2);
    const uint64_t kid = h.addChildGuide(kids, 1, standingGuide(0.02f, 0));
    const std::string before = h.toJson();
    // The list starts with a valid id and ends with an unknown one. If guides were moved while the
    // list was still being checked, kid would already have changed when 999 throws, and the JSON
    // would differ.
    EXPECT_THROW(h.reparent({kid, 999}, 2), std::invalid_argument);
    EXPECT_EQ(h.toJson(), before);
    h.reparent({kid}, 2);
    EXPECT_EQ(h.findGuide(kid)->parent, 2u);
}

TEST(GroupRestructuring, RemoveGroupTakesSubgroupsAndGuides) {
    GuideHierarchy h = ThreeLevels().h;
    const uint64_t other = h.addGuide(1, standingGuide(3, 0), TubeProfile());
    h.addGroup("c", 0);
    // Takes away b together with kids and grandkids, and so four guides. The guide in group a
    // moves to position 0, which the index has to follow.
    h.removeGroup(2);
    ASSERT_EQ(h.groups.size(), 2u);
    EXPECT_EQ(h.groups[0].name, "a");
    EXPECT_EQ(h.groups[1].name, "c");
    ASSERT_EQ(h.guides.size(), 1u);
    EXPECT_EQ(h.guides[0].id, other);
    expectIndexValid(h);
    // An unknown group id is ignored rather than refused.
    h.removeGroup(12345);
    EXPECT_EQ(h.groups.size(), 2u);
}

TEST(GroupRestructuring, RemoveGroupZeroEmptiesTheHierarchy) {
    // 0 is the parent of every root group, so it names them all.
    GuideHierarchy h = siblings();
    h.addGroup("kids", 2);
    h.removeGroup(0);
    EXPECT_TRUE(h.groups.empty());
    EXPECT_TRUE(h.guides.empty());
    EXPECT_TRUE(h.index.empty());
}

TEST(GroupRestructuring, RenameAndSegments) {
    GuideHierarchy h = siblings();
    // A group may be given the name it already has; its own name does not count as taken.
    h.renameGroup(1, "a");
    h.renameGroup(1, "A");
    EXPECT_EQ(h.group(1)->name, "A");
    h.setGroupSegments(1, 256);
    // Fills the cache, so that the flag checks below show what the next edits do to it.
    h.changeHash();
    h.setGroupSegments(1, 256);
    EXPECT_TRUE(h.changeHashValid.load());
    // The colour is not part of the change hash, so setting it leaves the cached value valid.
    h.setGroupColor(1, Vec3f(1, 0, 0));
    EXPECT_TRUE(h.changeHashValid.load());
    EXPECT_TRUE(h.group(1)->hasColor);
}

TEST(GroupRestructuring, ResetSegmentsTakesTheCommonestCount) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    // Two guides have 5 points and two have 8, which is a tie between 4 and 7 segments. The
    // smaller count wins, and the guides with 8 points are resampled to 5.
    for (int count : {5, 5, 8, 8}) h.addGuide(g, standingGuide(static_cast<float>(count), 0, count), TubeProfile());
    EXPECT_EQ(h.resetGroupSegments(g), 4);
    EXPECT_EQ(h.group(g)->segments, 4);
    for (const HierarchyGuide& guide : h.guides) EXPECT_EQ(guide.points.size(), 5u);

    GuideHierarchy empty;
    const int32_t e = empty.addGroup("e", 0);
    // A guide of one point has no segments to count, so the group ends up with 0, meaning no fixed
    // count.
    empty.addGuide(e, {Vec3f()}, TubeProfile());
    EXPECT_EQ(empty.resetGroupSegments(e), 0);
}

TEST(GroupRestructuring, FrozenGuidesKeepTheirShape) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    const uint64_t frozen = h.addGuide(g, standingGuide(0, 0, 7), TubeProfile());
    h.setAttribute(frozen, "freeze", 1.0f);
    h.mutableGuide(frozen)->ownSegments = true;
    // Three segments would leave 4 points, but the frozen guide keeps its 7 through this call and
    // the reset after it.
    h.setGroupSegments(g, 3);
    h.resetGroupSegments(g);
    EXPECT_EQ(h.findGuide(frozen)->points.size(), 7u);
    EXPECT_TRUE(h.findGuide(frozen)->ownSegments);

    const int32_t kids = h.addGroup("kids", g);
    const uint64_t kid = h.addChildGuide(kids, frozen, standingGuide(0.01f, 0, 7));
    // The child has no freeze value of its own and takes its parent's. A value of its own
    // overrides that: 0 unfreezes it, and NaN counts as not frozen.
    EXPECT_TRUE(h.isFrozen(*h.findGuide(kid)));
    h.setAttribute(kid, "freeze", 0.0f);
    EXPECT_FALSE(h.isFrozen(*h.findGuide(kid)));
    h.setAttribute(kid, "freeze", std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(h.isFrozen(*h.findGuide(kid)));
}

TEST(GuideEdits, SetPointsRefitsLayersAndOffsets) {
    GuideHierarchy h = siblings();
    h.setPointAttribute(1, "w", {1.0f, 2.0f});
    // With a single point left, the layer shrinks to a single value, the one at the root.
    h.setPoints(1, {Vec3f(0, 0, 0)});
    EXPECT_EQ(h.findGuide(1)->pointAttributes.at("w"), std::vector<float>{1.0f});
    const int32_t kids = h.addGroup("kids", 2);
    const uint64_t kid = h.addChildGuide(kids, 2, standingGuide(1.02f, 0));
    // The child was added with 5 points; giving it 7 has to update its stored count as well.
    h.setPoints(kid, standingGuide(1.05f, 0, 7));
    EXPECT_EQ(h.findGuide(kid)->pointCount, 7u);
}

TEST(GuideEdits, PoseTurnsFrameUpWithTheFirstSegment) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    const uint64_t a = h.addGuide(g, {Vec3f(0, 0, 0), Vec3f(1, 0, 0)}, TubeProfile());
    h.mutableGuide(a)->frameUp = Vec3f(0, 0, 1);
    h.mutableGuide(a)->rootLocal = {Vec3f(), Vec3f()};
    // The first segment turns from +x to +y, a quarter turn about z. An up vector along z lies on
    // that axis and stays put, while the up vector (0, 1, 0) used further down is carried to (-1,
    // 0, 0).
    h.replacePoints(a, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    testing::expectNear(h.findGuide(a)->frameUp, Vec3f(0, 0, 1));
    // replacePoints is for poses: the bound form stays, so a later evaluation can return to it.
    EXPECT_EQ(h.findGuide(a)->rootLocal.size(), 2u);
    h.mutableGuide(a)->points = {Vec3f(0, 0, 0), Vec3f(1, 0, 0)};
    h.mutableGuide(a)->frameUp = Vec3f(0, 1, 0);
    h.replacePoints(a, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    testing::expectNear(h.findGuide(a)->frameUp, Vec3f(-1, 0, 0));
    // A list of another length is ignored, so the guide still has its two points.
    h.replacePoints(a, {Vec3f(5, 5, 5)});
    EXPECT_EQ(h.findGuide(a)->points.size(), 2u);
}

TEST(GuideEdits, RemoveGuidesTakesDescendants) {
    GuideHierarchy h = ThreeLevels().h;
    // Guide 1 takes its child and grandchild with it, and the unknown id 4242 is skipped. Guide 2
    // is left.
    h.removeGuides({1, 4242});
    ASSERT_EQ(h.guides.size(), 1u);
    EXPECT_EQ(h.guides[0].id, 2u);
    expectIndexValid(h);
}

TEST(GuideEdits, LockAndUnlock) {
    GuideHierarchy h = siblings();
    const int32_t kids = h.addGroup("kids", 2);
    const uint64_t kid = h.addChildGuide(kids, 1, standingGuide(0.02f, 0));
    const auto offsets = h.findGuide(kid)->offsets;
    // A locked guide stops following its parent, so its offsets are dropped. Unlocking computes
    // them again from the points as they stand, which is why they are compared with a tolerance.
    h.lock(kid);
    EXPECT_TRUE(h.findGuide(kid)->locked);
    EXPECT_TRUE(h.findGuide(kid)->offsets.empty());
    h.unlock(kid);
    EXPECT_FALSE(h.findGuide(kid)->locked);
    ASSERT_EQ(h.findGuide(kid)->offsets.size(), offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) testing::expectNear(h.findGuide(kid)->offsets[i], offsets[i]);
    h.lock(1);  // a primary guide: nothing
    EXPECT_FALSE(h.findGuide(1)->locked);
}

TEST(GuideEdits, ResampleCountsAndOwnSegments) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    h.setGroupSegments(g, 8);
    const uint64_t one = h.addGuide(g, {Vec3f()}, TubeProfile());
    const uint64_t frozen = h.addGuide(g, standingGuide(1, 0), TubeProfile());
    h.setAttribute(frozen, "freeze", 1.0f);
    const uint64_t plain = h.addGuide(g, standingGuide(2, 0), TubeProfile());
    // Only plain is counted: a single point cannot be resampled and a frozen guide is left alone.
    // Eight segments make 9 points and match the group, so the guide is not marked as having its
    // own count.
    EXPECT_EQ(h.resample({one, frozen, plain}, 8, false), 1u);
    EXPECT_FALSE(h.findGuide(plain)->ownSegments);
    EXPECT_EQ(h.findGuide(plain)->points.size(), 9u);
    // Six differs from the group's 8, so the guide now carries its own count.
    EXPECT_EQ(h.resample({plain}, 6, false), 1u);
    EXPECT_TRUE(h.findGuide(plain)->ownSegments);
    // With true as the last argument, guides that have their own count are passed over.
    EXPECT_EQ(h.resample({plain}, 4, true), 0u);
    h.changeHash();
    // No guide qualifies here, so the hash cached just above has to stay valid.
    EXPECT_EQ(h.resample({one}, 4, false), 0u);
    EXPECT_TRUE(h.changeHashValid.load());
}

TEST(GuideEdits, ResampledToGroup) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    const int32_t none = h.addGroup("none", 0);
    h.setGroupSegments(g, 4);
    const std::vector<Vec3f> two{Vec3f(0, 0, 0), Vec3f(4, 0, 0)};
    // The line is 4 long and the group asks for 4 segments, so the 5 points fall on x = 0 to 4.
    const auto five = h.resampledToGroup(g, two);
    ASSERT_EQ(five.size(), 5u);
    for (int i = 0; i < 5; ++i)
        testing::expectNear(five[static_cast<std::size_t>(i)], Vec3f(static_cast<float>(i), 0, 0));
    // A group without a segment count, and an unknown group, hand the points back with their
    // number unchanged.
    EXPECT_EQ(h.resampledToGroup(none, two).size(), 2u);
    EXPECT_EQ(h.resampledToGroup(77, two).size(), 2u);
}

TEST(GuideEdits, SetTubeAlignsChildlessPrimaries) {
    GuideHierarchy h = siblings();
    TubeProfile ribbon;
    ribbon.shape = TubeShape::Ribbon;
    // The change from a round tube to a ribbon asks for the frame to be aligned at the next
    // evaluation. Setting the same ribbon again does not repeat the request.
    h.setTube(1, ribbon);
    EXPECT_TRUE(h.findGuide(1)->alignFrameUp);
    h.mutableGuide(1)->alignFrameUp = false;
    h.setTube(1, ribbon);
    EXPECT_FALSE(h.findGuide(1)->alignFrameUp);

    const int32_t kids = h.addGroup("kids", 2);
    h.addChildGuide(kids, 2, standingGuide(1.02f, 0));
    // Guide 2 has a child, and children are placed by their parent's frames, so its frame is not
    // marked for turning.
    h.setTube(2, ribbon);
    EXPECT_FALSE(h.findGuide(2)->alignFrameUp);
}

TEST(GuideEdits, PointAttributesAndRenames) {
    GuideHierarchy h = siblings();
    // Three values are spread over the guide's 5 points, which sit at 0, 0.5, 1, 1.5 and 2 along
    // the list. The second point gets 5 and the fourth gets 20.
    h.setPointAttribute(1, "w", {0, 10, 30});
    EXPECT_EQ(h.findGuide(1)->pointAttributes.at("w"), (std::vector<float>{0, 5, 10, 20, 30}));
    h.setPointAttribute(1, "w", {});
    EXPECT_TRUE(h.findGuide(1)->pointAttributes.empty());
    h.setAttribute(1, "a", 1.0f);
    h.setPointAttribute(2, "layer", {1.0f});
    // Plain and per-point attributes share one set of names across all guides, so a clash with
    // guide 2's layer is refused although guide 1 does not have it.
    EXPECT_THROW(h.renameAttribute("a", "layer"), std::invalid_argument);
    h.renameAttribute("a", "a");
    h.renameAttribute("a", "b");
    EXPECT_EQ(h.findGuide(1)->attributes.at("b"), 1.0f);
    EXPECT_EQ(h.pointAttributeNames(), std::vector<std::string>{"layer"});
    h.removeAttribute("layer");
    EXPECT_TRUE(h.pointAttributeNames().empty());
}

TEST(GuideEdits, GroomScaleSanitised) {
    GuideHierarchy h;
    // A scale has to be finite and above zero; anything else falls back to 1.
    for (float bad : {0.0f, -2.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        h.setGroomScale(bad);
        EXPECT_EQ(h.groomScale, 1.0f);
    }
    h.setGroomScale(2.0f);
    EXPECT_EQ(h.groomScale, 2.0f);
    h.changeHash();
    h.setGroomScale(2.0f);
    EXPECT_TRUE(h.changeHashValid.load());
}

std::vector<Vec2f> square() { return {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}; }

TEST(TubeShapeLibrary, SetRemoveRenameAndCount) {
    GuideHierarchy h = siblings();
    h.addGuide(1, standingGuide(5, 0), TubeProfile());
    const auto first = h.setTubeShape("leaf", square(), 0);
    // Guides 1 and 2 stand in group b and guide 3 in group a, so the replacement below has to
    // reach across groups.
    for (uint64_t id : {1, 2, 3}) {
        TubeProfile t;
        t.customShape = first;
        h.setTube(id, t);
    }
    // Setting a name again makes a new object, and each guide that used the old one has to point
    // to the new one.
    const auto second = h.setTubeShape("leaf", {{-1, -1}, {1, -1}, {0, 1}}, 0);
    for (const HierarchyGuide& g : h.guides) EXPECT_EQ(g.tube.customShape, second);
    EXPECT_EQ(h.tubeShapeUseCount("leaf"), 3);

    h.renameTubeShape("leaf", "leaf");
    h.setTubeShape("other", square(), 1);
    h.renameTubeShape("leaf", "petal");
    EXPECT_EQ(h.tubeShapeUseCount("petal"), 3);
    EXPECT_EQ(h.tubeShapeUseCount("leaf"), 0);
    EXPECT_EQ(second->name, "leaf");  // the old object is left as it was
    EXPECT_EQ(h.tubeShape("leaf"), nullptr);

    const float width = h.findGuide(1)->tube.width[0];
    // The return value is the number of guides that used the shape. They become plain round but
    // keep their width, and removing the name a second time throws.
    EXPECT_EQ(h.removeTubeShape("petal"), 3);
    EXPECT_TRUE(h.findGuide(1)->tube.isPlainRound());
    EXPECT_EQ(h.findGuide(1)->tube.width[0], width);
    EXPECT_THROW(h.removeTubeShape("petal"), std::invalid_argument);
}

}  // namespace
}  // namespace quorvane
