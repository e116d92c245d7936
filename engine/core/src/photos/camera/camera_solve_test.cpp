/*
 * Tests the solver by photographing random points with a known camera and asking for that camera
 * back. Exact picks must return it almost perfectly, noisy picks closely, and bad input must yield
 * a specific message with an otherwise default result. The later tests look at the stages alone:
 * the focal length list, the number and order of candidates, the ranking, and the search
 * directions with their look-at cameras. Random input comes from fixed seeds, so a failure can be
 * repeated.
 */
#include <quorvane/photos/camera_solve.h>

#include "photos/camera/camera_kernels.h"
#include "photos/camera/camera_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace quorvane {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct KnownCamera {
    const char* name;
    Vec3d eye;
    double roll;
    double focal;
};

// The views all aim at (1, 2, -3) and differ in what could mislead the search: a near-vertical
// view, a quarter-turn roll and a camera on the far side.
const KnownCamera kCameras[] = {
    {"along -Z", {1, 2, 57}, 0.0, 1500.0},
    {"from above", {1, 62, -1}, 0.0, 1800.0},
    {"rolled 90 degrees", {1, 2, 57}, 0.5 * kPi, 1300.0},
    {"from behind", {4, 8, -63}, 0.1, 2200.0},
};

// The ASSERT lines end only this helper, not the test that calls it. The position error is divided
// by the box size, so its limit is relative to the scene like the one on the focal length.
void expectSolved(const CameraSolveResult& r, const CameraPose& pose, double focal, std::size_t pairs) {
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.error.empty());
    EXPECT_LT(r.rms, 1e-6);
    EXPECT_NEAR(r.focalPx / focal, 1.0, 1e-6);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.rotation.m[i], pose.rotation.m[i], 1e-6);
    EXPECT_NEAR(length(r.position - pose.position) / test::kBoxSize, 0.0, 1e-6);
    ASSERT_EQ(r.errors.size(), pairs);
}

TEST(CameraSolve, ExactPhotosOfKnownCameras) {
    for (const KnownCamera& k : kCameras) {
        SCOPED_TRACE(k.name);
        const CameraPose pose = test::lookAtPose(k.eye, {1, 2, -3}, k.roll);
        if (std::string(k.name) == "from above") {
            // This entry is minus the y of the viewing direction. Above 0.95 it proves that the
            // view is steep enough for lookAtCandidate to swap its hint axis.
            EXPECT_GT(std::fabs(pose.rotation(1, 2)), 0.95);
        }
        const std::vector<CameraPointPair> pairs = test::photoPairs(pose, k.focal, 1920, 1080, test::boxPoints(12, 21));
        // Makes sure that no point was lost on the way to the pairs, as index 5 is used below.
        ASSERT_EQ(pairs.size(), 12u);
        CameraSolveOptions o;
        o.width = 1920;
        o.height = 1080;
        const CameraSolveResult r = solveCamera(pairs, o);
        expectSolved(r, pose, k.focal, pairs.size());
        // The errors are each pair's own, in pair order: move one pick and
        // only its entry grows.
        std::vector<CameraPointPair> moved = pairs;
        moved[5].u += 40.0;
        const CameraSolveResult m = solveCamera(moved, o);
        ASSERT_TRUE(m.ok);
        std::size_t worst = 0;
        for (std::size_t i = 1; i < m.errors.size(); ++i)
            if (m.errors[i] > m.errors[worst]) worst = i;
        EXPECT_EQ(worst, 5u);
    }
}

// Pins every bit of two noisy solves, so a faster path shows when it
// changes a result.
TEST(CameraSolve, GoldenBits) {
    const CameraPose pose = test::lookAtPose({5, 10, 60}, {1, 2, -3}, 0.2);
    // The standard fixes the numbers of mt19937 but not those of the distributions, so another
    // standard library may draw other points and give other hashes.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-10, 10);
    std::normal_distribution<double> noise(0, 0.7);
    std::vector<CameraPointPair> pairs;
    // Points without an image are drawn again until 40 are in hand. Noise is drawn only for
    // accepted points, u before v, since a braced list is evaluated from left to right; changing
    // that order changes the hashes.
    while (pairs.size() < 40) {
        const Vec3d p{1 + d(rng), 2 + d(rng), -3 + d(rng)};
        double u = 0, v = 0;
        if (projectToPhoto(pose, 1500, 1920, 1080, p, u, v))
            pairs.push_back({u + noise(rng), v + noise(rng), p.x, p.y, p.z});
    }
    const uint64_t expected[2] = {0xbc5610f956438cb1ull, 0xa16842e1ea13bc9dull};
    for (int fix = 0; fix < 2; ++fix) {
        CameraSolveOptions o;
        o.width = 1920;
        o.height = 1080;
        // The first round leaves the focal length free and gives no hint. The second holds it at
        // 1490, slightly off the true 1500, so the fixed path is pinned with an error it cannot
        // remove.
        o.fixFocal = fix == 1;
        o.focalPx = fix ? 1490 : 0;
        const CameraSolveResult r = solveCamera(pairs, o);
        ASSERT_TRUE(r.ok);
        uint64_t h = 1469598103934665603ull;
        auto mix = [&](double x) {
            uint64_t b = 0;
            // Copies the raw bits, so even a difference in the last bit or in the sign of zero
            // counts.
            std::memcpy(&b, &x, 8);
            // Multiplying after each step makes the hash depend on the order of the values, so the
            // calls below must keep theirs.
            h = (h ^ b) * 1099511628211ull;
        };
        for (double x : r.rotation.m) mix(x);
        mix(r.position.x);
        mix(r.position.y);
        mix(r.position.z);
        mix(r.focalPx);
        mix(r.rms);
        for (double e : r.errors) mix(e);
        EXPECT_EQ(h, expected[fix]) << std::hex << h;
    }
}

TEST(CameraSolve, CoplanarPointsWithTheFocalLengthFixed) {
    const CameraPose pose = test::lookAtPose({10, 20, 40}, {0, 0, 0}, 0.3);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> d(-10.0, 10.0);
    std::vector<Vec3d> points;
    // z is 0 throughout, which puts the points exactly on one plane.
    for (int i = 0; i < 8; ++i) points.push_back({d(rng), d(rng), 0.0});
    const double focal = 1612.3456789;
    const std::vector<CameraPointPair> pairs = test::photoPairs(pose, focal, 1600, 1200, points);
    CameraSolveOptions o;
    o.width = 1600;
    o.height = 1200;
    // The same pairs are refused with a free focal length and solved below once it is fixed.
    EXPECT_EQ(solveCamera(pairs, o).error,
              "the points on the mesh lie on one plane, which cannot fix the focal length: pick points at different "
              "depths, or fix the focal length");
    o.focalPx = focal;
    o.fixFocal = true;
    const CameraSolveResult r = solveCamera(pairs, o);
    expectSolved(r, pose, focal, 8);
    // Exact on purpose: a fixed focal length must come through the refinement untouched.
    EXPECT_EQ(r.focalPx, focal);
}

TEST(CameraSolve, NoisyPicks) {
    const CameraPose pose = test::lookAtPose({-15, 12, 50}, {1, 2, -3}, -0.2);
    std::vector<CameraPointPair> pairs = test::photoPairs(pose, 1700, 1920, 1080, test::boxPoints(50, 8));
    ASSERT_EQ(pairs.size(), 50u);
    std::mt19937 rng(99);
    // Half a pixel of noise on each axis makes a typical error of about 0.7 pixels per pair, which
    // leaves room under the limit of 1.0 below.
    std::normal_distribution<double> noise(0.0, 0.5);
    for (CameraPointPair& p : pairs) {
        p.u += noise(rng);
        p.v += noise(rng);
    }
    CameraSolveOptions o;
    o.width = 1920;
    o.height = 1080;
    const CameraSolveResult r = solveCamera(pairs, o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_LT(r.rms, 1.0);
    // 2 percent of 1700 is 34 pixels, as noise in the picks can be traded between distance and
    // focal length.
    EXPECT_NEAR(r.focalPx / 1700.0, 1.0, 0.02);
}

// Compares the remaining fields with a default result, so a failure that left part of a camera
// behind would show.
void expectFailure(const CameraSolveResult& r, const std::string& message) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, message);
    const CameraSolveResult none;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.rotation.m[i], none.rotation.m[i]);
    EXPECT_EQ(r.position.x, 0.0);
    EXPECT_EQ(r.position.y, 0.0);
    EXPECT_EQ(r.position.z, 0.0);
    EXPECT_EQ(r.focalPx, 0.0);
    EXPECT_EQ(r.rms, 0.0);
    EXPECT_TRUE(r.errors.empty());
}

TEST(CameraSolve, DegenerateInputsAreReportedNotThrown) {
    const CameraPose pose = test::lookAtPose({1, 2, 57}, {1, 2, -3}, 0.0);
    const std::vector<CameraPointPair> good = test::photoPairs(pose, 1500, 1920, 1080, test::boxPoints(12, 1));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    CameraSolveOptions base;
    base.width = 1920;
    base.height = 1080;
    // Each row holds one call and the exact message expected from it. Where a row has two faults,
    // the message also fixes which check runs first.
    struct Case {
        const char* name;
        std::vector<CameraPointPair> pairs;
        CameraSolveOptions options;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"5 pairs",
                     {good.begin(), good.begin() + 5},
                     base,
                     "needs at least 6 point pairs (4 with the focal length fixed); got 5"});
    CameraSolveOptions fixed = base;
    fixed.fixFocal = true;
    fixed.focalPx = 1500;
    cases.push_back({"3 pairs fixed",
                     {good.begin(), good.begin() + 3},
                     fixed,
                     "needs at least 4 point pairs with the focal length fixed; got 3"});
    CameraSolveOptions noWidth = base;
    noWidth.width = 0;
    // Both the count and the width are wrong here; the count has to be reported, as it is checked
    // first.
    cases.push_back({"3 pairs, width 0",
                     {good.begin(), good.begin() + 3},
                     noWidth,
                     "needs at least 6 point pairs (4 with the focal length fixed); got 3"});
    CameraSolveOptions nanWidth = base;
    nanWidth.width = nan;
    cases.push_back({"width NaN", good, nanWidth, "the image size must be positive"});
    CameraSolveOptions zeroFocal = fixed;
    zeroFocal.focalPx = 0;
    cases.push_back({"fixed focal 0", good, zeroFocal, "a fixed focal length must be positive"});
    // Sizes that are not finite are blamed as such, not on the pairs.
    CameraSolveOptions endless[4] = {base, base, fixed, fixed};
    endless[0].width = inf;
    endless[1].height = inf;
    endless[2].focalPx = inf;
    endless[3].focalPx = nan;
    for (int i = 0; i < 4; ++i)
        cases.push_back({"size not finite", good, endless[i],
                         i < 2 ? "the image size must be positive" : "a fixed focal length must be positive"});
    for (int field = 0; field < 5; ++field) {
        std::vector<CameraPointPair> bad = good;
        // Walks through u, v, x, y and z by index, so the five must remain adjacent doubles in
        // this order. Even fields get NaN and odd ones infinity.
        double* values = &bad[7].u;
        values[field] = field % 2 ? inf : nan;
        cases.push_back({"non-finite", bad, base, "a point is not a finite number"});
    }
    std::vector<CameraPointPair> same = good;
    for (CameraPointPair& p : same) p.x = 1, p.y = 2, p.z = 3;
    cases.push_back({"equal world points", same, base, "the points on the mesh are all the same point"});
    std::vector<CameraPointPair> line = good;
    // Steps of (1, 2, -1) from one point to the next, so the two smaller spreads vanish apart from
    // rounding.
    for (std::size_t i = 0; i < line.size(); ++i) line[i].x = 1 + i, line[i].y = 2 + 2.0 * i, line[i].z = -3 - i;
    cases.push_back(
        {"collinear", line, base, "the points on the mesh lie on a line: pick points spread over the mesh"});
    std::vector<CameraPointPair> plane = good;
    // A tilted plane, to show that the check follows the points' own directions and not the world
    // axes.
    for (CameraPointPair& p : plane) p.z = 0.5 * p.x - 2.0;
    cases.push_back({"coplanar", plane, base,
                     "the points on the mesh lie on one plane, which cannot fix the focal length: pick points at "
                     "different depths, or fix the focal length"});
    std::vector<CameraPointPair> onePixel = good;
    for (std::size_t i = 1; i < onePixel.size(); ++i) {
        // Puts the picks on a circle of radius 0.9 about the first. Some are almost 1.8 pixels
        // apart, yet the input is refused, because the spread is measured from the first pick.
        onePixel[i].u = onePixel[0].u + 0.9 * std::cos(double(i));
        onePixel[i].v = onePixel[0].v + 0.9 * std::sin(double(i));
    }
    cases.push_back({"one pixel", onePixel, base, "the points on the image are all the same point"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure(solveCamera(c.pairs, c.options), c.message);
    }
    // Four pairs pass the count check with the focal length fixed.
    EXPECT_NE(solveCamera({good.begin(), good.begin() + 4}, fixed).error.substr(0, 12), "needs at lea");
}

TEST(CameraSolve, NoCameraSeesEveryPoint) {
    // Picks far outside a one-pixel photo: putting points behind the camera
    // at the penalty is cheaper than any camera that sees them all.
    std::vector<CameraPointPair> pairs;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> pick(-1e6, 1e6);
    for (const Vec3d& p : test::boxPoints(12, 2)) pairs.push_back({pick(rng), pick(rng), p.x, p.y, p.z});
    CameraSolveOptions o;
    // With both sides at 1 the penalty is only (1 + 1) * 10 = 20, tiny next to picks up to a
    // million pixels away.
    o.width = 1;
    o.height = 1;
    expectFailure(solveCamera(pairs, o), "no camera sees every point in front of it: check that the pairs match");
}

// Repeats the setup in solveCamera so that the candidate stage can be called alone; the two must
// be kept in step.
ReprojectionProblem problemFor(const std::vector<CameraPointPair>& pairs, const CameraSolveOptions& o) {
    ReprojectionProblem p;
    p.pairs = pairs;
    p.cx = o.width * 0.5;
    p.cy = o.height * 0.5;
    p.penalty = 10.0 * (o.width + o.height);
    return p;
}

TEST(CameraSolve, FocalListsAndCandidateCounts) {
    CameraSolveOptions o;
    o.width = 1000;
    o.height = 800;
    struct Hint {
        double hint;
        std::vector<double> list;
    };
    // The margin is 20 percent of the first entry. Hint 500 has a margin of 100 and keeps all
    // three guesses. Hint 1600 has 320, so 1800 is dropped. With no hint 800 leads the list, and
    // the other two are far from it.
    const Hint hints[] = {
        {900, {900, 1800, 4000}}, {500, {500, 800, 1800, 4000}}, {1600, {1600, 800, 4000}}, {0, {800, 1800, 4000}}};
    for (const Hint& h : hints) {
        o.focalPx = h.hint;
        EXPECT_EQ(detail::cameraFocalList(o), h.list) << h.hint;
    }

    const CameraPose pose = test::lookAtPose({1, 2, 57}, {1, 2, -3}, 0.0);
    const std::vector<CameraPointPair> pairs = test::photoPairs(pose, 1500, 1000, 800, test::boxPoints(12, 6));
    o.focalPx = 0;
    // One linear estimate plus 26 directions * 4 rolls * 3 focal lengths = 312.
    EXPECT_EQ(detail::cameraCandidates(problemFor(pairs, o), o).size(), 313u);
    o.focalPx = 500;
    o.hasInitial = true;
    o.initial = pose;
    const std::vector<CandidateCamera> all = detail::cameraCandidates(problemFor(pairs, o), o);
    // Four focal lengths now: 1 linear estimate, 4 copies of the initial camera and 4 * 104 = 416
    // from the grid.
    ASSERT_EQ(all.size(), 421u);
    // The linear estimate leads, then the initial camera at each focal length.
    EXPECT_NEAR(all[0].focal, 1500.0, 1e-6);
    EXPECT_EQ(all[1].focal, 500.0);
    EXPECT_EQ(all[4].focal, 4000.0);
    EXPECT_EQ(all[1].translation.z, poseToCandidate(pose, 500).translation.z);
    o.fixFocal = true;
    o.focalPx = 1500;
    // A fixed focal length drops the linear estimate and leaves one list entry: 1 initial camera
    // plus 104 from the grid.
    EXPECT_EQ(detail::cameraCandidates(problemFor(pairs, o), o).size(), 105u);
    o.hasInitial = false;
    EXPECT_EQ(detail::cameraCandidates(problemFor(pairs, o), o).size(), 104u);
}

TEST(CameraSolve, EqualCostsKeepTheirOrder) {
    std::vector<ScoredCandidate> scored;
    const double costs[] = {3.0, 1.0, 2.0, 1.0, 0.5, 1.0};
    for (int i = 0; i < 6; ++i) {
        ScoredCandidate s;
        s.cost = costs[i];
        // The focal length serves as a label for the original position, so the sorted order can be
        // read back.
        s.camera.focal = i;
        scored.push_back(s);
    }
    detail::rankCandidates(scored);
    std::vector<double> order;
    for (const ScoredCandidate& s : scored) order.push_back(s.camera.focal);
    // The cost 1.0 appears at positions 1, 3 and 5, which must stay in that order behind 4 with
    // its cost of 0.5.
    EXPECT_EQ(order, (std::vector<double>{4, 1, 3, 5, 2, 0}));
}

TEST(CameraSolve, SearchGridAndLookAt) {
    const std::vector<Vec3d> dirs = searchDirections();
    ASSERT_EQ(dirs.size(), 26u);
    EXPECT_NEAR(dirs[0].x, -1.0 / std::sqrt(3.0), 1e-15);
    // The pair (0, 0, -1) and (0, 0, 1) sits in the middle of the list, which pins the loop order
    // as well as the skip.
    EXPECT_EQ(dirs[12].z, -1.0);  // (0, 0, 0) is skipped between these two
    EXPECT_EQ(dirs[13].z, 1.0);
    EXPECT_NEAR(dirs[25].x, 1.0 / std::sqrt(3.0), 1e-15);
    for (const Vec3d& d : dirs) EXPECT_NEAR(length(d), 1.0, 1e-15);

    // Looking along -Z: right +X, down -Y, so up in the world is up in the photo.
    const CandidateCamera c = lookAtCandidate({0, 0, 10}, {0, 0, 0}, 0.0, 700);
    EXPECT_EQ(c.rotation(0, 0), 1.0);
    EXPECT_EQ(c.rotation(1, 1), -1.0);
    EXPECT_EQ(c.rotation(2, 2), -1.0);
    // Forward is -Z, so the eye at z = 10 gives -10 along it, and the translation must cancel
    // that.
    EXPECT_EQ(c.translation.z, 10.0);
    EXPECT_EQ(c.focal, 700.0);
    // Straight down swaps the hint for +Z and still gives a rotation.
    const CandidateCamera down = lookAtCandidate({0, 10, 0}, {0, 0, 0}, 0.0, 700);
    // A determinant of 1 rules out both a mirrored frame and one that collapsed because the hint
    // was parallel to the view.
    EXPECT_NEAR(determinant(down.rotation), 1.0, 1e-15);

    // The depth is 10 - z, so these two points lie at 11 and 15.
    std::vector<CameraPointPair> pairs = {{0, 0, 0, 0, -1}, {0, 0, 1, 1, -5}};
    EXPECT_TRUE(allPairsInFront({}, c));
    EXPECT_TRUE(allPairsInFront(pairs, c));
    // This point is the eye itself. Its depth of 0 must not count as in front, and one such point
    // fails the whole list.
    pairs.push_back({0, 0, 0, 0, 10});
    EXPECT_FALSE(allPairsInFront(pairs, c));
}

}  // namespace
}  // namespace quorvane
