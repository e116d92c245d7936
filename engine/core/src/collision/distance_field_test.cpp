/*
 * Tests the distance field from its packed sample encoding up to collision queries made by several
 * threads at once. The geometric tests compare the field's answers with a brute-force search of
 * the mesh or with numbers worked out for a unit cube. Blocks, bricks and samples are computed on
 * first use and then shared, so the later tests check that a stored value stays, that racing
 * threads get the answers a single thread gets, and that a failed computation can be taken up
 * again.
 */
#include <quorvane/collision/distance_field.h>

#include <quorvane/scalp/scalp_mesh.h>

#include "field_encoding.h"
#include "test_meshes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FieldEncoding, DistancesRoundUpToBinary16) {
    struct Case {
        float d;
        uint16_t bits;
    };
    // 1.0001 has bits below the ten that binary16 keeps, so it goes up one code from 0x3c00. From
    // 65000 on, and for NaN, the code is infinity. 1e-6 lies below the smallest normal value,
    // 2^-14, and is raised to it, while negative distances become zero.
    const Case cases[] = {{1.0f, 0x3c00}, {1.0001f, 0x3c01}, {70000.0f, 0x7c00}, {0.0f, 0},          {1e-6f, 0x0400},
                          {-3.0f, 0},     {kNaN, 0x7c00},    {kInf, 0x7c00},     {65000.0f, 0x7c00}, {0.5f, 0x3800}};
    for (const Case& c : cases) EXPECT_EQ(detail::encodeFieldDistance(c.d), c.bits) << c.d;

    EXPECT_EQ(detail::decodeFieldDistance(0x7c00), kInf);
    EXPECT_EQ(detail::decodeFieldDistance(0x3c00), 1.0f);
    // The encoder gives no code between 0 and 0x0400, but the decoder still reads such subnormal
    // codes.
    EXPECT_EQ(detail::decodeFieldDistance(0x0001), 0x1p-24f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(0.0f, 60000.0f);
    for (int i = 0; i < 2000; ++i) {
        // The second thousand are scaled down to at most 0.6, so that small exponents are covered
        // as well as large ones.
        const float d = i < 1000 ? any(rng) : any(rng) * 1e-5f;
        EXPECT_GE(detail::decodeFieldDistance(detail::encodeFieldDistance(d)), d);
    }
}

TEST(FieldEncoding, HeightsClampToTheirStepsAndInfinities) {
    const float step = 0.001f;
    EXPECT_EQ(detail::encodeFieldHeight(0.0125f, step), 13);  // half away from zero
    EXPECT_EQ(detail::encodeFieldHeight(-0.0125f, step), -13);
    // The largest codes double as infinities: 1e6 / 0.001 is far beyond 32767 steps, so the height
    // is clamped and reads back as +inf.
    EXPECT_EQ(detail::encodeFieldHeight(1e6f, step), 32767);
    EXPECT_EQ(detail::encodeFieldHeight(-1e6f, step), -32767);
    EXPECT_EQ(detail::decodeFieldHeight(32767, step), kInf);
    EXPECT_EQ(detail::decodeFieldHeight(-32767, step), -kInf);
    EXPECT_FLOAT_EQ(detail::decodeFieldHeight(-13, step), -0.013f);
}

TEST(FieldEncoding, OctahedralNormalsRoundTripOnBothHemispheres) {
    const Vec3f normals[] = {
        {0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0.6f, -0.8f, 0}, {0.3f, 0.4f, -0.866f}, {-0.5f, -0.5f, -0.7071f}};
    for (const Vec3f& n : normals) {
        int16_t a = 0, b = 0;
        detail::encodeOctahedral(n.normalized(), a, b);
        const Vec3f back = detail::decodeOctahedral(a, b).normalized();
        // The decoded vector is not of unit length, so both are normalized and only directions are
        // compared. A dot product of 0.9999 allows an angle of about 0.8 degrees.
        EXPECT_GT(dot(back, n.normalized()), 0.9999f) << n.x << " " << n.y << " " << n.z;
    }
    // Both octahedral components at zero decode to z = 1 - 0 - 0 = 1, which is why a sample
    // without a surface has the normal (0, 0, 1).
    const uint64_t none = detail::packSample(32767, 0x7c00, 0, 0);
    EXPECT_EQ(none, kSampleNoSurface);
    EXPECT_EQ(detail::sampleNormal(none), Vec3f(0, 0, 1));
}

TEST(MeshDistanceField, UnitCubeGrid) {
    const MeshDistanceField field(testing::cube(), 1.0f / 64.0f, 0.1f, 4);
    ASSERT_TRUE(field.hasGrid());
    for (int a = 0; a < 3; ++a) {
        // Eight blocks of 16 cells make 128 cells. Starting two blocks below zero, they run from
        // cell -32 up to, but not including, 96.
        EXPECT_EQ(field.blockCounts[a], 8);
        EXPECT_EQ(field.blockOrigin[a], -2);
        EXPECT_EQ(field.cellLow[a], -32.0f);
        EXPECT_EQ(field.cellHigh[a], 96.0f);
    }
    // A lattice coordinate names a cell centre, half a cell above the cell's low edge: (-32 + 0.5)
    // / 64 = -0.4921875.
    EXPECT_EQ(field.firstCellCentre, Vec3f(-0.4921875f, -0.4921875f, -0.4921875f));
    EXPECT_EQ(field.nearWidth, 0.0625f);
    EXPECT_EQ(field.brickSize, 0.0625f);
    EXPECT_EQ(field.blockSize, 0.25f);
    // The 32767 height steps span eight near widths, here 0.5.
    EXPECT_FLOAT_EQ(field.heightStep, 0.0625f * 8.0f / 32767.0f);
    // No query has been made yet, so only the 24 bytes for each of the 512 blocks are counted.
    EXPECT_EQ(field.approximateBytes(), 24u * 512u);

    // Lattice coordinate exactly cellLow is inside, exactly cellHigh outside.
    EXPECT_TRUE(field.locate(Vec3f(-0.4921875f, 0.5f, 0.5f)).has_value());
    EXPECT_FALSE(field.locate(Vec3f(96.5f / 64.0f, 0.5f, 0.5f)).has_value());
    // The lattice coordinate is 64 * x - 0.5 = 31.75: cell 31 with fraction 0.75. Counted from the
    // grid's low end that is cell 63, and 63 >> 2 gives brick 15.
    const auto cell = field.locate(Vec3f(0.5f + 0.25f / 64.0f, 0.5f, 0.5f));
    ASSERT_TRUE(cell.has_value());
    EXPECT_NEAR(cell->fraction.x, 0.75f, 1e-4f);
    EXPECT_EQ(cell->brickX, (int(std::floor(0.5f * 64.0f - 0.25f)) + 32) >> 2);
}

// The cell found holds the point: its lattice coordinate is the floor of the
// point's, on lattice planes and one float either side, below zero and above.
TEST(MeshDistanceField, LocateFindsTheCellHoldingThePoint) {
    const MeshDistanceField field(testing::cube(), 1.0f / 64.0f, 0.1f, 4);
    for (int k = -32; k < 96; ++k) {
        const float onPlane = (static_cast<float>(k) + 0.5f) / 64.0f;
        for (float x : {onPlane, std::nextafter(onPlane, -kInf), std::nextafter(onPlane, kInf),
                        onPlane + 0.5f / 64.0f}) {
            const auto cell = field.locate(Vec3f(x, 0.5f, 0.5f));
            const float g = x * 64.0f - 0.5f;
            if (!(g >= field.cellLow[0] && g < field.cellHigh[0])) {
                EXPECT_FALSE(cell.has_value()) << x;
                continue;
            }
            ASSERT_TRUE(cell.has_value()) << x;
            // Rebuilds the cell from its parts. A brick spans four cells but has five samples
            // along an edge, so sampleIndex % 5 is the x step within it: -32 + 4 * 15 + 3 = 31.
            const int lattice = static_cast<int>(field.cellLow[0]) + 4 * cell->brickX + cell->sampleIndex % 5;
            EXPECT_EQ(lattice, static_cast<int>(std::floor(g))) << x;
            // The comparison is exact: even one float away from a lattice plane, cell and fraction
            // must come from the same floor.
            EXPECT_EQ(cell->fraction.x, g - std::floor(g)) << x;
        }
    }
}

TEST(MeshDistanceField, FieldsWithoutAGrid) {
    auto empty = std::make_shared<const ScalpMesh>(std::vector<Vec3f>(), std::vector<ScalpMesh::Triangle>());
    std::vector<std::unique_ptr<MeshDistanceField>> fields;
    fields.emplace_back(new MeshDistanceField(empty, 0.1f, 0.1f, 4));
    // Cell sizes that are zero, negative, infinite or NaN must give a field without a grid, not a
    // failing constructor.
    for (float c : {0.0f, -1.0f, kInf, kNaN}) fields.emplace_back(new MeshDistanceField(testing::cube(), c, 0.1f, 4));
    // A block index beyond +-524288 even with the smallest pad.
    fields.emplace_back(new MeshDistanceField(testing::cube(1e7f, 1e7f + 1.0f), 1.0f, 0.1f, 4));
    // More than 2^20 blocks even with a pad of 16 cells.
    fields.emplace_back(new MeshDistanceField(testing::cube(0.0f, 99.0f), 1.0f / 16.0f, 10.0f, 4));
    // Fields without a grid must all behave alike, whatever kept them from having one: bounds,
    // locate and signedDistance return false or nothing, kernelData is null, and collide answers
    // 2.
    for (const auto& f : fields) {
        EXPECT_FALSE(f->hasGrid());
        float h = 0, d = 0;
        EXPECT_FALSE(f->bounds(Vec3f(0.5f, 0.5f, 0.5f), 0.1f, h, d));
        EXPECT_FALSE(f->locate(Vec3f(0.5f, 0.5f, 0.5f)).has_value());
        EXPECT_EQ(f->approximateBytes(), 0u);
        Vec3f push;
        CollisionInfo info;
        info.decideOutside = true;
        EXPECT_EQ(f->collide(Vec3f(0.5f, 0.5f, 0.5f), 0.01f, 0.01f, 0.05f, push, &info), 2);
        EXPECT_EQ(f->kernelData(0.01f, 0.05f), nullptr);
        Vec3f n;
        EXPECT_FALSE(f->signedDistance(Vec3f(0.5f, 0.5f, 0.5f), h, n));
    }
}

TEST(MeshDistanceField, PadShrinksUntilTheGridFits) {
    // The full pad (16 cells + the band) needs 123^3 blocks; shrunk six
    // times by 0.75 it needs 100^3.
    const MeshDistanceField field(testing::cube(0.0f, 96.0f), 1.0f / 16.0f, 10.0f, 4);
    ASSERT_TRUE(field.hasGrid());
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(field.blockOrigin[a], -2);
        EXPECT_EQ(field.blockCounts[a], 100);
    }
}

TEST(MeshDistanceField, BoundsNearAndOutsideTheGrid) {
    const MeshDistanceField field(testing::cube(), 1.0f / 64.0f, 0.1f, 4);
    float h = 0, d = 0;
    // Inside the cube's centre: a far block, negative height, distance about 0.5.
    ASSERT_TRUE(field.bounds(Vec3f(0.5f, 0.5f, 0.5f), 0.0f, h, d));
    // The results are lower bounds, not the true values, so the test limits them from above by the
    // real distance of 0.5 and only asks that they are not uselessly small.
    EXPECT_LT(h, 0.0f);
    EXPECT_LE(d, 0.5f);
    EXPECT_GT(d, 0.1f);
    // The point is 0.2 above the top face. The radius of 0.05 comes off the bound, which leaves at
    // most 0.15.
    ASSERT_TRUE(field.bounds(Vec3f(0.5f, 0.5f, 1.2f), 0.05f, h, d));
    EXPECT_LE(d, 0.15f);
    EXPECT_LE(h, 0.1f);
    // The grid ends at firstCellCentre + 8 blocks = 1.5078125.
    EXPECT_FALSE(field.bounds(Vec3f(0.5f, 0.5f, 1.52f), 0.05f, h, d));
    ASSERT_TRUE(field.bounds(Vec3f(0.5f, 0.5f, 1.6f), 0.05f, h, d));
    EXPECT_EQ(h, -kInf);
    EXPECT_EQ(d, kInf);
}

// Every bound a block or brick reports must hold for every point it covers.
TEST(MeshDistanceField, BoundsAreLowerBoundsOfTheTrueValues) {
    auto mesh = testing::sphere(0.5f, 12, 24, Vec3f(0.5f, 0.5f, 0.5f));
    const MeshDistanceField field(mesh, 1.0f / 64.0f, 0.1f, 4);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(-0.2f, 1.2f);
    for (int i = 0; i < 3000; ++i) {
        const Vec3f p(coord(rng), coord(rng), coord(rng));
        float h = 0, d = 0;
        // A point for which the field gives no bound has nothing to compare.
        if (!field.bounds(p, 0.0f, h, d)) continue;
        const SurfacePoint sp = mesh->closestPointBruteForce(p);
        const float trueDistance = (p - sp.position).length();
        EXPECT_LE(d, trueDistance + 1e-5f);
        // Height is measured along the normal at the closest surface point, so it is negative
        // inside the sphere. The 1e-5 absorbs float rounding.
        EXPECT_LE(h, dot(p - sp.position, sp.normal) + 1e-5f);
    }
}

TEST(MeshDistanceField, SamplesKeepTheirFirstValue) {
    const MeshDistanceField field(testing::cube(), 1.0f / 64.0f, 0.1f, 4);
    const auto cell = field.locate(Vec3f(0.5f, 0.5f, 1.01f));
    ASSERT_TRUE(cell.has_value());
    const FieldBrick& brick = field.brickAt(*cell->block, cell->brickX, cell->brickY, cell->brickZ);
    ASSERT_TRUE(brick.near);
    // A radius too small to find the surface, then +inf: the first answer stays.
    const uint64_t first = field.sample(brick, 0, 1e-6f, -1);
    EXPECT_EQ(field.sample(brick, 0, kInf, -1), first);
    // No surface within the search reads back as +inf, +inf, (0, 0, 1).
    const FieldBrick* far = nullptr;
    // Climbs the column of bricks at x = 0, y = 0 through all eight blocks, four bricks in each,
    // until one has no nearest face.
    for (int z = 0; z < 32 && !far; ++z) {
        const int bz = z >> 2;
        const FieldBlock& block = field.evaluatedBlock(0 + 8 * (0 + 8 * bz), 0, 0, bz);
        const FieldBrick& b = field.brickAt(block, 0, 0, z);
        if (b.face < 0) far = &b;
    }
    ASSERT_NE(far, nullptr);
    // Sample 62 is the middle of the brick: 2 + 5 * (2 + 5 * 2).
    const uint64_t none = field.sample(*far, 62, kInf, -1);
    EXPECT_EQ(none, kSampleNoSurface);
    EXPECT_EQ(detail::decodeFieldHeight(detail::sampleHeightCode(none), field.heightStep), kInf);
    EXPECT_EQ(detail::decodeFieldDistance(detail::sampleDistanceCode(none)), kInf);
    EXPECT_EQ(detail::sampleNormal(none), Vec3f(0, 0, 1));
    // The face index is stored beside the packed value and must also say that no surface was
    // found.
    EXPECT_EQ(field.brickSamples(*far).faces[62].load(), -1);
}

TEST(MeshDistanceField, FilledSamplesMatchTheMesh) {
    auto mesh = testing::sphere(0.5f, 12, 24, Vec3f(0.5f, 0.5f, 0.5f));
    const MeshDistanceField field(mesh, 1.0f / 64.0f, 0.1f, 4);
    const auto cell = field.locate(Vec3f(0.5f, 0.5f, 1.0f));
    ASSERT_TRUE(cell.has_value());
    const FieldBrick& brick = field.brickAt(*cell->block, cell->brickX, cell->brickY, cell->brickZ);
    ASSERT_TRUE(brick.near);
    // Computes the whole brick at once, so none of the 125 samples may still be marked as not
    // computed.
    field.fillBrick(brick);
    const BrickSamples& samples = field.brickSamples(brick);
    for (int i = 0; i < 125; ++i) {
        const uint64_t s = samples.values[i].load();
        ASSERT_NE(s, kSampleNotComputed);
        // Samples sit on cell corners counted from the brick's corner, x fastest: i = 62 is two
        // cells along each axis.
        const Vec3f p = brick.corner + Vec3f(float(i % 5), float((i / 5) % 5), float(i / 25)) * field.cellSize;
        const SurfacePoint sp = mesh->closestPointBruteForce(p);
        const float d = (p - sp.position).length();
        const float decoded = detail::decodeFieldDistance(detail::sampleDistanceCode(s));
        // Encoding rounds the distance up, so the decoded value may not be smaller. One binary16
        // step is at most 1/1024 of a normal value, which fits the 0.1 percent allowed.
        EXPECT_GE(decoded, d);
        EXPECT_LE(decoded, d * 1.001f + 1e-6f);
        // Heights are rounded to the nearest step, so one full step of tolerance covers the half
        // step lost and the float error.
        EXPECT_NEAR(detail::decodeFieldHeight(detail::sampleHeightCode(s), field.heightStep),
                    dot(p - sp.position, sp.normal), field.heightStep);
    }
}

TEST(MeshDistanceField, EightThreadsAgreeWithOneAndCountEveryBrick) {
    auto mesh = testing::sphere(0.5f, 16, 32, Vec3f(0.5f, 0.5f, 0.5f));
    std::vector<Vec3f> points;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coord(-0.3f, 1.3f);
    for (int i = 0; i < 20000; ++i) points.emplace_back(coord(rng), coord(rng), coord(rng));

    struct Answer {
        int32_t code;
        Vec3f push;
        float height, distance;
        // Compares floats exactly on purpose: the order in which threads fill the records must not
        // change even the last bit of an answer.
        bool operator==(const Answer& o) const {
            return code == o.code && push == o.push && height == o.height && distance == o.distance;
        }
    };
    auto run = [&](const MeshDistanceField& field, size_t i) {
        Answer a{0, Vec3f(), 0, 0};
        CollisionInfo info;
        // Even points ask for decideOutside and odd ones do not, so both kinds of query run over
        // the same records. The choice depends on the index alone, which keeps the serial and
        // threaded runs comparable.
        info.decideOutside = (i % 2) == 0;
        a.code = field.collide(points[i], 0.02f, 0.1f, 0.08f, a.push, &info);
        a.height = info.height;
        a.distance = info.distance;
        return a;
    };
    const MeshDistanceField serial(mesh, 1.0f / 64.0f, 0.1f, 4);
    std::vector<Answer> expected(points.size());
    for (size_t i = 0; i < points.size(); ++i) expected[i] = run(serial, i);

    const MeshDistanceField shared(mesh, 1.0f / 64.0f, 0.1f, 4);
    std::vector<Answer> got(points.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Every thread walks all points from its own start, so they race on the same records.
            for (size_t k = 0; k < points.size(); ++k) {
                // Thread 1 starts at point 2503 and thread 7 at 17521. The remainder wraps the
                // walk around, so each thread still visits all 20000 points.
                const size_t i = (k + size_t(t) * 2503) % points.size();
                const Answer a = run(shared, i);
                // Each slot has one writer, the thread whose number is i % 8, so got needs no
                // lock. The other answers serve only to create contention.
                if (size_t(t) == i % 8) got[i] = a;
            }
        });
    }
    for (auto& th : threads) th.join();
    size_t mismatches = 0;
    for (size_t i = 0; i < points.size(); ++i) mismatches += expected[i] == got[i] ? 0 : 1;
    EXPECT_EQ(mismatches, 0u);

    uint64_t installed = 0;
    for (int64_t b = 0; b < shared.blockCount(); ++b) {
        const FieldBlock& block = shared.blocks[b];
        if (block.brickTableState.load() != 2) continue;
        for (int s = 0; s < 64; ++s) installed += block.bricks[s].load() ? 1 : 0;
    }
    EXPECT_GT(installed, 0u);
    // A brick that two threads built at the same time must be counted once, so the counters have
    // to equal the number of brick pointers actually in the tables.
    EXPECT_EQ(shared.nearBricks.load() + shared.farBricks.load(), installed);
}

// A claimer that fails must not leave its record "being computed".
std::atomic<int> gFailures{0};
std::atomic<detail::FieldClaim> gFailOn{detail::FieldClaim::Block};

// Installed as the claim hook. The compare-exchange takes the single allowed failure from 1 to 0,
// so only one thread throws even if both arrive together.
void failOnce(detail::FieldClaim what) {
    if (what != gFailOn.load()) return;
    int expected = 1;
    if (gFailures.compare_exchange_strong(expected, 0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let a second thread start waiting
        throw std::bad_alloc();
    }
}

class FieldClaimFailure : public ::testing::TestWithParam<detail::FieldClaim> {
protected:
    // Runs even after a failed ASSERT has left the test body early, so the hook cannot leak into
    // later tests.
    void TearDown() override { detail::setFieldClaimHook(nullptr); }
};

TEST_P(FieldClaimFailure, WaitersRetryAndLaterQueriesSucceed) {
    // The reference gets its answer before the hook is set. The second field is not queried until
    // afterwards, so its first claims happen under the hook.
    const MeshDistanceField reference(testing::cube(), 1.0f / 64.0f, 0.1f, 4);
    const MeshDistanceField field(testing::cube(), 1.0f / 64.0f, 0.1f, 4);
    const Vec3f p(0.5f, 0.5f, 1.005f);
    Vec3f expectedPush;
    const int32_t expected = reference.collide(p, 0.02f, 0.1f, 0.08f, expectedPush, nullptr);
    ASSERT_EQ(expected, 1);

    gFailOn = GetParam();
    gFailures = 1;
    detail::setFieldClaimHook(&failOnce);
    std::atomic<int> threw{0};
    // -1 marks a thread that got no answer because its query threw.
    std::vector<int32_t> answers(2, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            // The later start lets the first thread take the claim. The hook then holds it for 30
            // ms, long enough for this thread to begin waiting on it.
            if (t == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            try {
                Vec3f push;
                answers[t] = field.collide(p, 0.02f, 0.1f, 0.08f, push, nullptr);
            } catch (const std::bad_alloc&) {
                threw += 1;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(threw.load(), 1);
    EXPECT_EQ(gFailures.load(), 0);
    // The thread that did not fail finished the work the failed one left.
    EXPECT_EQ(answers[0] == -1 ? answers[1] : answers[0], expected);
    Vec3f push;
    // The hook is still installed, but no failures are left, so this query must succeed from
    // records finished after the exception.
    EXPECT_EQ(field.collide(p, 0.02f, 0.1f, 0.08f, push, nullptr), expected);
    EXPECT_EQ(push, expectedPush);
}

INSTANTIATE_TEST_SUITE_P(EveryClaim, FieldClaimFailure,
                         ::testing::Values(detail::FieldClaim::Block, detail::FieldClaim::BrickTable,
                                           detail::FieldClaim::Sample));

TEST(FaceAdjacency, ListsTrianglesPerPointAndBounds) {
    const MeshDistanceField field(testing::cube(), 1.0f / 64.0f, 0.1f, 4);
    const FaceAdjacency& a = field.adjacencyTable();
    // The same address twice means that the table is built once and then shared.
    EXPECT_EQ(&a, &field.adjacencyTable());
    // Eight points need nine starts, because a point's list ends where the next begins. The last
    // start is the total: 12 triangles with three corners each.
    ASSERT_EQ(a.vertexFaceStart.size(), 9u);
    EXPECT_EQ(a.vertexFaceStart[8], 36u);
    // Point 0, a corner of the cube, is used by three triangles, in ascending order.
    const std::vector<uint32_t> point0(a.vertexFaces.begin() + a.vertexFaceStart[0],
                                       a.vertexFaces.begin() + a.vertexFaceStart[1]);
    EXPECT_EQ(point0, (std::vector<uint32_t>{0, 4, 8}));
    const FaceBound& b = a.faceBounds[0];
    EXPECT_NEAR(b.centroid[0], 1.0f / 3.0f, 1e-6f);
    EXPECT_EQ(b.corners[0], 0);
    EXPECT_EQ(b.corners[1], 2);
    EXPECT_EQ(b.corners[2], 1);
    EXPECT_GT(b.boundRadius, 0.745f);  // 1.02 x the farthest corner (0.745)
    EXPECT_GT(b.pruneLimit, 0.0f);

    const int32_t corners[3] = {0, 1, 2};
    const FaceBound flat = faceBoundOf(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(2, 0, 0), corners);
    EXPECT_EQ(flat.pruneLimit, -1.0f);  // a degenerate triangle has no prune limit
}

}  // namespace
}  // namespace quorvane
