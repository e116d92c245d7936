#include <quorvane/tools/guide_picking.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "guides/hierarchy_test_support.h"
#include "tools/view/view_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvane {
namespace {

using testing::primaries;
using testing::standingGuide;

// On the top ortho view a guide at x projects to pixel column 10·x + 100
// at row 100 (z = 0), all its points on one pixel.
TEST(GuidePicking, ClicksPickTheNearestWithinTheDistance) {
    const GuideHierarchy h = primaries({0.0f, 1.0f, 3.0f});
    const std::vector<uint64_t> all = {h.guides[0].id, h.guides[1].id, h.guides[2].id};
    const ToolView view = testing::topOrthoView();
    EXPECT_EQ(pickGuides(h, all, view, {{108, 100}}), (std::vector<uint64_t>{all[1]}));
    // A drag within 3 pixels (Manhattan) is a click.
    EXPECT_EQ(pickGuides(h, all, view, {{108, 100}, {109, 101}, {110, 101}}), (std::vector<uint64_t>{all[1]}));
    // Exactly the click distance away picks nothing.
    EXPECT_TRUE(pickGuides(h, all, view, {{120, 100}}, 10.0f).empty());
    EXPECT_EQ(pickGuides(h, all, view, {{120, 100}}, 10.01f), (std::vector<uint64_t>{all[1]}));
    // Equal distances: the earlier candidate.
    EXPECT_EQ(pickGuides(h, all, view, {{105, 100}}), (std::vector<uint64_t>{all[0]}));
    EXPECT_TRUE(pickGuides(h, all, view, {}).empty());
    try {
        pickGuides(h, all, ToolView(), {{0, 0}});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "the view has no matrix");
    }
}

TEST(GuidePicking, LassosWithAndWithoutRoots) {
    GuideHierarchy h = primaries({0.0f, 3.0f});
    // A guide lying along +x from x = 5: its tip is near x = 6.
    const uint64_t lying = h.addGuide(h.findGroup("primary"), {Vec3f(5, 0, 0), Vec3f(6, 0, 0)}, TubeProfile());
    const std::vector<uint64_t> all = {h.guides[0].id, h.guides[1].id, lying, 999};
    const ToolView view = testing::topOrthoView();
    const std::vector<ScreenPoint> aroundTip = {{155, 95}, {165, 95}, {165, 105}, {155, 105}};
    const Projector whole = pixelProjector(view.projection);
    EXPECT_TRUE(guidesInLasso(h, all, whole, aroundTip, true).empty());
    EXPECT_EQ(guidesInLasso(h, all, whole, aroundTip, false), (std::vector<uint64_t>{lying}));
    EXPECT_TRUE(guidesInLasso(h, all, whole, {{155, 95}, {165, 95}}, false).empty());
    EXPECT_EQ(pickGuides(h, all, view, aroundTip), (std::vector<uint64_t>{lying}));
    EXPECT_TRUE(pickGuides(h, all, whole, aroundTip, true, 12, &view.projection).empty());
    const std::vector<ScreenPoint> wide = {{90, 90}, {200, 90}, {200, 110}, {90, 110}};
    EXPECT_EQ(pickGuides(h, all, view, wide), (std::vector<uint64_t>{h.guides[0].id, h.guides[1].id, lying}));
    EXPECT_TRUE(pointInPolygon({1, 1}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
    EXPECT_FALSE(pointInPolygon({3, 1}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
    EXPECT_FALSE(pointInPolygon({1, 1}, {{0, 0}}));
}

TEST(GuidePicking, SelectionModes) {
    EXPECT_EQ(parseSelectionMode("toggle"), SelectionMode::Toggle);
    for (const char* bad : {"Add", "", "replace "}) {
        try {
            parseSelectionMode(bad);
            FAIL() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("a selection mode is replace, add, toggle or deselect, not ") + bad);
        }
    }
    const std::vector<uint64_t> current = {3, 1, 2};
    struct Case {
        SelectionMode mode;
        std::vector<uint64_t> picked, expected;
    };
    const Case cases[] = {
        {SelectionMode::Replace, {5, 5}, {5, 5}},   {SelectionMode::Add, {1, 4, 4, 5}, {3, 1, 2, 4, 5}},
        {SelectionMode::Toggle, {1, 1}, {3, 2, 1}}, {SelectionMode::Toggle, {4, 4}, {3, 1, 2}},
        {SelectionMode::Toggle, {1, 4}, {3, 2, 4}}, {SelectionMode::Deselect, {1, 9}, {3, 2}},
        {static_cast<SelectionMode>(7), {1}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(combineSelection(current, c.picked, c.mode), c.expected) << static_cast<int>(c.mode);
}

TEST(GuidePicking, MirrorSelectionTakesTheLaterOfTiedRoots) {
    GuideHierarchy h = primaries({-1.0f, 1.0f, 0.9f, 1.1f, 2.0f});
    const int32_t other = h.addGroup("other", 0);
    h.addGuide(other, standingGuide(-2.0f, 0.0f), TubeProfile());
    const uint64_t left = h.guides[0].id;
    EXPECT_EQ(mirrorSelection(h, {left}, 0, 0.0f, 0.0f), (std::vector<uint64_t>{h.guides[1].id}));
    // The mirror of x = 1.0 across 0.5 is 0.0: no root there within 0.05.
    EXPECT_TRUE(mirrorSelection(h, {h.guides[1].id}, 0, 0.5f, 0.05f).empty());
    // A guide on the plane is its own mirror.
    EXPECT_EQ(mirrorSelection(h, {h.guides[1].id}, 0, 1.0f, 0.0f), (std::vector<uint64_t>{h.guides[1].id}));
    // The mirror of 0 across 0.5 is 1.0: the nearest root, 0.95, wins.
    GuideHierarchy tie = primaries({0.0f, 0.9f, 1.1f, 0.95f});
    EXPECT_EQ(mirrorSelection(tie, {tie.guides[0].id}, 0, 0.5f, 1.0f), (std::vector<uint64_t>{tie.guides[3].id}));
    // Roots at exactly the same distance: the later one.
    GuideHierarchy exactTie = primaries({0.0f, 0.75f, 1.25f});
    EXPECT_EQ(mirrorSelection(exactTie, {exactTie.guides[0].id}, 0, 0.5f, 1.0f),
              (std::vector<uint64_t>{exactTie.guides[2].id}));
    // Other groups are never mirrors; an axis outside 0..2 mirrors nothing away.
    EXPECT_EQ(mirrorSelection(h, {h.guides.back().id}, 0, 0.0f, 10.0f), (std::vector<uint64_t>{h.guides.back().id}));
    EXPECT_EQ(mirrorSelection(h, {left}, 5, 0.0f, 0.0f), (std::vector<uint64_t>{left}));
}

TEST(GuidePicking, GuidePointPrefersTheNearerOfEquallyCloseOnes) {
    const ToolView view = testing::topOrthoView();
    const Vec3f eye = view.eye, dir = view.viewDirection;
    // Squared pixel distances 25 and 25.5: the one nearer the camera (higher y) wins.
    GuideHierarchy h;
    const int32_t g = h.addGroup("primary", 0);
    const float fiveish = std::sqrt(25.5f) / 10.0f;
    h.addGuide(g, {Vec3f(0.5f, 0.0f, 0.0f)}, TubeProfile());
    h.addGuide(g, {Vec3f(fiveish, 2.0f, 0.0f)}, TubeProfile());
    GuidePick pick;
    ASSERT_TRUE(pickGuidePoint(h, view, 100, 100, 8, eye, dir, nullptr, pick));
    EXPECT_EQ(pick.guide->id, h.guides[1].id);
    EXPECT_EQ(pick.point.y, 2.0f);
    // 25 against 36: the nearer on screen, though farther away.
    GuideHierarchy far;
    const int32_t f = far.addGroup("primary", 0);
    far.addGuide(f, {Vec3f(0.5f, 0.0f, 0.0f)}, TubeProfile());
    far.addGuide(f, {Vec3f(0.6f, 2.0f, 0.0f)}, TubeProfile());
    ASSERT_TRUE(pickGuidePoint(far, view, 100, 100, 8, eye, dir, nullptr, pick));
    EXPECT_EQ(pick.guide->id, far.guides[0].id);
    EXPECT_FALSE(pickGuidePoint(far, view, 100, 100, 4, eye, dir, nullptr, pick));
    // A point the scalp hides does not count (the orthographic margin is
    // a ten-thousandth of 10000 units).
    GuideHierarchy under;
    const int32_t u = under.addGroup("primary", 0);
    under.addGuide(u, {Vec3f(0.2f, -3.0f, 0.0f)}, TubeProfile());
    const auto visibility = makeScalpVisibility(std::make_shared<const ScalpMesh>(testing::flatScalp()), view);
    EXPECT_TRUE(pickGuidePoint(under, view, 100, 100, 8, eye, dir, nullptr, pick));
    EXPECT_FALSE(pickGuidePoint(under, view, 100, 100, 8, eye, dir, visibility.get(), pick));
}

}  // namespace
}  // namespace quorvane
