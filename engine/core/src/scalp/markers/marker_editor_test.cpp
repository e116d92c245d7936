/*
 * Tests an editor that keeps two lists of marker points, old and new, where points at the same
 * index form a pair. Most tests build a small state, apply edits and then check the lists, the
 * revision counter and the undo history together. Calls ending in WithoutStep set up points
 * without touching the revision, so a test can isolate the edit that follows. The last tests leave
 * the editor aside and cover ray picking, snapping, mirroring and the free functions that work on
 * bare lists.
 */
#include <quorvane/scalp/marker_editor.h>

#include "transfer_test_meshes.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

constexpr MarkerSide OLD = MarkerSide::OLD;
constexpr MarkerSide NEW = MarkerSide::NEW;

// Points differ only in x, so one float is enough to tell them apart in the checks below.
MarkerPoint at(float x) { return MarkerPoint(Vec3f(x, 0.0f, 0.0f)); }

// Reads x in list order, so comparing the result checks order as well as membership. Groups and
// roots are not covered and need their own checks.
std::vector<float> xs(const TransferMarkerEditor& e, MarkerSide side) {
    std::vector<float> out;
    for (const MarkerPoint& p : e.points(side)) out.push_back(p.point.x);
    return out;
}

// Returns a marker text when nothing is thrown, so a missing exception shows up as a string
// mismatch. Exceptions of another type pass through and fail the test.
std::string outOfRange(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "(no std::out_of_range)";
}

TEST(TransferMarkerEditor, StartsEmptyAndResetsFromPairs) {
    TransferMarkerEditor empty;
    EXPECT_EQ(empty.revision(), 0u);
    EXPECT_FALSE(empty.canUndo());
    // The argument is the text to return when both lists are empty.
    EXPECT_EQ(empty.summary("No markers"), "No markers");

    TransferMarker m;
    m.oldRoot = {3, 0.1f, 0.2f};
    m.oldPoint = Vec3f(1, 2, 3);
    m.newPoint = Vec3f(4, 5, 6);
    const TransferMarkerEditor made({m, m});
    // Building from pairs counts as one revision but leaves nothing to undo. The two identical
    // pairs are both kept.
    EXPECT_EQ(made.revision(), 1u);
    EXPECT_FALSE(made.canUndo());
    ASSERT_EQ(made.pairCount(), 2u);
    const auto pairs = made.pairs();
    EXPECT_EQ(pairs[1].oldRoot, m.oldRoot);
    EXPECT_EQ(pairs[1].oldPoint, m.oldPoint);
    // newRoot was never set on m, and an unset root has face -1.
    EXPECT_EQ(pairs[1].newRoot.face, -1);
    EXPECT_EQ(pairs[1].newPoint, m.newPoint);
    EXPECT_EQ(made.point(OLD, 0).group, 0);
}

TEST(TransferMarkerEditor, AddMirroredMergesWithinTheDistance) {
    TransferMarkerEditor e;
    const MarkerPoint p(Vec3f(1, 0, 0)), mirror(Vec3f(-1, 0, 0));
    EXPECT_EQ(e.addMirrored(OLD, p, mirror, 2.0f), 0u);  // exactly the merge distance apart: one point
    ASSERT_EQ(e.count(OLD), 1u);
    EXPECT_EQ(e.point(OLD, 0).group, 0);

    // The points are 2 apart, just over this limit, so both are stored, at indices 1 and 2. The
    // return value is the index of the first one.
    EXPECT_EQ(e.addMirrored(OLD, p, mirror, 1.999f), 1u);
    ASSERT_EQ(e.count(OLD), 3u);
    EXPECT_EQ(e.point(OLD, 1).group, 1);
    EXPECT_EQ(e.point(OLD, 2).group, 1);
    EXPECT_EQ(e.point(OLD, 2).point, mirror.point);
    e.addMirrored(NEW, p, mirror);
    EXPECT_EQ(e.point(NEW, 0).group, 2);  // groups are never handed out twice
    // Each addMirrored call counts once, whether it stored one point or two.
    EXPECT_EQ(e.revision(), 3u);

    // add() drops any group the caller passed.
    e.add(NEW, MarkerPoint({1, 0.5f, 0.5f}, Vec3f(0, 1, 0), 7));
    EXPECT_EQ(e.point(NEW, 2).group, 0);
    EXPECT_EQ(e.point(NEW, 2).root.face, 1);
}

TEST(TransferMarkerEditor, RemoveTakesTheGroupAndThePartnersAlong) {
    TransferMarkerEditor e;
    e.addWithoutStep(OLD, at(0));
    e.addGroupWithoutStep(OLD, at(1), at(2), 5);
    for (float x : {10.0f, 11.0f, 12.0f}) e.addWithoutStep(NEW, at(x));
    // Asking for either member of group 5 gives the whole group, in ascending order.
    EXPECT_EQ(e.removalSet(OLD, 2), (std::vector<size_t>{1, 2}));
    // The new points carry no group, yet 11 and 12 go too because they sit at the removed indices
    // 1 and 2. Taking only the old points would leave 0, 10, 11 and 12 with shifted partners.
    EXPECT_EQ(e.remove(OLD, 1), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(xs(e, OLD), (std::vector<float>{0}));
    EXPECT_EQ(xs(e, NEW), (std::vector<float>{10}));
    // One undo restores both lists, including the points that were added without a step of their
    // own.
    EXPECT_TRUE(e.undo());
    EXPECT_EQ(xs(e, OLD), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(xs(e, NEW), (std::vector<float>{10, 11, 12}));

    // An index past the other list's end is skipped there.
    TransferMarkerEditor f;
    for (float x : {0.0f, 1.0f, 2.0f}) f.addWithoutStep(OLD, at(x));
    f.addWithoutStep(NEW, at(10));
    EXPECT_EQ(f.removeWithoutStep(OLD, 2), (std::vector<size_t>{2}));
    EXPECT_EQ(xs(f, OLD), (std::vector<float>{0, 1}));
    EXPECT_EQ(xs(f, NEW), (std::vector<float>{10}));
    EXPECT_EQ(f.revision(), 0u);
    // A point is matched when the other list also reaches its index. Here new has one entry, so
    // only index 0 is matched.
    EXPECT_TRUE(f.matched(OLD, 0));
    EXPECT_FALSE(f.matched(OLD, 1));
    EXPECT_TRUE(f.matched(NEW, 0));
}

TEST(TransferMarkerEditor, ADragOfMovesIsOneUndoStep) {
    TransferMarkerEditor e;
    e.add(OLD, at(1));
    const uint64_t before = e.revision();
    // The last argument decides whether a move opens a new undo step. The first move passes true
    // and the next two join it, so one undo goes from 4 straight back to 1, while the revision
    // still rises on each move.
    e.move(OLD, 0, at(2), true);
    e.move(OLD, 0, at(3), false);
    e.move(OLD, 0, at(4), false);
    EXPECT_EQ(e.revision(), before + 3);
    EXPECT_TRUE(e.undo());
    EXPECT_EQ(xs(e, OLD), (std::vector<float>{1}));
    EXPECT_TRUE(e.redo());
    EXPECT_EQ(xs(e, OLD), (std::vector<float>{4}));

    // move keeps the group; with nothing to undo it starts a step of its own.
    TransferMarkerEditor g;
    g.addGroupWithoutStep(NEW, at(0), at(1), 9);
    // The passed group 0 is ignored and 9 stays, while root and position are replaced.
    g.move(NEW, 1, MarkerPoint({2, 0.1f, 0.1f}, Vec3f(5, 5, 5), 0), false);
    EXPECT_EQ(g.point(NEW, 1).group, 9);
    EXPECT_EQ(g.point(NEW, 1).root.face, 2);
    EXPECT_TRUE(g.canUndo());
}

TEST(TransferMarkerEditor, UndoKeepsAtMost256StepsAndNewStepsEmptyRedo) {
    TransferMarkerEditor e;
    // One add more than the history holds, so exactly one step falls off the old end.
    for (int i = 0; i < 257; ++i) e.add(OLD, at(float(i)));
    int undone = 0;
    while (e.undo()) ++undone;
    EXPECT_EQ(undone, 256);
    EXPECT_FALSE(e.canUndo());
    EXPECT_EQ(e.count(OLD), 1u);  // the oldest step was dropped: the first point stays
    EXPECT_TRUE(e.canRedo());

    // 256 steps were undone, so redoing one leaves 255 waiting. That makes the add below the
    // reason why redo becomes empty.
    EXPECT_TRUE(e.redo());
    e.add(NEW, at(0));
    EXPECT_FALSE(e.canRedo());
    EXPECT_FALSE(e.redo());
}

TEST(TransferMarkerEditor, ClearAndSetPairsAreSteps) {
    TransferMarkerEditor e;
    // Clearing lists that are already empty is no edit: no revision and no undo step.
    e.clear();
    EXPECT_EQ(e.revision(), 0u);
    EXPECT_FALSE(e.canUndo());

    TransferMarker m;
    m.oldPoint = Vec3f(1, 0, 0);
    e.setPairs({m, m, m});
    EXPECT_EQ(e.pairCount(), 3u);
    e.clear();
    EXPECT_EQ(e.pairCount(), 0u);
    EXPECT_EQ(e.revision(), 2u);
    EXPECT_TRUE(e.undo());
    EXPECT_EQ(e.pairCount(), 3u);

    e.reset({});
    EXPECT_FALSE(e.canUndo());
    EXPECT_FALSE(e.canRedo());
    // setPairs, clear, undo and reset make four. Reset drops the history but still raises the
    // revision, so a reader comparing revisions notices the change.
    EXPECT_EQ(e.revision(), 4u);
}

TEST(TransferMarkerEditor, IndexErrorsChangeNothing) {
    TransferMarkerEditor e;
    for (int i = 0; i < 4; ++i) e.add(OLD, at(float(i)));
    const uint64_t revision = e.revision();
    // Messages count points from one, so index 4 is reported as point 5.
    EXPECT_EQ(outOfRange([&] { e.point(OLD, 4); }), "no marker point 5 on that side");
    EXPECT_EQ(outOfRange([&] { e.remove(NEW, 0); }), "no marker point 1 on that side");
    EXPECT_EQ(outOfRange([&] { e.move(OLD, 7, at(0)); }), "no marker point 8 on that side");
    EXPECT_EQ(outOfRange([&] { e.setPoint(OLD, 4, at(0)); }), "no marker point 5 on that side");
    EXPECT_EQ(outOfRange([&] { e.removeWithoutStep(OLD, 9); }), "no marker point 10 on that side");
    EXPECT_EQ(e.revision(), revision);
    EXPECT_EQ(e.count(OLD), 4u);
    // Four undos match the four adds, which shows that no failed call left a step behind.
    int undone = 0;
    while (e.undo()) ++undone;
    EXPECT_EQ(undone, 4);
}

TEST(TransferMarkerEditor, AnySideOtherThanZeroIsTheNewList) {
    TransferMarkerEditor e;
    e.add(static_cast<MarkerSide>(7), at(1));
    EXPECT_EQ(e.count(NEW), 1u);
    EXPECT_EQ(e.count(OLD), 0u);
}

TEST(MarkerTexts, SummaryAndRequirements) {
    struct SummaryCase {
        size_t old, added;
        const char* text;
    };
    // Pairs are the smaller of the two counts and unmatched is the difference: 7 and 6 give 6
    // pairs and 1 unmatched.
    for (const SummaryCase& c :
         {SummaryCase{0, 0, "No markers"}, SummaryCase{1, 1, "1 pair"}, SummaryCase{3, 3, "3 pairs"},
          SummaryCase{1, 0, "0 pairs, 1 unmatched"}, SummaryCase{0, 2, "0 pairs, 2 unmatched"},
          SummaryCase{7, 6, "6 pairs, 1 unmatched"}}) {
        TransferMarkerEditor e;
        for (size_t i = 0; i < c.old; ++i) e.addWithoutStep(OLD, at(float(i)));
        for (size_t i = 0; i < c.added; ++i) e.addWithoutStep(NEW, at(float(i)));
        EXPECT_EQ(e.summary("No markers"), c.text);
    }

    struct RequirementCase {
        TransferMethod method;
        size_t pairs;
        const char* text;
    };
    // An empty text means the method can run. Three pairs satisfy align but not warp, and the
    // methods that use no markers accept zero.
    for (const RequirementCase& c : {
             RequirementCase{TransferMethod::markersAlign, 2, "Markers: align needs 3 or more pairs (2 placed)"},
             RequirementCase{TransferMethod::markersAlign, 3, ""},
             RequirementCase{TransferMethod::markersWarp, 2, "Markers: warp needs 4 or more pairs (2 placed)"},
             RequirementCase{TransferMethod::markersWarp, 3, "Markers: warp needs 4 or more pairs (3 placed)"},
             RequirementCase{TransferMethod::markersWarp, 4, ""},
             RequirementCase{TransferMethod::closest, 0, ""},
             RequirementCase{TransferMethod::uv, 0, ""},
         })
        EXPECT_EQ(markerRequirement(c.method, c.pairs), c.text) << c.pairs;
}

TEST(MarkerMirror, ReflectsInThePlaneAcrossX) {
    // The second argument is the x of the mirror plane, so x becomes 2 * plane - x: with 0.5, 1
    // goes to 0, and with -1, -4 goes to 2.
    EXPECT_EQ(mirrorX(Vec3f(1, 2, 3)), Vec3f(-1, 2, 3));
    EXPECT_EQ(mirrorX(Vec3f(1, 2, 3), 0.5f), Vec3f(0, 2, 3));
    EXPECT_EQ(mirrorX(Vec3f(-4, 0, 0), -1.0f), Vec3f(2, 0, 0));
}

TEST(MarkerPicking, RaysAndSnapsGiveRootedPoints) {
    const auto mesh = testing::dome(4);
    const auto hit = pickMarkerPoint(*mesh, Vec3f(0.1f, 0.2f, 5.0f), Vec3f(0.0f, 0.0f, -1.0f));
    ASSERT_TRUE(hit.has_value());
    EXPECT_GE(hit->root.face, 0);
    EXPECT_EQ(hit->group, 0);
    EXPECT_NEAR(hit->point.x, 0.1f, 1e-6f);
    // Root and position describe the same spot, so evaluating the root on the mesh must give the
    // point back.
    EXPECT_LT((mesh->positionAt(hit->root) - hit->point).length(), 1e-6f);
    // A ray pointing away from the dome and a mesh without faces both give an empty result instead
    // of an exception.
    EXPECT_FALSE(pickMarkerPoint(*mesh, Vec3f(0, 0, 5), Vec3f(0, 0, 1)).has_value());
    EXPECT_FALSE(pickMarkerPoint(ScalpMesh(), Vec3f(0, 0, 5), Vec3f(0, 0, -1)).has_value());

    const auto snapped = snapMarkerPoint(*mesh, Vec3f(0.3f, -0.2f, 4.0f));
    ASSERT_TRUE(snapped.has_value());
    EXPECT_EQ(snapped->root, mesh->closestPoint(Vec3f(0.3f, -0.2f, 4.0f)).root);
    EXPECT_FALSE(snapMarkerPoint(ScalpMesh(), Vec3f()).has_value());
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(MarkerLists, SharedOperationsKeepGroupsAndPairs) {
    MarkerLists lists;
    EXPECT_EQ(markerSummary(lists, "none"), "none");
    EXPECT_EQ(appendMarker(lists, MarkerSide::OLD, MarkerPoint(Vec3f(1, 0, 0))), 0u);
    // The editor's add would reset this group to 0. The free function stores 5, which ties indices
    // 1 and 2 together for the removal below.
    appendMarker(lists, MarkerSide::OLD, MarkerPoint(StrandRoot{2, 0.1f, 0.2f}, Vec3f(2, 0, 0), 5));
    appendMarker(lists, MarkerSide::OLD, MarkerPoint(StrandRoot{3, 0.1f, 0.2f}, Vec3f(3, 0, 0), 5));
    appendMarker(lists, MarkerSide::NEW, MarkerPoint(Vec3f(9, 0, 0)));
    EXPECT_EQ(markerAt(lists, MarkerSide::OLD, 1).group, 5);  // kept as given
    EXPECT_EQ(markerSummary(lists, "none"), "1 pair, 2 unmatched");
    // Index 2 gets a new root and position but keeps group 5, although the passed point says 0.
    setMarkerPoint(lists, MarkerSide::OLD, 2, MarkerPoint(StrandRoot{7, 0, 0}, Vec3f(4, 0, 0), 0));
    EXPECT_EQ(lists[0][2].group, 5);
    EXPECT_EQ(lists[0][2].root.face, 7);
    EXPECT_EQ(markerRemovalSet(lists, MarkerSide::OLD, 1), (std::vector<size_t>{1, 2}));
    // The new list has a single entry, so indices 1 and 2 do not exist there and its point
    // survives.
    EXPECT_EQ(removeMarkers(lists, MarkerSide::OLD, 2), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(lists[0].size(), 1u);
    EXPECT_EQ(lists[1].size(), 1u);
    try {
        markerAt(lists, MarkerSide::NEW, 1);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "no marker point 2 on that side");
    }
    assignMarkerLists(lists, MarkerLists());
    EXPECT_TRUE(lists[0].empty() && lists[1].empty());
}

}  // namespace
}  // namespace quorvane
