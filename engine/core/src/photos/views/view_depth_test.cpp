/*
 * Checks the distance maps against brute force and hand-worked values, and the depth drawing
 * against simple meshes whose pixel extents and depths can be computed by hand. The drawing tests
 * project a mesh, rasterize it into freshly filled buffers and inspect single pixels or whole
 * buffers.
 */
#include "photos/reference_test_support.h"
#include "photos/views/view_depth.h"

#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace quorvane {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Holds the starting state rasterizeDepth expects. depth must stay declared before coverage, whose
// initializer reads its size.
struct Buffers {
    std::vector<float> depth;
    std::vector<uint8_t> coverage;
    Buffers(int32_t w, int32_t h) : depth(std::size_t(w) * std::size_t(h), kInf), coverage(depth.size(), 0) {}
};

TEST(ViewDepth, DistanceTransformEqualsBruteForce) {
    std::mt19937 rng(7);
    // The one-pixel-wide and one-pixel-high sizes make one of the two passes run on lines of a
    // single value.
    for (const auto& size : {std::pair<int32_t, int32_t>{37, 23}, {1, 9}, {9, 1}, {64, 64}}) {
        const int32_t w = size.first, h = size.second;
        std::vector<uint8_t> raster(std::size_t(w) * std::size_t(h), 0);
        for (uint8_t& r : raster) r = (rng() % 29) == 0;
        // Guarantees a set pixel, so best never keeps its starting value of 1e300.
        raster[std::size_t(w * h / 2)] = 1;
        const std::vector<float> d = distanceTransform(raster, w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                double best = 1e300;
                for (int32_t j = 0; j < h; ++j)
                    for (int32_t i = 0; i < w; ++i)
                        if (raster[std::size_t(j * w + i)])
                            best = std::min(best, double((x - i) * (x - i) + (y - j) * (y - j)));
                // Comparing against the root of an integer squared distance checks that the
                // transform is exact rather than a stepwise approximation.
                ASSERT_FLOAT_EQ(d[std::size_t(y * w + x)], float(std::sqrt(best)))
                    << w << "x" << h << " at " << x << "," << y;
            }
    }
}

TEST(ViewDepth, EmptyRasterAndInsideDistance) {
    const std::vector<float> none = distanceTransform(std::vector<uint8_t>(12, 0), 4, 3);
    // With nothing set, every squared value stays at 1e10, whose root is 1e5.
    for (float d : none) EXPECT_NEAR(d, 1e5f, 1.0f);

    // A 5 × 5 block covered inside a 7 × 7 raster.
    std::vector<uint8_t> coverage(49, 0);
    for (int y = 1; y < 6; ++y)
        for (int x = 1; x < 6; ++x) coverage[std::size_t(y * 7 + x)] = 1;
    const std::vector<float> inside = insideDistance(coverage, 7, 7);
    for (std::size_t i = 0; i < 49; ++i)
        if (!coverage[i]) EXPECT_EQ(inside[i], 0.0f);
    // The block spans 1 to 5 on both axes, so its corner touches uncovered pixels at distance 1
    // and its centre (3, 3) is 3 away from column 0.
    EXPECT_EQ(inside[1 * 7 + 1], 1.0f);
    EXPECT_EQ(inside[3 * 7 + 3], 3.0f);
}

TEST(ViewDepth, DrawsTheNearerOfTwoSquaresAndSharedEdges) {
    const ReferenceCamera camera = test::frontCamera(100.0, 64.0, 64.0);
    // 100 * 1 / 5 gives the 20 px, so around the centre at 32 the square spans 12 to 52; pixel 5
    // lies outside it.
    const ScalpMesh square = test::squareScalp(1.0f);  // 20 px half side at depth 5
    Buffers b(64, 64);
    rasterizeDepth(square, projectMesh(square, camera), 64, 64, b.depth, &b.coverage);
    // The diagonal shared by the two triangles is covered on every row.
    for (int y = 13; y < 51; ++y) EXPECT_EQ(b.coverage[std::size_t(y * 64 + y)], 1) << y;
    EXPECT_FLOAT_EQ(b.depth[32 * 64 + 32], 5.0f);
    EXPECT_EQ(b.coverage[5 * 64 + 5], 0);
    EXPECT_EQ(b.depth[5 * 64 + 5], kInf);

    // A nearer, smaller square drawn later into depth only wins where it covers.
    ScalpMesh nearer = test::squareScalp(0.5f);
    // At z = 1 the depth is 4 and the half side 0.5 * 100 / 4 = 12.5 px, so the square spans 19.5
    // to 44.5. Pixel 32 falls inside and pixel 15 keeps the depth of the first square.
    nearer = nearer.withPoints({{-0.5f, -0.5f, 1.0f}, {0.5f, -0.5f, 1.0f}, {0.5f, 0.5f, 1.0f}, {-0.5f, 0.5f, 1.0f}});
    // The buffers are not refilled, so this draw merges with the previous one; a null coverage is
    // accepted.
    rasterizeDepth(nearer, projectMesh(nearer, camera), 64, 64, b.depth, nullptr);
    EXPECT_FLOAT_EQ(b.depth[32 * 64 + 32], 4.0f);
    EXPECT_FLOAT_EQ(b.depth[15 * 64 + 15], 5.0f);
}

TEST(ViewDepth, SkipsTrianglesBehindDegenerateOrOutside) {
    const ReferenceCamera camera = test::frontCamera(100.0, 32.0, 32.0);
    // The camera sees z = 0 at depth 5, which puts z = 9 behind it. The sideways mesh starts 40 *
    // 100 / 5 = 800 px off centre.
    const std::vector<ScalpMesh> meshes = {
        // One vertex behind the camera.
        ScalpMesh({{-1, -1, 0}, {1, -1, 0}, {0, 1, 9}}, {{{0, 1, 2}}}),
        // All on one line.
        ScalpMesh({{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {{{0, 1, 2}}}),
        // Far to the side.
        ScalpMesh({{40, 40, 0}, {41, 40, 0}, {40, 41, 0}}, {{{0, 1, 2}}}),
    };
    for (const ScalpMesh& mesh : meshes) {
        Buffers b(32, 32);
        rasterizeDepth(mesh, projectMesh(mesh, camera), 32, 32, b.depth, &b.coverage);
        for (std::size_t i = 0; i < b.depth.size(); ++i) {
            ASSERT_EQ(b.depth[i], kInf);
            ASSERT_EQ(b.coverage[i], 0);
        }
    }
    // The rejected vertex keeps its zeros while its neighbour is still projected, so it is the
    // flag that makes the rasterizer skip the triangle.
    const ProjectedMesh behind = projectMesh(meshes[0], camera);
    EXPECT_EQ(behind[2].projected, 0);
    EXPECT_EQ(behind[2].u, 0.0f);
    EXPECT_EQ(behind[0].projected, 1);
}

TEST(ViewDepth, BandsGiveTheSameBuffersOnOneAndAllThreads) {
    // 170 rows do not divide by 16, so a shorter last band is drawn too.
    const ScalpMesh sphere = test::sphereScalp(1.0f, 24, 48);
    const ReferenceCamera camera = test::frontCamera(300.0, 200.0, 170.0);
    Buffers all(200, 170);
    rasterizeDepth(sphere, projectMesh(sphere, camera), 200, 170, all.depth, &all.coverage);
    // The thread count outlives this test, so it is saved here and put back after the
    // single-threaded run.
    const std::size_t before = threadCount();
    setThreadCount(1);
    Buffers one(200, 170);
    rasterizeDepth(sphere, projectMesh(sphere, camera), 200, 170, one.depth, &one.coverage);
    setThreadCount(before);
    // Exact equality is expected because the split into bands depends on the height alone, not on
    // the number of threads.
    EXPECT_EQ(all.depth, one.depth);
    EXPECT_EQ(all.coverage, one.coverage);
    // The sphere of radius 1 at distance 5 nearest at the centre.
    EXPECT_NEAR(all.depth[85 * 200 + 100], 4.0f, 0.01f);
}

}  // namespace
}  // namespace quorvane
