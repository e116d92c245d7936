/*
 * Checks how a hair grid is laid out from a set of strands and an optional scalp. Some tests run
 * buildHairGridLayout from end to end and compare its cell, counts, floor values and messages with
 * numbers worked out from simple shapes. Others call single stages: snapping a length, sampling
 * the curves, choosing strands, laying out bricks, and finding a point's cell. The failure tests
 * put a marker value in the layout first and look for it afterwards, since a refused build must
 * not write to it. The tests share no state, only the two shape builders at the top, so their
 * order doesn't matter.
 */
#include <quorvane/collision/hair_grid.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

// A square of side 10/sqrt(2) laid twice: bounding diagonal 10, total area 100.
std::shared_ptr<const ScalpMesh> doubledSquare() {
    const float a = 10.0f / std::sqrt(2.0f);
    std::vector<Vec3f> points = {Vec3f(0, 0, 0), Vec3f(a, 0, 0), Vec3f(a, a, 0), Vec3f(0, a, 0)};
    std::vector<ScalpMesh::Triangle> triangles = {{0, 1, 2}, {0, 2, 3}, {0, 1, 2}, {0, 2, 3}};
    return std::make_shared<ScalpMesh>(std::move(points), std::move(triangles));
}

// Fills a square row by row with upright strands of three points, 0.99 long. The side is rounded
// up, so 400 strands make 20 by 20 and the last row may be short for other counts. Ids start at 1
// while positions in the set start at 0. With n = 0 the side is 0, but the loop never runs, so
// nothing divides by it.
StrandSet gridOfStrands(std::size_t n, float spacing) {
    StrandSet set;
    const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    for (std::size_t i = 0; i < n; ++i) {
        const float x = spacing * static_cast<float>(i % side);
        const float y = spacing * static_cast<float>(i / side);
        set.addStrand(i + 1, {Vec3f(x, y, 0.01f), Vec3f(x, y, 0.5f), Vec3f(x, y, 1.0f)});
    }
    return set;
}

TEST(SnapLength, LogarithmicGrid) {
    EXPECT_NEAR(snapLength(0.625f, 1.0), 0.62467f, 1e-5f);
    EXPECT_FLOAT_EQ(snapLength(10.0f, 1.0), 10.0f);
    // A negative length has no logarithm, so it is expected back unchanged.
    EXPECT_FLOAT_EQ(snapLength(-2.0f, 1.0), -2.0f);
    // Scaling both arguments by ten scales the result by ten: the grid is relative to the second
    // argument.
    EXPECT_NEAR(snapLength(6.25f, 10.0), 6.2467f, 1e-4f);
}

TEST(HairGridLayout, ScalpOfDiagonalTenAndAreaHundred) {
    const auto scalp = doubledSquare();
    const StrandSet strands = gridOfStrands(400, 0.3f);
    HairGridLayout layout;
    std::string message;
    ASSERT_TRUE(buildHairGridLayout("Static", strands, scalp, layout, message, 1.0)) << message;
    // 0.625 is a sixteenth of the diagonal 10, and 0.62467 is that length after snapping, as in
    // the SnapLength test.
    EXPECT_NEAR(layout.requestedCell, 0.62467, 1e-5);
    EXPECT_NEAR(layout.crossSection, 0.005, 1e-9);
    EXPECT_NEAR(layout.charge, 0.005, 1e-9);
    EXPECT_EQ(layout.strandWeight, 1.0);
    EXPECT_EQ(layout.strandCount, 400u);
    // A strand of three points has two segments, so 400 strands have 800, and the layout holds
    // twice that number.
    EXPECT_EQ(layout.segments.size(), 400u * 2 * 2);
    EXPECT_EQ(layout.paddingCells, 6u);
    EXPECT_EQ(layout.dilation, 1u);
    EXPECT_FALSE(layout.cellGrown);
    EXPECT_GT(layout.activeBricks, 0u);
    // For the diagonal of 10, the offset equals 10/2048 and the maximum depth 10/8.
    EXPECT_FLOAT_EQ(layout.floorOffset, 0.0048828125f);
    EXPECT_FLOAT_EQ(layout.floorMaxDepth, 1.25f);
    EXPECT_NEAR(layout.floorReach, 1.25125f, 1e-5f);
    EXPECT_FLOAT_EQ(layout.floorLateralLimit, 0.0625f);
    const HairGridFloor floor = hairGridFloor(scalp, 10.0f);
    EXPECT_FLOAT_EQ(floor.cellSize, 1.0f / 32.0f);
    EXPECT_EQ(floor.nearCells, 14);
}

TEST(HairGridLayout, FailureMessagesLeaveTheLayout) {
    HairGridLayout layout;
    // Marker value: it must still be 77 after the refusals below.
    layout.strandCount = 77;
    std::string message;
    const StrandSet strands = gridOfStrands(4, 1.0f);
    EXPECT_FALSE(buildHairGridLayout("Clump", strands, nullptr, layout, message, 1.0));
    EXPECT_EQ(message, "Clump lays no hair grid");
    StrandSet single;
    single.addStrand(1, {Vec3f(0, 0, 0)});
    // Neither strand can be used, one having a single point and the other a NaN. The expected
    // message is that nothing is left, not that the strands are not finite.
    single.addStrand(2, {Vec3f(0, 0, 0), Vec3f(std::nanf(""), 0, 0)});
    EXPECT_FALSE(buildHairGridLayout("SelfCollide", single, nullptr, layout, message, 1.0));
    EXPECT_EQ(message, "nothing to splat");
    StrandSet flat;
    flat.addStrand(1, {Vec3f(1, 1, 1), Vec3f(1, 1, 1)});  // no extent, no scalp: no cell
    EXPECT_FALSE(buildHairGridLayout("Static", flat, nullptr, layout, message, 1.0));
    EXPECT_EQ(message, "nothing to splat");
    EXPECT_EQ(layout.strandCount, 77u);
    StrandSet far;
    far.addStrand(1, {Vec3f(3e38f, 0, 0), Vec3f(3e38f, 1, 0)});  // bounds that sum past the float range
    EXPECT_FALSE(buildHairGridLayout("SelfCollide", far, nullptr, layout, message, 1.0));
    EXPECT_EQ(message, "its strands are not finite");
    StrandSet huge;
    // Each coordinate fits in a float, but the diagonal, about 4.2e38, is past the float range.
    // Here that counts as nothing to splat, unlike the case above.
    huge.addStrand(1, {Vec3f(0, 0, 0), Vec3f(3e38f, 3e38f, 0)});
    EXPECT_FALSE(buildHairGridLayout("SelfCollide", huge, nullptr, layout, message, 1.0));
    EXPECT_EQ(message, "nothing to splat");
}

// One point far off the groom would ask the curve sampling for gigabytes:
// the layout refuses at once, leaving the layout as it was.
TEST(HairGridLayout, APointFarOffIsTooLargeAtOnce) {
    for (const char* node : {"Static", "SelfCollide"})
        for (float far : {1e8f, 1e9f, 3e38f}) {
            StrandSet strands = gridOfStrands(16, 1.0f);
            // The far point is a finite float even at 3e38, so this must be refused for its reach
            // and not as a non-finite strand.
            strands.addStrand(99, {Vec3f(1, 1, 0.01f), Vec3f(1, 1, 0.5f), Vec3f(far, 1, 1)});
            HairGridLayout layout;
            layout.strandCount = 77;
            std::string message;
            bool tooLarge = false;
            EXPECT_FALSE(buildHairGridLayout(node, strands, doubledSquare(), layout, message, 1.0, &tooLarge));
            EXPECT_TRUE(tooLarge) << node << " " << far;
            EXPECT_EQ(message, "its strands reach too far for its grid's cell");
            EXPECT_EQ(layout.strandCount, 77u);
        }
    // Below the cap the samples are all there.
    const StrandSet strands = gridOfStrands(4, 1.0f);
    const std::vector<uint64_t> all = {0, 1, 2, 3};
    // Starts as true so that the check below proves the call clears it.
    bool overCap = true;
    // The list holds positions in the set, not ids. Each strand is 0.99 long, so a step of 0.1
    // gives ten samples; the step of 1e-9 below would need about a billion for each strand and
    // must return none.
    EXPECT_EQ(sampleStrandCurves(strands, strands.positions(), all, 0.1, &overCap).size(), 4u * 10u);
    EXPECT_FALSE(overCap);
    EXPECT_TRUE(sampleStrandCurves(strands, strands.positions(), all, 1e-9, &overCap).empty());
    EXPECT_TRUE(overCap);
}

TEST(HairGridLayout, WithoutAScalpTheHairSetsTheCell) {
    StrandSet strands;
    // Equal sides of 64/sqrt(3) give a diagonal of 64, and the expected cell is a sixty-fourth of
    // it. The tolerance of 0.01 leaves room for snapping.
    const float side = 64.0f / std::sqrt(3.0f);
    strands.addStrand(1, {Vec3f(0, 0, 0), Vec3f(side, side, side)});
    HairGridLayout layout;
    std::string message;
    ASSERT_TRUE(buildHairGridLayout("SelfCollide", strands, nullptr, layout, message, 1.0)) << message;
    EXPECT_NEAR(layout.requestedCell, 1.0, 0.01);
    EXPECT_EQ(layout.charge, 0.0);
    EXPECT_EQ(layout.floorFieldData, nullptr);
}

TEST(HairGridLayout, PreviewFractionSteps) {
    StrandSet strands = gridOfStrands(1, 1.0f);
    EXPECT_EQ(previewFraction(strands, {0}), 1.0);
    strands.addStrandChannel("_preview", 1.0f);
    const double c = previewFraction(strands, {0});
    // The result may be any of these steps, so the test doesn't fix which one. The last is 0.03f
    // widened to double, which differs from the double literal 0.03 and would fail an exact
    // comparison without the cast.
    EXPECT_TRUE(c == 1.0 || c == 0.5 || c == 0.25 || c == 0.125 || c == 0.0625 || c == 0.03125 ||
                c == static_cast<double>(0.03f));
}

TEST(HairGridLayout, KeepFractionHalvesPastTheMaximum) {
    const StrandSet strands = gridOfStrands(20000, 0.01f);
    HairGridSelection selection;
    ASSERT_TRUE(selectGridStrands(strands, nullptr, 8192, 0x57a71c5eedull, selection, 1.0));
    // Halving 20000 once leaves 10000, still above 8192; halving again leaves 5000. A quarter is
    // kept, so each kept strand stands for four. The count is checked within 500 because the
    // choice needn't give exactly a quarter.
    EXPECT_EQ(selection.weight, 4.0);
    EXPECT_GT(selection.strands.size(), 4500u);
    EXPECT_LT(selection.strands.size(), 5500u);
}

TEST(HairGridLayout, BricksDilateByOneLayer) {
    std::vector<CurveSample> samples(1);
    samples[0].x = samples[0].y = samples[0].z = 10.5f;
    BrickGrid plain;
    plain.cell = 1.0;
    ASSERT_TRUE(layOutBrickGrid(samples, 2, 0, plain));
    BrickGrid dilated;
    dilated.cell = 1.0;
    ASSERT_TRUE(layOutBrickGrid(samples, 6, 1, dilated));
    EXPECT_LT(plain.activeBricks.size(), dilated.activeBricks.size());
    // With no samples there is nothing to bound, so the layout must fail.
    EXPECT_FALSE(layOutBrickGrid({}, 2, 0, plain));
}

// Two samples a diagonal apart: along all three axes the brick product once
// wrapped in 64 bits, stopped the doubling and asked for an impossible grid.
TEST(HairGridLayout, ADiagonalFarApartGrowsTheCellUntilTheBricksFit) {
    for (const float d : {1e7f, 3e7f, 1e9f, 1e15f, 1e30f}) {
        std::vector<CurveSample> samples(2);
        samples[1].x = samples[1].y = samples[1].z = d;
        BrickGrid grid;
        grid.cell = 1.0;
        bool outOfReach = true;
        ASSERT_TRUE(layOutBrickGrid(samples, 6, 1, grid, &outOfReach)) << d;
        EXPECT_FALSE(outOfReach);
        // Multiplied as doubles, so that the check itself can't wrap if the brick counts are far
        // too large.
        const double bricks = static_cast<double>(grid.bricks[0]) * grid.bricks[1] * grid.bricks[2];
        EXPECT_LE(bricks, 8388608.0) << d;
        EXPECT_GT(grid.cell, 1.0) << d;
        // The cell is the first doubling that fits: half of it does not.
        const double half = std::floor((12.0 + std::floor(d / (grid.cell / 2)) + 5.0) / 4.0);
        EXPECT_GT(half * half * half, 8388608.0) << d;
        EXPECT_EQ(static_cast<int64_t>(grid.brickTable.size()), grid.bricks[0] * grid.bricks[1] * grid.bricks[2]);
        EXPECT_GE(grid.activeBricks.size(), 2u);
    }
}

// A groom far from the origin under a fine cell fits the brick budget but
// lies beyond where a cell index reaches: refused, never cast.
TEST(HairGridLayout, StrandsBeyondACellIndexsReachAreTooFar) {
    std::vector<CurveSample> samples(2);
    // Both samples share x, so the grid spans few cells, yet 1e20 / 0.25 = 4e20 is past the
    // largest 64-bit index, about 9.2e18.
    samples[0].x = samples[1].x = 1e20f;
    samples[1].y = 1.0f;
    BrickGrid grid;
    grid.cell = 0.25;
    bool outOfReach = false;
    EXPECT_FALSE(layOutBrickGrid(samples, 2, 0, grid, &outOfReach));
    EXPECT_TRUE(outOfReach);
    for (const char* node : {"Static", "SelfCollide"}) {
        StrandSet strands;
        strands.addStrand(1, {Vec3f(1e20f, 0, 0), Vec3f(1e20f, 0.5f, 0), Vec3f(1e20f, 1, 0)});
        HairGridLayout layout;
        layout.strandCount = 77;
        std::string message;
        bool tooLarge = false;
        EXPECT_FALSE(buildHairGridLayout(node, strands, doubledSquare(), layout, message, 1.0, &tooLarge));
        EXPECT_TRUE(tooLarge) << node;
        EXPECT_EQ(message, "its strands reach too far for its grid's cell");
        EXPECT_EQ(layout.strandCount, 77u);
    }
}

TEST(HairGridLayout, CellsAndFractionsAlongEachAxis) {
    BrickGrid grid;
    grid.cell = 0.5;
    grid.origin[0] = -4;
    grid.origin[1] = 2;
    grid.origin[2] = 0;
    // On a border the point is at the start of the upper cell; below the
    // origin the cell is negative and the fraction still runs upward.
    const float p[3] = {1.0f, 0.25f, -0.125f};
    int64_t index[3];
    double fraction[3];
    grid.cellOf(p, index, fraction);
    // The index is floor(p / cell) minus the origin. For x that is 2 + 4 = 6; for y, 0.5 rounds
    // down to 0, less 2; for z, -0.25 rounds down to -1, leaving a fraction of 0.75. All values
    // are exact in binary, so equality can be tested.
    EXPECT_EQ(index[0], 6);
    EXPECT_EQ(fraction[0], 0.0);
    EXPECT_EQ(index[1], -2);
    EXPECT_EQ(fraction[1], 0.5);
    EXPECT_EQ(index[2], -1);
    EXPECT_EQ(fraction[2], 0.75);
}

TEST(HairGridLayout, OneNonFiniteCoordinateMakesThePointsNotFinite) {
    // Large but finite: a check that squared or subtracted these coordinates would overflow and
    // wrongly reject them.
    const float big = 3.0e38f;
    std::vector<Vec3f> points = {Vec3f(0, 1, 2), Vec3f(-big, big, 0)};
    EXPECT_TRUE(allPointsFinite(points.data(), points.size()));
    EXPECT_TRUE(allPointsFinite(nullptr, 0));
    for (const float bad : {std::nanf(""), INFINITY, -INFINITY})
        for (int a = 0; a < 3; ++a) {
            std::vector<Vec3f> withBad = points;
            (a == 0 ? withBad[1].x : a == 1 ? withBad[1].y : withBad[1].z) = bad;
            EXPECT_FALSE(allPointsFinite(withBad.data(), withBad.size())) << a;
            // The bad value is in the second point, so a count of one must not reach it.
            EXPECT_TRUE(allPointsFinite(withBad.data(), 1));
        }
}

}  // namespace
}  // namespace quorvane
