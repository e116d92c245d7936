/*
 * Checks which guides a group, level or hidden-group filter returns, and how a soft selection
 * weighs the neighbours of a picked guide. The hierarchies are built from root positions along one
 * axis, so the expected distances can be read from the numbers passed in. Expected ids are taken
 * from the hierarchy itself, not written as constants.
 */
#include <quorvane/tools/guide_selection.h>

#include <quorvane/guides/guide_hierarchy.h>

#include "guides/hierarchy_test_support.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using testing::primaries;
using testing::standingGuide;

TEST(GuideSelection, GuidesAtGroupsLevelsAndHiddenGroups) {
    GuideHierarchy h = primaries({0.0f, 1.0f});
    const int32_t kids = h.addGroup("kids", h.findGroup("primary"));
    const uint64_t child = h.addChildGuide(kids, h.guides[0].id, standingGuide(0.1f, 0.0f));
    EXPECT_TRUE(guidesAt(h, 0, "nowhere").empty());
    EXPECT_EQ(guidesAt(h, 1, ""), (std::vector<uint64_t>{child}));
    EXPECT_EQ(guidesAt(h, -1, "").size(), 3u);
    EXPECT_EQ(guidesAt(h, -1, "", {"primary"}), (std::vector<uint64_t>{child}));
    // The child sits at depth 1, yet level 0 finds it because the group name overrides the level.
    EXPECT_EQ(guidesAt(h, 0, "kids"), (std::vector<uint64_t>{child}));
}

TEST(GuideSelection, SoftSelectionStaysInTheSelectedGroups) {
    GuideHierarchy h = primaries({0.0f, 0.2f, 2.0f});
    const int32_t other = h.addGroup("other", 0);
    const uint64_t near = h.addGuide(other, standingGuide(0.05f, 0.0f), TubeProfile());
    const uint64_t first = h.guides[0].id;
    std::map<uint64_t, float> w = softSelection(h, {first, 999}, 0.0f);
    // Id 999 matches no guide and is dropped, and a zero radius adds no neighbours.
    EXPECT_EQ(w, (std::map<uint64_t, float>{{first, 1.0f}}));
    w = softSelection(h, {first}, 1.0f);
    ASSERT_EQ(w.size(), 2u);
    // The roots lie 0.2 apart with radius 1, so the weight is (1 - 0.2²)² = 0.96². The guide at
    // 2.0 is out of reach, and the one at 0.05 belongs to another group.
    EXPECT_NEAR(w.at(h.guides[1].id), 0.96f * 0.96f, 1e-5f);
    EXPECT_EQ(w.count(near), 0u);
}

TEST(GuideSelection, SoftSelectionOfAGuideWithoutPointsWeighsNoOther) {
    // The second guide stands near the origin, where an empty guide has no root.
    GuideHierarchy h = primaries({0.0f, 0.05f});
    const uint64_t empty = h.addGuide(h.findGroup("primary"), {}, TubeProfile());
    const std::map<uint64_t, float> w = softSelection(h, {empty}, 1.0f);
    EXPECT_EQ(w, (std::map<uint64_t, float>{{empty, 1.0f}}));
}

}  // namespace
}  // namespace quorvane
