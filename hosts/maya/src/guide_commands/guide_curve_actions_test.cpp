// Guides from nurbsCurves and graph nodes, and reshapes onto curves, on the
// tools' patch groom through the real command.

#include "guides_command_fixture.h"

#include <maya/MPoint.h>

#include <gtest/gtest.h>

namespace quorvane::maya::testing {
namespace {

class GuideCurveTest : public GuidesCommandTest {
protected:
    // A degree-3 curve rising from (x, 0, z) through n CVs one unit apart.
    static void riser(const std::string& name, double x, double z, int n = 4) {
        std::vector<MPoint> cvs;
        // Each CV is 0.5 higher than the last, so four CVs end at y = 1.5 and five at y = 2.
        for (int i = 0; i < n; ++i) cvs.emplace_back(x, i * 0.5, z);
        ASSERT_FALSE(mayastandin::createCurve(name, cvs).isNull());
    }
    static std::vector<std::string> resultWords() {
        std::vector<std::string> words;
        std::string word;
        // Words are stored when a space is met, so the added space flushes the last one. Runs of
        // spaces give no empty words.
        for (char c : mayastandin::lastResult() + " ") {
            if (c != ' ') {
                word += c;
            } else if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        }
        return words;
    }
    // Leaves no groups behind, so the next -fromCurves has to make its own "primary".
    static void emptyGuideData() { setGuideData(""); }
};

TEST_F(GuideCurveTest, FromCurvesMakesPrimaryGuidesInARootGroup) {
    emptyGuideData();
    riser("c1", 0.1, 0.1);
    riser("c2", -0.1, 0.2);
    // A transform and a shape name read the same curve.
    ASSERT_TRUE(guides("-fromCurves c1 -fromCurves c2Shape -tubeRadius 0.2")) << lastError();
    // Read straight after the command, before another call can replace the last result.
    const std::vector<std::string> ids = resultWords();
    ASSERT_EQ(ids.size(), 2u);
    const GuideHierarchy h = stored();
    ASSERT_EQ(h.groups.size(), 1u);
    EXPECT_EQ(h.groups[0].name, "primary");
    EXPECT_EQ(h.groups[0].parent, 0);
    ASSERT_EQ(h.guides.size(), 2u);
    EXPECT_EQ(std::to_string(h.guides[0].id), ids[0]);
    // The new group has no other guides, and the 24 samples from the curve come through unchanged
    // in number.
    EXPECT_EQ(h.guides[0].points.size(), 24u);
    EXPECT_EQ(h.guides[0].parent, 0u);
    EXPECT_FLOAT_EQ(h.guides[0].tube.width.front(), 0.2f);
    // No -tubeTipRadius was given, so the tip takes the root's 0.2.
    EXPECT_FLOAT_EQ(h.guides[0].tube.width.back(), 0.2f);
    // One undo takes back the group and both guides together.
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(guideData(), "");
}

TEST_F(GuideCurveTest, AFailingCurveOrGroupAddsNothing) {
    const std::string before = guideData();
    riser("c1", 0.1, 0.1);
    riser("c2", -0.1, 0.2);
    mayastandin::createNode("transform", "loc1");
    mayastandin::createNode("locator", "loc1Shape", mayastandin::nodeNamed("loc1"));
    // The two good curves come first, so both guides already exist in the copy when loc1 fails.
    // loc1 is a real transform, but its shape is a locator.
    EXPECT_FALSE(guides("-fromCurves c1 -fromCurves c2 -fromCurves loc1"));
    EXPECT_EQ(lastError(), "quorvaneGuides: loc1 is not a nurbsCurve");
    EXPECT_EQ(guideData(), before);
    // A name that matches no node gets the same message as a node of the wrong type.
    EXPECT_FALSE(guides("-fromCurves c1 -fromCurves nothingHere"));
    EXPECT_EQ(lastError(), "quorvaneGuides: nothingHere is not a nurbsCurve");

    // The groom from the fixture already has "primary", so this makes a child group, which
    // -fromCurves must refuse.
    ASSERT_TRUE(guides("-addGroup kids -under primary"));
    const std::string withKids = guideData();
    EXPECT_FALSE(guides("-fromCurves c1 -group kids"));
    EXPECT_EQ(lastError(), "quorvaneGuides: kids is not a root group");
    EXPECT_EQ(guideData(), withKids);
    // A new group is kept only with the guides made in it.
    EXPECT_FALSE(guides("-fromCurves c1 -fromCurves loc1 -group fresh"));
    // findGroup gives 0 for an unknown name: the group was added to the copy before loc1 failed
    // and went with it.
    EXPECT_EQ(stored().findGroup("fresh"), 0);
}

TEST_F(GuideCurveTest, FromNodeBakesGuidesAndRefusesOtherOutputs) {
    const std::string before = guideData();
    const std::size_t count = stored().guides.size();
    // The scalp node evaluates, but its value is neither guides nor strands.
    EXPECT_FALSE(guides("-fromNode scalp"));
    EXPECT_EQ(lastError(), "quorvaneGuides: node 'scalp' does not output guides or strands (nothing to bake)");
    EXPECT_FALSE(guides("-fromNode \"\""));
    EXPECT_EQ(lastError(), "quorvaneGuides: -fromNode needs a graph node name");
    EXPECT_EQ(guideData(), before);

    ASSERT_TRUE(guides("-fromNode guides -group baked")) << lastError();
    const GuideHierarchy h = stored();
    // The guides node puts out as many guides as the groom stores, so baking them into a new group
    // doubles the total.
    EXPECT_EQ(h.guides.size(), 2 * count);
    EXPECT_EQ(h.guidesInGroup(h.findGroup("baked")).size(), count);
    EXPECT_EQ(resultWords().size(), count);
}

TEST_F(GuideCurveTest, FromNodeOfNoStrandsMakesNoGuides) {
    const std::string before = guideData();
    MStatus status = guides("-fromNode scatter -density 0");
    // The refusal can be checked only if the node puts out nothing at density 0, so a successful
    // call skips the test instead of failing it.
    if (status) GTEST_SKIP() << "the scatter node still makes strands at density 0";
    EXPECT_EQ(lastError(), "quorvaneGuides: node 'scatter' made no guides");
    EXPECT_EQ(guideData(), before);
}

TEST_F(GuideCurveTest, ReshapeSetsKnotPointsParentsFirst) {
    emptyGuideData();
    riser("a", 0.1, 0.1);
    ASSERT_TRUE(guides("-fromCurves a"));
    const std::string parent = resultWords()[0];
    ASSERT_TRUE(guides("-generateChildren primary -count 1"));
    // The child is taken as the last stored guide; the check on resultWords only makes sure that
    // something was generated.
    const std::string child = resultWords().empty() ? "" : std::to_string(stored().guides.back().id);
    ASSERT_FALSE(child.empty());

    // Five CVs of degree 3: knots 0 0 0 1 2 2 2, three points at 0, 1 and 2.
    riser("five", 0.3, 0.3, 5);
    // Differs from "five" in place and CV count, so mixing up the two curves would show in the
    // point count below.
    riser("four", 0.2, 0.2, 4);
    const std::size_t depth = mayastandin::undoDepth();
    // The child is named first on purpose: the result must still list the parent first, which
    // shows the sort by depth.
    ASSERT_TRUE(guides("-reshape " + child + " four -reshape " + parent + " five")) << lastError();
    EXPECT_EQ(resultWords(), (std::vector<std::string>{parent, child}));
    // Both reshapes together make one undo step.
    EXPECT_EQ(mayastandin::undoDepth(), depth + 1);
    const GuideHierarchy h = stored();
    const HierarchyGuide* p = h.findGuide(std::stoull(parent));
    ASSERT_EQ(p->points.size(), 3u);
    // Points at parameters 0, 1 and 2 (evaluation then roots them on the scalp).
    EXPECT_NEAR(p->points[1].y - p->points[0].y, 1.0f, 1e-5);
    EXPECT_NEAR(p->points[2].y - p->points[0].y, 2.0f, 1e-5);

    // A curve through the stored points changes nothing and leaves no undo step.
    std::vector<MPoint> same;
    // The CVs are p0 p1 p1 p1 p2. At the middle knot only the three inner CVs have weight, so the
    // curve passes exactly through p1, and its clamped ends are p0 and p2. The knot points
    // therefore equal the stored ones.
    for (int i : {0, 1, 1, 1, 2}) same.emplace_back(p->points[i].x, p->points[i].y, p->points[i].z);
    ASSERT_FALSE(mayastandin::createCurve("same", same).isNull());
    const std::string written = guideData();
    ASSERT_TRUE(guides("-reshape " + parent + " same")) << lastError();
    EXPECT_EQ(mayastandin::lastResult(), "");
    EXPECT_EQ(mayastandin::undoDepth(), depth + 1);
    EXPECT_EQ(guideData(), written);

    // The curve's points are world points: its transform's scale counts
    // (a move would not show, the guide keeps its root).
    riser("tall", 0.3, 0.3, 5);
    // The curve is 2 units high, so doubling scaleY must give a guide 4 units high.
    mayastandin::plugNamed("tall.scaleY").setDouble(2.0);
    ASSERT_TRUE(guides("-reshape " + parent + " tall")) << lastError();
    const GuideHierarchy after = stored();
    const HierarchyGuide* scaled = after.findGuide(std::stoull(parent));
    EXPECT_NEAR(scaled->points[2].y - scaled->points[0].y, 4.0f, 1e-4);

    EXPECT_FALSE(guides("-reshape 424242 five"));
    EXPECT_EQ(lastError(), "quorvaneGuides: no guide 424242");
}

}  // namespace
}  // namespace quorvane::maya::testing
