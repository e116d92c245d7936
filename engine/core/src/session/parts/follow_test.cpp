/*
 * Tests how a groom follows its scalp, both in size and in pose. The first part changes the
 * scalp's area through a session and checks the scale, its notice and what happens when the graph
 * cannot be rebuilt. The second part poses a scalp away from its rest points: the graph runs at
 * rest, and its strands are carried onto the current pose afterwards. The carry functions for
 * strands, guides, hierarchies and histories are also called directly, and the last tests cover
 * shared, estimated and lazy carries.
 */
#include <quorvane/cards/follow_carry.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/session/pose_carry.h>
#include <quorvane/cards/scalp_carry.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/cards/surface_frame.h>

#include "session_test_meshes.h"
#include "session_test_operators.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>

namespace quorvane {
namespace {

using session_testing::chainGraph;
using session_testing::flatGrid;
using session_testing::runs;

// Works on a copy, so a scalp's own points can be passed in and stay as they are.
std::vector<Vec3f> moved(const std::vector<Vec3f>& points, const Vec3f& by) {
    std::vector<Vec3f> out = points;
    for (Vec3f& p : out) p = p + by;
    return out;
}

// The flat grid with its rest pose where it lies and its points lifted.
std::shared_ptr<const ScalpMesh> posedGrid(float lift) {
    ScalpMesh mesh = flatGrid(4);
    mesh.setRestPoints(mesh.points);
    // withPoints() keeps the rest points set above. A lift of 0 therefore gives a scalp that has a
    // rest pose and lies on it.
    return std::make_shared<const ScalpMesh>(mesh.withPoints(moved(mesh.points, Vec3f(0.0f, 0.0f, lift))));
}

// Puts perTriangle equal strands on each triangle, each two points long and standing 0.5 along z.
// Ids start at 1 and run triangle by triangle, so the strand at index i belongs to triangle i /
// perTriangle.
std::shared_ptr<const StrandSet> strandsOnEveryTriangle(const ScalpMesh& scalp, std::size_t perTriangle) {
    auto set = std::make_shared<StrandSet>();
    uint64_t id = 1;
    for (std::size_t t = 0; t < scalp.triangles.size(); ++t) {
        for (std::size_t k = 0; k < perTriangle; ++k) {
            const StrandRoot root{static_cast<int32_t>(t), 0.2f, 0.3f};
            const Vec3f p = scalp.positionAt(root);
            set->addStrand(id++, {p, p + Vec3f(0.0f, 0.0f, 0.5f)}, {}, root);
        }
    }
    return set;
}

class FollowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session_testing::registerSessionTestOperators(); }
};

TEST_F(FollowTest, FourTimesTheAreaScalesTheGroomTwiceAndSaysSo) {
    GroomData data;
    data.graphJson = chainGraph();
    data.scalp = session_testing::sharedFlatGrid(4);
    GroomSession session(std::move(data));
    EXPECT_EQ(session.groomScale(), 1.0);
    const ScalpMesh& scalp = *session.data().scalp;
    // This is a new object with the same points and triangles. The session compares content, so no
    // scale change and no notice may follow.
    session.setScalp(std::make_shared<const ScalpMesh>(
        ScalpMesh(std::vector<Vec3f>(moved(scalp.points, Vec3f(0, 0, 0))), scalp.triangles)));
    EXPECT_EQ(session.scaleNoticeSerial(), 0u);  // equal content: kept
    std::vector<Vec3f> doubled = scalp.points;
    // Doubling the coordinates makes the area four times as large. The groom scales by the square
    // root of that, 2, while the notice names the growth of the area, 300%.
    for (Vec3f& p : doubled) p = p * 2.0f;
    session.setScalp(std::make_shared<const ScalpMesh>(ScalpMesh(doubled, scalp.triangles)));
    EXPECT_EQ(session.groomScale(), 2.0);
    EXPECT_EQ(session.scaleNoticeSerial(), 1u);
    EXPECT_EQ(
        session.scaleNotice(),
        "Quorvane: the scalp's area changed 300%: the groom scaled x2.00. Set Scale Reference to keep its sizes.");
    EXPECT_TRUE(session.hasGraph());
    // The measuring "spacing" of the source doubles with the groom.
    const ViewResult& result = session.view(ViewRequest{});
    EXPECT_TRUE(result.errors.empty());
    // Without the scale, this bound would be 3.0; the doubled spacing makes it 6.0.
    EXPECT_EQ(result.boundsHigh.x, 6.0f);
    // Off returns the groom to its own size without a notice.
    session.setScaleSource(2);
    EXPECT_EQ(session.groomScale(), 1.0);
    EXPECT_EQ(session.scaleNoticeSerial(), 1u);
}

// A type whose operators can no longer be made once told so.
bool& refuseFlaky() {
    // The flag is shared by the factory registered below and the test, which has to lower it again
    // before it ends.
    static bool refuse = false;
    return refuse;
}

TEST_F(FollowTest, AGraphThatCannotBeRebuiltKeepsTheScaleAndSaysWhy) {
    // The type stays in the built-in registry after this test, so its factory must work again
    // whenever the flag is down.
    OperatorRegistry::builtin().add("TestFlaky", OperatorInfo{}, [] {
        if (refuseFlaky()) throw std::runtime_error("TestFlaky: no longer available");
        return std::unique_ptr<Operator>(new session_testing::TestShapeOp);
    });
    GroomData data;
    data.graphJson =
        "{\"version\": 1, \"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\"},"
        "{\"name\": \"out\", \"type\": \"TestFlaky\"}],"
        "\"connections\": [{\"from\": \"src\", \"to\": \"out\", \"input\": \"strands\"}], \"output\": \"out\"}";
    data.scalp = session_testing::sharedFlatGrid(4);
    GroomSession session(std::move(data));
    // The flag goes up only after the session has built its graph once. The first build succeeds
    // and the one that setScalp() asks for throws.
    refuseFlaky() = true;
    std::vector<Vec3f> doubled = session.data().scalp->points;
    for (Vec3f& p : doubled) p = p * 2.0f;
    // The exception must not leave setScalp(). The session keeps scale 1 without a notice and
    // holds the reason for the next view.
    session.setScalp(std::make_shared<const ScalpMesh>(ScalpMesh(doubled, session.data().scalp->triangles)));
    // Lowered before the first ASSERT, which could leave the test early and leave the type refused
    // for others.
    refuseFlaky() = false;
    EXPECT_EQ(session.groomScale(), 1.0);
    EXPECT_EQ(session.scaleNoticeSerial(), 0u);
    const ViewResult& result = session.view(ViewRequest{});
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0],
              "groom scale: the graph could not be rebuilt at scale x2.00, so the groom keeps its sizes: TestFlaky: no "
              "longer available");
    // The graph built earlier is still in place, so the view delivers strands next to the error.
    EXPECT_TRUE(result.sourceStrands);
    // The next scale change that rebuilds clears it.
    session.setScaleSource(2);
    // The first call switched scaling off; this one asks for the factor 2 again, and with the
    // factory working the rebuild succeeds and the error goes.
    session.setScaleSource(0);
    EXPECT_EQ(session.groomScale(), 2.0);
    EXPECT_TRUE(session.view(ViewRequest{}).errors.empty());
}

TEST_F(FollowTest, ControlsDrivingMeasuringParamsScaleWithTheGroom) {
    GroomData data;
    data.graphJson =
        "{\"version\": 1, \"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\","
        " \"paramControls\": {\"spacing\": \"gap\"}}], \"output\": \"src\"}";
    data.scalp = session_testing::sharedFlatGrid(4);
    data.controls = {{"gap", 1.5f}};
    GroomSession session(std::move(data));
    // The source's bound is three spacings, and the control sets the spacing: 3 * 1.5 = 4.5.
    EXPECT_EQ(session.view(ViewRequest{}).boundsHigh.x, 4.5f);
    std::vector<Vec3f> doubled = session.data().scalp->points;
    for (Vec3f& p : doubled) p = p * 2.0f;
    session.setScalp(std::make_shared<const ScalpMesh>(ScalpMesh(doubled, session.data().scalp->triangles)));
    ASSERT_EQ(session.groomScale(), 2.0);
    // The control's value takes the place of the node's own parameter, so the scale has to reach
    // it as well: 1.5 * 2 * 3 = 9.
    EXPECT_EQ(session.view(ViewRequest{}).boundsHigh.x, 9.0f);
}

TEST_F(FollowTest, ASecondScalpsPointsJoinEveryHistoryFrame) {
    GroomData data;
    data.graphJson = chainGraph();
    data.scalp = session_testing::sharedFlatGrid(2);
    ScalpMesh other = flatGrid(1);
    // The second scalp is shifted by 5, so its points cannot be mistaken for those of the first.
    other = other.withPoints(moved(other.points, Vec3f(5.0f, 0.0f, 0.0f)));
    data.scalps = {{"brow", std::make_shared<const ScalpMesh>(other)}};
    GroomSession session(std::move(data));
    const std::vector<Vec3f> own = moved(session.data().scalp->points, Vec3f(0.0f, 0.0f, 0.1f));
    // One frame fits the main scalp, one has 3 points where the grid has 9, and one is empty.
    const auto history =
        makeScalpHistory(1.0 / 24.0, {own, std::vector<Vec3f>(3), {}}, {-1.0 / 24.0, -2.0 / 24.0, -3.0 / 24.0});
    session.setScalpHistory(history);
    ExternalInputs inputs;
    session.view(ViewRequest{});
    session.buildExternalInputs(inputs);
    const auto* entry = inputs.find("scalpHistory");
    ASSERT_NE(entry, nullptr);
    const auto seen = std::get<std::shared_ptr<const ScalpHistory>>(entry->value);
    ASSERT_EQ(seen->frames.size(), 3u);
    // The joined frame holds the main scalp's past points followed by the second scalp's points.
    // The given history says nothing about the second scalp, so its present points stand in.
    ASSERT_EQ(seen->frames[0].size(), own.size() + other.points.size());
    EXPECT_TRUE(std::equal(own.begin(), own.end(), seen->frames[0].begin()));
    EXPECT_EQ(seen->frames[0].back(), other.points.back());
    // A frame of the wrong count becomes empty instead of being joined. It keeps its place in the
    // list, so the times still match the frames by index.
    EXPECT_TRUE(seen->frames[1].empty());
    EXPECT_TRUE(seen->frames[2].empty());
    EXPECT_EQ(seen->times, history->times);
    // Kept while its sources stay.
    session.view(ViewRequest{});
    ExternalInputs again;
    session.buildExternalInputs(again);
    // Neither history nor scalp may be joined anew when nothing has changed, or the graph would
    // see new inputs in each view.
    EXPECT_TRUE(sameValue(again.find("scalpHistory")->value, entry->value));
    EXPECT_TRUE(sameValue(again.find("scalp")->value, inputs.find("scalp")->value));
}

TEST_F(FollowTest, ScalpWithoutRestPointsIsSaidOnce) {
    GroomData data;
    data.graphJson = chainGraph();
    data.scalp = session_testing::sharedFlatGrid(3);
    // Following is asked for, but the shared grid was never given rest points.
    data.followScalp = true;
    GroomSession session(std::move(data));
    // Kept by value, so the next view cannot change the messages examined here.
    const ViewResult first = session.view(ViewRequest{});
    ASSERT_EQ(first.messages.size(), 1u);
    EXPECT_EQ(first.messages[0].text,
              "followScalp: the scalp has no rest pose (give the groom a rest mesh); the groom evaluates on the scalp "
              "as it is");
    EXPECT_FALSE(first.messages[0].isError);
    // The message belongs to the first view only, although the state it describes goes on.
    EXPECT_TRUE(session.view(ViewRequest{}).messages.empty());
    EXPECT_FALSE(session.following());
}

TEST_F(FollowTest, PoseChangesRerunNoNodeAndCarryOnce) {
    GroomData data;
    data.graphJson = chainGraph();
    data.scalp = posedGrid(1.0f);
    data.followScalp = true;
    GroomSession session(std::move(data));
    const ViewResult first = session.view(ViewRequest{});
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    EXPECT_TRUE(session.following());
    ASSERT_TRUE(first.sourceStrands);
    // The graph made its strands at z = 0 on the rest pose, and the carry lifted them with the
    // scalp to 1.
    EXPECT_NEAR(first.boundsLow.z, 1.0f, 1e-5f);
    // With the pose unchanged, the carried set is handed out again and not made a second time.
    EXPECT_EQ(session.view(ViewRequest{}).sourceStrands, first.sourceStrands);

    // The counts are read just before the pose change, so any run caused by it would show as a
    // difference.
    const int sourceRuns = runs()["TestSource"];
    const int shapeRuns = runs()["TestShape"];
    session.updateScalpPoints(moved(session.data().scalp->restPoints, Vec3f(0.0f, 0.0f, 2.0f)));
    const ViewResult& second = session.view(ViewRequest{});
    EXPECT_EQ(runs()["TestSource"], sourceRuns);
    EXPECT_EQ(runs()["TestShape"], shapeRuns);
    // No node ran again, yet the strands are a new set: only the carry was repeated, now for a
    // lift of 2.
    EXPECT_NE(second.sourceStrands, first.sourceStrands);
    EXPECT_NEAR(second.boundsLow.z, 2.0f, 1e-5f);
    EXPECT_EQ(session.groomScale(), 1.0);

    // At rest nothing is followed and the strands are the graph's own.
    session.updateScalpPoints(session.data().scalp->restPoints);
    const ViewResult& rest = session.view(ViewRequest{});
    EXPECT_FALSE(session.following());
    EXPECT_NEAR(rest.boundsLow.z, 0.0f, 1e-6f);
}

TEST_F(FollowTest, UpdateScalpPointsRefusesAnotherCount) {
    GroomData data;
    data.graphJson = chainGraph();
    data.scalp = posedGrid(0.5f);
    GroomSession session(std::move(data));
    // Holds the scalp from before the call, to show that a refused update leaves the session with
    // the very same object.
    const auto scalp = session.data().scalp;
    try {
        session.updateScalpPoints(std::vector<Vec3f>(3));
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        // A grid of 4 by 4 cells has 5 * 5 = 25 points.
        EXPECT_STREQ(error.what(), "updateScalpPoints: 3 points for a scalp of 25");
    }
    EXPECT_EQ(session.data().scalp, scalp);
}

// With the scalp on its rest points there is nothing to move, so the input pointer itself comes
// back without a copy. A null set stays null.
TEST_F(FollowTest, CarryAtRestReturnsTheSameSet) {
    const auto scalp = posedGrid(0.0f);
    const auto strands = strandsOnEveryTriangle(*scalp, 1);
    const ScalpMesh rest = scalp->withPoints(scalp->restPoints);
    EXPECT_EQ(carryOntoScalp(strands, rest, *scalp), strands);
    EXPECT_EQ(carryOntoScalp(nullptr, rest, *scalp), nullptr);
}

TEST_F(FollowTest, OneMovedTriangleLeavesOtherStrandsBitIdentical) {
    const ScalpMesh rest = flatGrid(8);
    std::vector<Vec3f> points = rest.points;
    // Only the corner point rises. The faces at that corner tilt, and so do the vertex normals of
    // its neighbours.
    points[0] = points[0] + Vec3f(0.0f, 0.0f, 0.25f);
    const ScalpMesh current(points, rest.triangles);
    const auto strands = strandsOnEveryTriangle(rest, 20);
    auto withInstances = std::make_shared<StrandSet>(*strands);
    auto instances = std::make_shared<InstanceSet>();
    InstanceSet::Instance onMoved;
    // With 20 strands on each triangle, strand 1 lies on triangle 0, at the lifted corner.
    onMoved.strand = 1;
    onMoved.direction = Vec3f(1.0f, 0.0f, 0.0f);
    instances->instances.push_back(onMoved);
    withInstances->setInstances(instances);
    const std::shared_ptr<const StrandSet> input = withInstances;

    const auto carried = carryOntoScalp(input, rest, current);
    ASSERT_NE(carried, input);
    // Roots and ids do not depend on the pose, so the carried set shares these arrays with its
    // input; equal data pointers prove it.
    EXPECT_EQ(carried->roots().data(), input->roots().data());
    EXPECT_EQ(carried->ids().data(), input->ids().data());
    std::size_t movedStrands = 0;
    for (std::size_t i = 0; i < input->strandCount(); ++i) {
        const auto& tri = rest.triangles[static_cast<std::size_t>(input->roots()[i].face)];
        // Vertex normals next to the moved corner turn too.
        const auto nearCorner = [](int32_t v) { return v % 9 <= 1 && v / 9 <= 1; };
        // A grid of 8 cells has 9 points in a row, so v % 9 is the column and v / 9 the row. Point
        // 10 is column 1, row 1 and counts as near; point 2 is column 2 and does not.
        const bool touches = nearCorner(tri[0]) || nearCorner(tri[1]) || nearCorner(tri[2]);
        // Bytes are compared, without a tolerance: a strand away from the corner has to be left as
        // it was, not mapped by an almost unmoved frame that would add rounding.
        const bool same = std::memcmp(carried->strandPoints(i), input->strandPoints(i),
                                      sizeof(Vec3f) * input->strandPointCount(i)) == 0;
        if (touches) {
            ++movedStrands;
            EXPECT_FALSE(same) << i;
        } else {
            EXPECT_TRUE(same) << i;
        }
    }
    // Guards against a loop in which no strand counted as moved and the first branch was never
    // tested.
    EXPECT_GT(movedStrands, 0u);
    // Moved points are exactly what the strand's frame mapping gives.
    for (std::size_t i = 0; i < input->strandCount(); ++i) {
        // This also runs over the untouched strands, so for an unmoved triangle the mapping must
        // give back the same bits.
        const FrameMapping mapping = frameMappingAt(rest, current, input->roots()[i]);
        for (std::size_t k = 0; k < input->strandPointCount(i); ++k) {
            const Vec3f expected = mapping.mapPoint(input->strandPoints(i)[k]);
            ASSERT_EQ(std::memcmp(&carried->strandPoints(i)[k], &expected, sizeof(Vec3f)), 0) << i << " " << k;
        }
    }
    // The instance on a moved strand turns with it.
    ASSERT_TRUE(carried->instances());
    // The direction started as (1, 0, 0), so a z part can only come from the turn of the surface.
    EXPECT_NE(carried->instances()->instances[0].direction.z, 0.0f);
}

TEST_F(FollowTest, HistoryAndGuidesCarryToRest) {
    const auto scalp = posedGrid(1.0f);
    const ScalpMesh rest = scalp->withPoints(scalp->restPoints);
    // One point too few, so the frame cannot be matched to the scalp's points.
    std::vector<Vec3f> shortFrame(scalp->points.begin(), scalp->points.end() - 1);
    const auto history = makeScalpHistory(1.0 / 24.0, {scalp->points, shortFrame}, {0.0, -1.0 / 24.0});
    // The target pose comes first and the pose that the data lies on second; carryOntoScalp()
    // takes them the other way round.
    const auto carried = carryScalpHistory(*history, rest, *scalp);
    ASSERT_EQ(carried->frames.size(), 2u);
    // The first frame is the current pose itself, which lands exactly on the rest points.
    EXPECT_EQ(carried->frames[0], rest.points);
    // A frame that does not fit is passed through unchanged, and so the list keeps its length and
    // its times.
    EXPECT_EQ(carried->frames[1], shortFrame);
    EXPECT_EQ(carried->times, history->times);

    auto guides = std::make_shared<GuideSet>();
    // The guide starts on the lifted surface at z = 1, which becomes 0 at rest.
    guides->addGuide(1, {Vec3f(0.1f, 0.1f, 1.0f), Vec3f(0.1f, 0.1f, 2.0f)}).root = StrandRoot{3, 0.2f, 0.2f};
    // Face -1 pins the guide to no triangle, so there is no frame to carry it by and it stays put.
    guides->addGuide(2, {Vec3f(5.0f, 0.0f, 0.0f), Vec3f(5.0f, 0.0f, 1.0f)}).root = StrandRoot{-1, 0.0f, 0.0f};
    const std::shared_ptr<const GuideSet> shared = guides;
    // With equal poses the set is returned as the same object.
    EXPECT_EQ(carryGuides(shared, rest, rest), shared);
    EXPECT_EQ(carryGuides(nullptr, rest, *scalp), nullptr);
    const auto atRest = carryGuides(shared, rest, *scalp);
    ASSERT_NE(atRest, shared);
    EXPECT_NEAR(atRest->guides[0].points[0].z, 0.0f, 1e-5f);
    EXPECT_EQ(atRest->guides[1].points, shared->guides[1].points);
}

// The flat grid turned a quarter turn about z and lifted: edges keep their
// lengths, so the longest edges start at the same corners on both poses.
ScalpMesh turnedGrid(const ScalpMesh& rest) {
    std::vector<Vec3f> points = rest.points;
    // The point (x, y) goes to (-y, x), which is the quarter turn, and z rises by the lift.
    for (Vec3f& p : points) p = Vec3f(-p.y, p.x, p.z + 1.0f);
    return rest.withPoints(points);
}

TEST_F(FollowTest, HierarchyAndGuidePosesCarryToRestAndBack) {
    const ScalpMesh rest = flatGrid(4);
    const ScalpMesh current = turnedGrid(rest);
    const StrandRoot root{3, 0.2f, 0.2f};
    const Vec3f atRoot = current.positionAt(root);
    GuideHierarchy hierarchy;
    const int32_t group = hierarchy.addGroup("g", 0);
    // The last point is set off sideways, so the turn shows in it as well as the lift; a straight
    // vertical guide would show only how the root moved.
    const std::vector<Vec3f> standing{atRoot, atRoot + Vec3f(0.0f, 0.0f, 1.0f), atRoot + Vec3f(0.5f, 0.0f, 1.0f)};
    const uint64_t rooted = hierarchy.addGuide(group, standing, TubeProfile());
    const uint64_t single = hierarchy.addGuide(group, {atRoot}, TubeProfile());
    const uint64_t unrooted = hierarchy.addGuide(group, standing, TubeProfile());
    hierarchy.mutableGuide(rooted)->root = root;
    hierarchy.mutableGuide(single)->root = root;
    hierarchy.mutableGuide(unrooted)->root = StrandRoot{-1, 0.0f, 0.0f};
    // The up vectors are set along x by hand, so that a carried one can be told from one left
    // alone.
    for (const uint64_t id : {rooted, single, unrooted}) hierarchy.mutableGuide(id)->frameUp = Vec3f(1.0f, 0.0f, 0.0f);

    // The hierarchy comes in by reference, so even an unmoved carry returns a new object, unlike
    // the shared sets, which come back themselves.
    const auto unmoved = carryHierarchy(hierarchy, current, current);
    ASSERT_NE(unmoved.get(), &hierarchy);
    EXPECT_EQ(unmoved->findGuide(rooted)->points, standing);

    // Back onto rest: the quarter turn undone, the lift removed.
    const auto carried = carryHierarchy(hierarchy, rest, current);
    const HierarchyGuide& back = *carried->findGuide(rooted);
    ASSERT_EQ(back.points.size(), standing.size());
    // The turn took (x, y) to (-y, x), so undoing it takes a posed point (x, y) to (y, -x), and
    // the lift of 1 comes off z.
    for (std::size_t k = 0; k < standing.size(); ++k) {
        const Vec3f& p = standing[k];
        EXPECT_NEAR(back.points[k].x, p.y, 1e-5f) << k;
        EXPECT_NEAR(back.points[k].y, -p.x, 1e-5f) << k;
        EXPECT_NEAR(back.points[k].z, p.z - 1.0f, 1e-5f) << k;
    }
    // The up vector is a direction: it turns with the frame, from (1, 0, 0) to (0, -1, 0), and
    // takes no part of the lift.
    EXPECT_NEAR(back.frameUp.x, 0.0f, 1e-6f);
    EXPECT_NEAR(back.frameUp.y, -1.0f, 1e-6f);
    // A guide of a single point and one without a face are both left alone, points and up vector
    // alike.
    for (const uint64_t id : {single, unrooted}) {
        EXPECT_EQ(carried->findGuide(id)->points, hierarchy.findGuide(id)->points) << id;
        EXPECT_EQ(carried->findGuide(id)->frameUp, Vec3f(1.0f, 0.0f, 0.0f)) << id;
    }

    // Poses take their pinning from the hierarchy guide of their id, not
    // their own root; a pose of no hierarchy guide stays.
    auto poses = std::make_shared<GuideSet>();
    poses->addGuide(rooted, standing).root = StrandRoot{-1, 0.0f, 0.0f};
    // This pose has a valid root of its own but an id that the hierarchy does not know, so the
    // root must not be enough to move it.
    poses->addGuide(999, standing).root = root;
    const std::shared_ptr<const GuideSet> shared = poses;
    EXPECT_EQ(carryGuidePoses(shared, hierarchy, current, current), shared);
    EXPECT_EQ(carryGuidePoses(nullptr, hierarchy, rest, current), nullptr);
    const auto posesAtRest = carryGuidePoses(shared, hierarchy, rest, current);
    ASSERT_NE(posesAtRest, shared);
    // The equality is exact: a pose and the hierarchy guide of its id go through the same mapping,
    // so guides and poses stay aligned at rest.
    EXPECT_EQ(posesAtRest->guides[0].points, back.points);
    EXPECT_EQ(posesAtRest->guides[1].points, standing);

    // And onto the current pose again, up to rounding.
    const auto again = carryGuidePoses(posesAtRest, *carried, current, rest);
    for (std::size_t k = 0; k < standing.size(); ++k) {
        EXPECT_NEAR(again->guides[0].points[k].x, standing[k].x, 1e-5f) << k;
        EXPECT_NEAR(again->guides[0].points[k].y, standing[k].y, 1e-5f) << k;
        EXPECT_NEAR(again->guides[0].points[k].z, standing[k].z, 1e-5f) << k;
    }
}

TEST_F(FollowTest, TwoThreadsShareOneCarry) {
    const auto scalp = posedGrid(1.0f);
    const auto rest = std::make_shared<const ScalpMesh>(scalp->withPoints(scalp->restPoints));
    const auto strands = strandsOnEveryTriangle(*rest, 50);
    // The carry object is shared by both threads and is asked for its result only inside them.
    const FollowCarry carry(strands, rest, scalp);
    std::shared_ptr<const StrandSet> a;
    std::shared_ptr<const StrandSet> b;
    std::thread first([&] { a = carry.carried(); });
    std::thread second([&] { b = carry.carried(); });
    first.join();
    second.join();
    // Both threads must receive the same object: the set is made once, and whichever thread comes
    // second gets that result.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, strands);
    // Without a current scalp there is nowhere to carry to, and the rest strands are returned as
    // they are.
    EXPECT_EQ(FollowCarry(strands, rest, nullptr).carried(), strands);
}

TEST_F(FollowTest, EstimatedBoundsContainTheExactOnes) {
    ScalpMesh base = flatGrid(6);
    base.setRestPoints(base.points);
    std::vector<Vec3f> bent = base.points;
    // The bend is curved in x and sloped in y, so the triangles move and tilt by different
    // amounts.
    for (Vec3f& p : bent) p = Vec3f(p.x, p.y, 0.4f * p.x * p.x + 0.2f * p.y);
    const ScalpMesh current = base.withPoints(bent);
    const ScalpMesh rest = base.withPoints(base.restPoints);
    auto strands = std::make_shared<StrandSet>(*strandsOnEveryTriangle(rest, 3));
    // A strand without points, which has no extent of its own.
    strands->addStrand(9999, {}, {}, StrandRoot{0, 0.2f, 0.2f});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A strand whose only point is not a number; it must be kept out of the boxes and still be
    // reported through the finite flags.
    strands->addStrand(10000, {Vec3f(nan, 0.0f, 0.0f)}, {}, StrandRoot{1, 0.2f, 0.2f});
    const auto boxes = buildStrandBoxes(*strands, rest);
    EXPECT_FALSE(boxes->allFinite);
    // A half extent of -1 in x marks a strand without a usable box. Both the empty and the
    // non-finite strand at the end carry it.
    EXPECT_EQ(boxes->halfExtents[strands->strandCount() - 2].x, -1.0f);
    EXPECT_EQ(boxes->halfExtents.back().x, -1.0f);

    // The estimate works from the boxes and the current scalp, while carriedExtent() takes the
    // rest scalp as well and gives the exact bounds.
    const StrandSet::Extent estimate = estimateCarriedExtent(*strands, *boxes, current);
    const StrandSet::Extent exact = carriedExtent(*strands, rest, current);
    EXPECT_FALSE(exact.finite);
    // The estimate may be too large but never too small: its low side must lie at or below the
    // exact one, and its high side at or above.
    for (const auto& axis : {std::make_pair(estimate.min.x, exact.min.x), std::make_pair(estimate.min.y, exact.min.y),
                             std::make_pair(estimate.min.z, exact.min.z)})
        EXPECT_LE(axis.first, axis.second);
    for (const auto& axis : {std::make_pair(estimate.max.x, exact.max.x), std::make_pair(estimate.max.y, exact.max.y),
                             std::make_pair(estimate.max.z, exact.max.z)})
        EXPECT_GE(axis.first, axis.second);

    // Unmoved: the union of the rest boxes, with no margin.
    const StrandSet::Extent still = estimateCarriedExtent(*strands, *boxes, rest);
    const StrandSet::Extent own = carriedExtent(*strands, rest, rest);
    // On the rest scalp itself the two agree exactly, so the estimate adds slack only for a pose
    // that has moved.
    EXPECT_EQ(still.min.x, own.min.x);
    EXPECT_EQ(still.max.z, own.max.z);
}

TEST_F(FollowTest, LazyViewsHandOutTheRestStrandsWithACarry) {
    GroomData data;
    data.graphJson = chainGraph();
    data.scalp = posedGrid(1.0f);
    data.followScalp = true;
    GroomSession session(std::move(data));
    ViewRequest request;
    // Asks the view for the rest strands plus a carry, in place of strands that are already
    // carried.
    request.carryLazily = true;
    const ViewResult first = session.view(request);
    ASSERT_TRUE(first.carry);
    // sourceStrands still lies at rest on z = 0; the call to strands() on the next line gives the
    // set carried to z = 1.
    EXPECT_NEAR(first.sourceStrands->positions()[0].z, 0.0f, 1e-6f);
    EXPECT_NEAR(first.strands()->positions()[0].z, 1.0f, 1e-5f);
    EXPECT_TRUE(first.hasBounds);
    // The bounds are checked as containing the surface height and not as equal to it, since
    // estimated bounds may be wider than the strands.
    EXPECT_LE(first.boundsLow.z, 1.0f);
    EXPECT_GE(first.boundsHigh.z, 1.0f);
    const ViewResult& second = session.view(request);
    // The same pose hands out the same carry, so a set that was already carried through it is not
    // lost, and the version stays.
    EXPECT_EQ(second.carry, first.carry);
    EXPECT_EQ(second.strandsVersion, first.strandsVersion);
    session.updateScalpPoints(moved(session.data().scalp->restPoints, Vec3f(0.0f, 0.0f, 3.0f)));
    const ViewResult& third = session.view(request);
    EXPECT_NE(third.carry, first.carry);
    // After the pose change the rest strands are the same object and only the carry is new. The
    // version still goes up by one, because what strands() returns has changed.
    EXPECT_EQ(third.sourceStrands, first.sourceStrands);
    EXPECT_EQ(third.strandsVersion, first.strandsVersion + 1);
}

}  // namespace
}  // namespace quorvane
