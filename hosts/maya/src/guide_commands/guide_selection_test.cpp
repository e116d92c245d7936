// The selection actions and the queries on the patch groom's nine guides.

#include "guides_command_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvane::maya::testing {
namespace {

// Tests name guides by their position, 0 to 8, and the helpers turn positions into IDs. SetUp
// stops at once unless there are exactly nine guides, since an index up to 8 would otherwise read
// past the end of ids.
class GuideSelectionActions : public GuidesCommandTest {
protected:
    void SetUp() override {
        GuidesCommandTest::SetUp();
        ids = guideIds();
        ASSERT_EQ(ids.size(), 9u);
    }
    // Starts with a space before each flag, so the text can be put straight after an action:
    // positions 0 and 1 give two -guide flags.
    std::string pick(std::initializer_list<int> positions) const {
        std::string text;
        for (int p : positions) text += " -guide " + ids[p];
        return text;
    }
    // The same IDs as selection() and lastResult() print them, parted by single spaces with none
    // in front.
    std::string texts(std::initializer_list<int> positions) const {
        std::string text;
        for (int p : positions) text += (text.empty() ? "" : " ") + ids[p];
        return text;
    }
    // Reads the stored data afresh on each call, so it sees the last command's effect. The ID must
    // be a stored guide's, as the lookup is dereferenced unchecked.
    bool frozen(const std::string& id) const {
        const GuideHierarchy h = stored();
        return h.isFrozen(*h.findGuide(std::stoull(id)));
    }
    std::vector<std::string> ids;
};

// Each step starts from the selection the one before it left, so the order of the calls matters.
TEST_F(GuideSelectionActions, ModesCombineWithTheCurrentSelection) {
    ASSERT_TRUE(guides("-select" + pick({0, 1})));
    EXPECT_EQ(selection(), texts({0, 1}));
    EXPECT_EQ(mayastandin::lastResult(), texts({0, 1}));
    ASSERT_TRUE(guides("-select -append" + pick({1, 2})));
    EXPECT_EQ(selection(), texts({0, 1, 2})) << "an appended guide already selected stays once";
    ASSERT_TRUE(guides("-select -toggle" + pick({0, 3})));
    // Guide 0 was selected and goes, guide 3 was not and comes in at the end.
    EXPECT_EQ(selection(), texts({1, 2, 3}));
    ASSERT_TRUE(guides("-select -toggle" + pick({4, 4})));
    EXPECT_EQ(selection(), texts({1, 2, 3})) << "toggling one guide twice keeps its state";
    ASSERT_TRUE(guides("-select -deselect" + pick({2})));
    EXPECT_EQ(selection(), texts({1, 3}));
    // Guide 5 is not selected, so if -deselect won, the selection would stay at 1 and 3.
    ASSERT_TRUE(guides("-select -append -deselect" + pick({5})));
    EXPECT_EQ(selection(), texts({1, 3, 5})) << "-append wins over -deselect";
}

TEST_F(GuideSelectionActions, SelectWithoutSelectorsPicksTheCurrentSelection) {
    // Picked as 2 then 1 on purpose: the selection keeps the order of the picks, not that of the
    // hierarchy.
    ASSERT_TRUE(guides("-select" + pick({2, 1})));
    const size_t depth = mayastandin::undoDepth();
    ASSERT_TRUE(guides("-select"));
    EXPECT_EQ(selection(), texts({2, 1}));
    EXPECT_EQ(mayastandin::undoDepth(), depth + 1) << "the unchanged rewrite is one undo step";
    // The targets are the selection itself, so toggling or deselecting them leaves nothing.
    ASSERT_TRUE(guides("-select -toggle"));
    EXPECT_EQ(selection(), "");
    ASSERT_TRUE(guides("-select" + pick({2, 1})));
    ASSERT_TRUE(guides("-select -deselect"));
    EXPECT_EQ(selection(), "");
}

TEST_F(GuideSelectionActions, GroupAndLevelSelectors) {
    ASSERT_TRUE(guides("-select -group primary"));
    EXPECT_EQ(selection(), texts({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // An unknown group picks no guides and still succeeds, so the old selection is replaced by an
    // empty one.
    ASSERT_TRUE(guides("-select -group nothing"));
    EXPECT_EQ(selection(), "");
    ASSERT_TRUE(guides("-select -level 0"));
    EXPECT_EQ(selection(), texts({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // All nine guides are on level 0, so level 1 picks none.
    ASSERT_TRUE(guides("-select -level 1"));
    EXPECT_EQ(selection(), "");
}

TEST_F(GuideSelectionActions, AnUnknownIdLeavesTheSelection) {
    ASSERT_TRUE(guides("-select" + pick({0})));
    // Guide 1 exists, but the unknown ID beside it refuses the call before anything is written.
    EXPECT_FALSE(guides("-select" + pick({1}) + " -guide 999999"));
    EXPECT_EQ(lastError(), "quorvaneGuides: no guide 999999");
    EXPECT_EQ(selection(), texts({0}));
}

TEST_F(GuideSelectionActions, MirrorSelectionAxisTexts) {
    EXPECT_FALSE(guides("-mirrorSelection w" + pick({0})));
    EXPECT_EQ(lastError(), "quorvaneGuides: -mirrorSelection takes x, y or z");
    // Y and 1 both name axis 1, so the two calls must select the same guide. Both name guide 0 and
    // replace the selection, so the first result does not feed the second.
    ASSERT_TRUE(guides("-mirrorSelection Y" + pick({0})));
    const std::string upper = selection();
    ASSERT_TRUE(guides("-mirrorSelection 1" + pick({0})));
    EXPECT_EQ(selection(), upper);
    EXPECT_NE(upper, "") << "with any distance allowed, a mirror image is always found";
}

TEST_F(GuideSelectionActions, FreezeOthersAndClearingInOneUndoStep) {
    const std::string original = guideData();
    // Guides 0 and 1 stay free and the other seven are frozen; guide 5 stands for them.
    ASSERT_TRUE(guides("-select -freezeOthers" + pick({0, 1})));
    EXPECT_FALSE(frozen(ids[0]));
    EXPECT_TRUE(frozen(ids[5]));
    const std::string frozenText = guideData();
    const size_t depth = mayastandin::undoDepth();
    ASSERT_TRUE(guides("-clearSelection -freezeOthers"));
    EXPECT_EQ(selection(), "");
    // Clearing the selection removes the freeze attribute altogether and does not merely set it to
    // zero.
    for (const HierarchyGuide& g : stored().guides) EXPECT_EQ(g.attributes.count("freeze"), 0u) << g.id;
    EXPECT_EQ(mayastandin::undoDepth(), depth + 1);
    // The first undo brings back the frozen guides and their selection, the second the state
    // before either call.
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(guideData(), frozenText);
    EXPECT_EQ(selection(), texts({0, 1}));
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(guideData(), original);
    EXPECT_EQ(selection(), "");
}

TEST_F(GuideSelectionActions, Queries) {
    ASSERT_TRUE(guides("-listGuides primary"));
    EXPECT_EQ(mayastandin::lastResult(), texts({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(guides("-listGuides hair"));
    EXPECT_EQ(lastError(), "quorvaneGuides: no guide group named hair");
    ASSERT_TRUE(guides("-listAttributes"));
    EXPECT_EQ(mayastandin::lastResult(), "");
    // Setting the attribute on one guide is enough for its name to be listed.
    ASSERT_TRUE(guides("-setAttribute clump -value 0.5" + pick({0})));
    ASSERT_TRUE(guides("-listAttributes"));
    EXPECT_EQ(mayastandin::lastResult(), "clump");

    const HierarchyGuide first = stored().guides[0];
    ASSERT_TRUE(guides("-guidePoints " + ids[0]));
    std::vector<double> values;
    std::istringstream in(mayastandin::lastResult());
    for (double v; in >> v;) values.push_back(v);
    // Three numbers for each point. The comparisons below allow a small difference because the
    // values have been through text.
    ASSERT_EQ(values.size(), first.points.size() * 3);
    EXPECT_NEAR(values[0], first.points[0].x, 1e-5);
    EXPECT_NEAR(values[2], first.points[0].z, 1e-5);
    EXPECT_FALSE(guides("-guidePoints 12x"));
    EXPECT_EQ(lastError(), "quorvaneGuides: no guide 12x");
    ASSERT_TRUE(guides("-guidePoints " + ids[0] + " -evaluated"));
}

TEST_F(GuideSelectionActions, GroupLinesAndPointCounts) {
    ASSERT_TRUE(guides("-addGroup kids -under primary"));
    ASSERT_TRUE(guides("-listGroups"));
    const std::string lines = mayastandin::lastResult();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // Only the # of the color is checked.
    EXPECT_EQ(lines.rfind("primary||0|9|#", 0), 0u) << lines;
    // Result entries are joined by spaces, so the leading space shows that the group starts a line
    // of its own.
    EXPECT_NE(lines.find(" kids|primary|1|0|#"), std::string::npos) << lines;

    setGuideData("");
    ASSERT_TRUE(guides("-listGroups")) << lastError();
    EXPECT_EQ(mayastandin::lastResult(), "") << "no groups, no lines";

    GuideHierarchy h;
    const int32_t group = h.addGroup("primary", 0);
    // The guides get the IDs 7 and 8. They have 1 and 3 points, and the counts reported are 0 and
    // 2, one less than the points each holds.
    h.addGuide(group, {Vec3f{0.0f, 0.0f, 0.0f}}, TubeProfile(), 7);
    h.addGuide(group, {Vec3f{0.0f, 0.0f, 0.0f}, Vec3f{0.0f, 1.0f, 0.0f}, Vec3f{0.0f, 2.0f, 0.0f}}, TubeProfile(), 8);
    setGuideData(h.toJson());
    ASSERT_TRUE(guides("-pointCounts"));
    EXPECT_EQ(mayastandin::lastResult(), "0 2");
    // Unlike -select, which refuses an unknown ID, this query passes over guide 99 and reports
    // only guide 8.
    ASSERT_TRUE(guides("-pointCounts -guide 8 -guide 99"));
    EXPECT_EQ(mayastandin::lastResult(), "2") << "IDs of no guide are skipped";
}

}  // namespace
}  // namespace quorvane::maya::testing
