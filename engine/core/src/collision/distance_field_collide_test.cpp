#include <quorvane/collision/distance_field.h>

#include <quorvane/scalp/scalp_mesh.h>

#include "distance_field_cells.h"
#include "field_encoding.h"
#include "test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace quorvane {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float c = 1.0f / 16.0f;

// A large flat plane at z = 0, with a field whose samples a test may write
// itself before any query computes them.
class PlaneField : public ::testing::Test {
protected:
    std::shared_ptr<const MeshDistanceField> make(float band) {
        return std::make_shared<MeshDistanceField>(testing::plane(-2.0f, 2.0f, 8), c, band, 4);
    }

    // Writes the same sample into every sample of the point's brick.
    static const FieldBrick& inject(const MeshDistanceField& field, const Vec3f& p, float height, float distance,
                                    const Vec3f& n, int32_t face = 0) {
        const auto cell = field.locate(p);
        const FieldBrick& brick = field.brickAt(*cell->block, cell->brickX, cell->brickY, cell->brickZ);
        EXPECT_TRUE(brick.near);
        BrickSamples& samples = field.brickSamples(brick);
        int16_t a = 0, b = 0;
        detail::encodeOctahedral(n, a, b);
        const uint64_t packed = detail::packSample(detail::encodeFieldHeight(height, field.heightStep),
                                                   detail::encodeFieldDistance(distance), a, b);
        for (int i = 0; i < 125; ++i) {
            samples.values[i].store(packed);
            samples.faces[i].store(face);
        }
        return brick;
    }

    // The point in the middle of a cell whose corners sit on lattice planes z = 0.5c and 1.5c.
    const Vec3f inCell{0.03f, 0.03f, c};
};

TEST_F(PlaneField, ConsistentCornersDecideAndPush) {
    auto field = make(8.0f * c);
    const Vec3f n = Vec3f(0.6f, 0.0f, 0.8f);
    inject(*field, inCell, 0.5f * c, 0.5f * c, n);
    Vec3f push(9, 9, 9);
    EXPECT_EQ(field->collide(inCell, 0.2f * c, 4.0f * c, 4.0f * c, push, nullptr), 0);
    EXPECT_EQ(push, Vec3f(9, 9, 9));
    ASSERT_EQ(field->collide(inCell, c, 4.0f * c, 4.0f * c, push, nullptr), 1);
    EXPECT_NEAR(push.x, 0.5f * c * 0.6f, field->heightStep);
    EXPECT_NEAR(push.y, 0.0f, 1e-6f);
    EXPECT_NEAR(push.z, 0.5f * c * 0.8f, field->heightStep);
    // 0.5c is below 2 x 1.7320508c - 2c: the zone is too thin to trust.
    EXPECT_EQ(field->collide(inCell, c, 2.0f * c, 4.0f * c, push, nullptr), 2);
}

TEST_F(PlaneField, ReachAboveTheBandIsAlwaysUndecided) {
    auto field = make(4.0f * c);
    Vec3f push;
    EXPECT_EQ(field->collide(Vec3f(0.1f, 0.1f, 0.01f), 0.05f, 0.3f, 4.0f * c, push, nullptr), 1);
    EXPECT_EQ(field->collide(Vec3f(0.1f, 0.1f, 0.01f), 0.05f, 0.3f, std::nextafter(4.0f * c, 1.0f), push, nullptr), 2);
    CollisionInfo info;
    info.decideOutside = true;
    EXPECT_EQ(field->collide(Vec3f(5, 5, 5), 0.05f, 0.2f, std::nextafter(4.0f * c, 1.0f), push, &info), 2);
}

TEST_F(PlaneField, OutsideTheGridIsClearOnlyWhenAskedToDecide) {
    auto field = make(4.0f * c);
    const Vec3f outside(10.0f, 0.0f, 0.0f);
    Vec3f push;
    EXPECT_EQ(field->collide(outside, 0.05f, 0.2f, 0.2f, push, nullptr), 2);
    CollisionInfo info;
    EXPECT_EQ(field->collide(outside, 0.05f, 0.2f, 0.2f, push, &info), 2);
    info.decideOutside = true;
    EXPECT_EQ(field->collide(outside, 0.05f, 0.2f, 0.2f, push, &info), 0);
    EXPECT_EQ(info.distance, 0.2f);
    EXPECT_EQ(info.height, -kInf);
}

TEST_F(PlaneField, FarBlocksAndBricksAnswerFromTheirBounds) {
    auto field = make(4.0f * c);
    // Far above the plane: the block is far and its distance bound exceeds the reach.
    const Vec3f high(0.3f, 0.3f, 1.5f);
    const auto cell = field->locate(high);
    ASSERT_TRUE(cell && cell->block->far);
    Vec3f push;
    CollisionInfo info;
    EXPECT_EQ(field->collide(high, 0.05f, 0.2f, 0.2f, push, &info), 0);
    EXPECT_GE(info.distance, 0.0f);
    EXPECT_EQ(info.distance, std::max(cell->block->distanceBound, 0.0f));

    // An offset equal to a brick's height bound is clear (the test is offset <= bound).
    auto wide = make(1.0f);
    const Vec3f above(0.3f, 0.3f, 0.6f);
    const auto at = wide->locate(above);
    ASSERT_TRUE(at && !at->block->far);
    const FieldBrick& brick = wide->brickAt(*at->block, at->brickX, at->brickY, at->brickZ);
    ASSERT_GT(brick.heightBound, 0.0f);
    EXPECT_EQ(wide->collide(above, brick.heightBound, 0.2f, 0.2f, push, &info), 0);
    EXPECT_EQ(info.height, brick.heightBound);
}

TEST_F(PlaneField, AMissingCornerIsDecidedOnlyByTheExactSearch) {
    auto field = make(8.0f * c);
    const FieldBrick& brick = inject(*field, inCell, 0.5f * c, 0.5f * c, Vec3f(0, 0, 1), 0);
    const auto cell = field->locate(inCell);
    field->brickSamples(brick).values[cell->sampleIndex + 31].store(kSampleNoSurface);
    Vec3f push;
    EXPECT_EQ(field->collide(inCell, 2.0f * c, 4.0f * c, 4.0f * c, push, nullptr), 2);
    CollisionInfo info;
    info.decideOutside = true;
    ASSERT_EQ(field->collide(inCell, 2.0f * c, 4.0f * c, 4.0f * c, push, &info), 1);
    // Exact: the point is c above the plane.
    EXPECT_NEAR(push.z, c, 1e-6f);
    EXPECT_NEAR(info.height, c, 1e-6f);
    EXPECT_NEAR(info.distance, c, 1e-6f);
}

// One corner's height code standing for +inf or -inf: +inf leaves the
// cell to its least finite corner's bound, -inf to the exact search.
TEST_F(PlaneField, InfiniteCornerHeightsDecideAsInfinities) {
    const float diag = 1.7320508f * c;
    struct Case {
        int16_t code;  // of corner 7; 0 keeps it as the others
        int32_t answer;
        float height;
    } cases[] = {{0, 0, 5.0f * c}, {32767, 0, 5.0f * c - 2.0f * diag}, {-32767, 2, -kInf}};
    for (const Case& k : cases) {
        auto field = make(8.0f * c);
        const FieldBrick& brick = inject(*field, inCell, 5.0f * c, 5.0f * c, Vec3f(0, 0, 1));
        if (k.code != 0) {
            const auto cell = field->locate(inCell);
            std::atomic<uint64_t>& corner = field->brickSamples(brick).values[cell->sampleIndex + 31];
            corner.store((corner.load() & ~uint64_t(0xffff)) | uint16_t(k.code));
        }
        Vec3f push(9, 9, 9);
        CollisionInfo info;
        EXPECT_EQ(field->collide(inCell, 0.5f * c, 8.0f * c, 8.0f * c, push, &info), k.answer) << k.code;
        if (std::isinf(k.height))
            EXPECT_EQ(info.height, k.height) << k.code;
        else
            EXPECT_NEAR(info.height, k.height, field->heightStep) << k.code;
        EXPECT_EQ(push, Vec3f(9, 9, 9)) << k.code;
    }
}

TEST_F(PlaneField, CornerNormalsTenDegreesApartNeedLooseNormals) {
    auto field = make(8.0f * c);
    const FieldBrick& brick = inject(*field, inCell, 0.5f * c, 0.5f * c, Vec3f(0, 0, 1));
    const auto cell = field->locate(inCell);
    const float tilt = 10.0f * 3.14159265f / 180.0f;
    int16_t a = 0, b = 0;
    detail::encodeOctahedral(Vec3f(std::sin(tilt), 0, std::cos(tilt)), a, b);
    const uint64_t tilted = detail::packSample(detail::encodeFieldHeight(0.5f * c, field->heightStep),
                                               detail::encodeFieldDistance(0.5f * c), a, b);
    for (int j : {1, 6, 26, 31}) field->brickSamples(brick).values[cell->sampleIndex + j].store(tilted);
    Vec3f push;
    CollisionInfo info;
    EXPECT_EQ(field->collide(inCell, c, 4.0f * c, 4.0f * c, push, &info), 2);
    info.looseNormals = true;
    ASSERT_EQ(field->collide(inCell, c, 4.0f * c, 4.0f * c, push, &info), 1);
    EXPECT_GT(push.x, 0.0f);
    EXPECT_NEAR(push.length(), 0.5f * c, field->heightStep);
}

TEST_F(PlaneField, HeightsChangingFasterThanTheGridAllowsAreUndecided) {
    auto field = make(8.0f * c);
    const FieldBrick& brick = inject(*field, inCell, 0.5f * c, 0.5f * c, Vec3f(0, 0, 1));
    const auto cell = field->locate(inCell);
    int16_t a = 0, b = 0;
    detail::encodeOctahedral(Vec3f(0, 0, 1), a, b);
    const uint64_t jump = detail::packSample(detail::encodeFieldHeight(2.5f * c, field->heightStep),
                                             detail::encodeFieldDistance(2.5f * c), a, b);
    field->brickSamples(brick).values[cell->sampleIndex + 1].store(jump);
    Vec3f push;
    EXPECT_EQ(field->collide(inCell, c, 8.0f * c, 8.0f * c, push, nullptr), 2);
}

TEST_F(PlaneField, LateralLimitRefusesPushesFromOffToTheSide) {
    auto field = make(1.0f);
    inject(*field, inCell, 0.05f, 0.5f, Vec3f(0, 0, 1));
    Vec3f push;
    CollisionInfo info;
    EXPECT_EQ(field->collide(inCell, 0.2f, 1.0f, 1.0f, push, &info), 1);
    info.lateralLimit = 0.1f;
    EXPECT_EQ(field->collide(inCell, 0.2f, 1.0f, 1.0f, push, &info), 0);
    EXPECT_NEAR(info.height, 0.05f, field->heightStep);
}

TEST_F(PlaneField, SignedDistanceNeedsSamplesWellWithinTheBand) {
    auto wide = make(8.0f * c);
    const Vec3f p(0.3f, 0.2f, 0.25f * c);
    float h = 0;
    Vec3f n;
    ASSERT_TRUE(wide->signedDistance(p, h, n));
    EXPECT_NEAR(h, 0.25f * c, wide->heightStep);
    EXPECT_NEAR(n.z, 1.0f, 1e-6f);
    auto narrow = make(c);
    EXPECT_FALSE(narrow->signedDistance(p, h, n));
    // Far bricks and far blocks say nothing.
    EXPECT_FALSE(wide->signedDistance(Vec3f(0.3f, 0.2f, 1.5f), h, n));
    EXPECT_FALSE(wide->signedDistance(Vec3f(0.3f, 0.2f, 0.45f), h, n));
}

// A thread keeps the cells it decoded last; a later field, even one built
// where a freed field's bricks lay, answers from its own samples.
TEST(FieldCollide, DecodedCellsNeverOutliveTheirField) {
    const Vec3f p(0.3f, 0.2f, 0.02f);
    for (int round = 0; round < 4; ++round) {
        const float surface = round % 2 == 0 ? 0.0f : 0.01f;
        MeshDistanceField field(testing::plane(-2.0f, 2.0f, 8, surface), c, 8.0f * c, 4);
        float h = 0.0f;
        Vec3f n;
        ASSERT_TRUE(field.signedDistance(p, h, n)) << round;
        EXPECT_NEAR(h, p.z - surface, field.heightStep) << round;
        // Asked again through the kept cell: the same answer to the bit.
        float again = 0.0f;
        ASSERT_TRUE(field.signedDistance(p, again, n));
        EXPECT_EQ(floatBits(again), floatBits(h));
    }
}

// The field path agrees with the exact test wherever it decides.
TEST(FieldCollide, AgreesWithTheExactTestOnASphere) {
    auto mesh = testing::sphere(0.5f, 24, 48, Vec3f(0.5f, 0.5f, 0.5f));
    const MeshDistanceField field(mesh, 1.0f / 128.0f, 0.125f, 4);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> shell(0.42f, 0.54f);
    int pushed = 0, decided = 0;
    for (int i = 0; i < 4000; ++i) {
        const Vec3f dir = Vec3f(unit(rng), unit(rng), unit(rng)).normalized();
        const Vec3f p = Vec3f(0.5f, 0.5f, 0.5f) + dir * shell(rng);
        Vec3f push;
        CollisionInfo info;
        info.decideOutside = (i & 1) != 0;
        const int32_t answer = field.collide(p, 0.02f, 0.06f, 0.1f, push, &info);
        if (answer == 2) continue;
        ++decided;
        const SurfacePoint sp = mesh->closestPointBruteForce(p);
        const float h = dot(p - sp.position, sp.normal);
        const bool inZone = h > -0.06f && h < 0.02f;
        // Samples are interpolated: near the zone's edges either answer may hold.
        if (std::fabs(h - 0.02f) < 0.002f || std::fabs(h + 0.06f) < 0.002f) continue;
        EXPECT_EQ(answer == 1, inZone) << "h " << h;
        if (answer == 1) {
            ++pushed;
            const Vec3f moved = p + push;
            const SurfacePoint after = mesh->closestPointBruteForce(moved);
            EXPECT_NEAR(dot(moved - after.position, after.normal), 0.02f, 0.002f);
        }
    }
    EXPECT_GT(decided, 3000);
    EXPECT_GT(pushed, 1000);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A point in a brick too far for samples, yet within reach: only the exact
// search from the neighbouring bricks' faces can decide it.
TEST(FieldCollide, FarBricksWithinReachAreDecidedFromNeighbourFaces) {
    auto mesh = testing::plane(-2.0f, 2.0f, 16);
    const MeshDistanceField field(mesh, c, 8.0f * c, 1);
    const float offset = 7.0f * c, reach = 8.0f * c, maxDepth = 8.0f * c;
    Vec3f p;
    bool found = false;
    for (int k = 0; k < 256 && !found; ++k) {
        p = Vec3f(0.27f, -0.41f, 0.05f * c * float(k));
        const auto cell = field.locate(p);
        if (!cell || cell->block->far) continue;
        const FieldBrick& brick = field.brickAt(*cell->block, cell->brickX, cell->brickY, cell->brickZ);
        found = !brick.near && reach >= brick.distanceBound && offset > brick.heightBound && p.z < offset;
    }
    ASSERT_TRUE(found);
    Vec3f push;
    EXPECT_EQ(field.collide(p, offset, maxDepth, reach, push, nullptr), 2);
    CollisionInfo info;
    info.decideOutside = true;
    ASSERT_EQ(field.collide(p, offset, maxDepth, reach, push, &info), 1);
    EXPECT_NEAR(push.z, offset - p.z, 1e-6f);
    EXPECT_NEAR(push.x, 0.0f, 1e-6f);
    EXPECT_NEAR(info.height, p.z, 1e-6f);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Two fields of one sphere, filled apart: asks of one leave the other's
// lazily built blocks and caches as they were.
struct TwinFields {
    std::shared_ptr<const ScalpMesh> mesh = testing::sphere(0.5f, 24, 48, Vec3f(0.5f, 0.5f, 0.5f));
    MeshDistanceField a{mesh, 1.0f / 64.0f, 0.125f, 2};
    MeshDistanceField b{mesh, 1.0f / 64.0f, 0.125f, 2};
};

// Walks through blocks, bricks and out of the grid: collideAlong, keeping
// the walk's brick, answers as collide to the bit on a field of its own,
// with and without the exact search for what the samples leave open.
TEST(FieldCollide, AWalkAnswersAsSingleAsks) {
    const TwinFields fields;
    const MeshDistanceField& single = fields.a;
    const MeshDistanceField& walked = fields.b;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int answers[3] = {0, 0, 0};
    for (int strand = 0; strand < 600; ++strand) {
        Vec3f p = Vec3f(0.5f, 0.5f, 0.5f) + Vec3f(unit(rng), unit(rng), unit(rng)).normalized() * 0.45f;
        const Vec3f step = Vec3f(unit(rng), unit(rng), unit(rng)) * 0.03f;
        FieldWalk walk;
        for (int k = 0; k < 20; ++k, p += step) {
            CollisionInfo a, b;
            a.decideOutside = b.decideOutside = strand % 2 == 1;
            a.lateralLimit = b.lateralLimit = strand % 3 == 0 ? 0.02f : 0.0f;
            a.looseNormals = b.looseNormals = strand % 4 < 2;
            // 0.2: past the band, never decided; the others settle different bounds.
            const float reach = k % 7 == 0 ? 0.2f : k % 2 == 0 ? 0.04f : 0.1f;
            Vec3f pa(7.0f, 7.0f, 7.0f), pb(7.0f, 7.0f, 7.0f);
            const int32_t ra = single.collide(p, 0.02f, 0.06f, reach, pa, &a);
            const int32_t rb = walked.collideAlong(p, 0.02f, 0.06f, reach, pb, b, walk);
            ASSERT_EQ(ra, rb) << strand << " " << k;
            ASSERT_EQ(floatBits(a.height), floatBits(b.height)) << strand << " " << k;
            ASSERT_EQ(floatBits(a.distance), floatBits(b.distance)) << strand << " " << k;
            ASSERT_EQ(floatBits(pa.x), floatBits(pb.x));
            ASSERT_EQ(floatBits(pa.y), floatBits(pb.y));
            ASSERT_EQ(floatBits(pa.z), floatBits(pb.z));
            ++answers[ra];
        }
    }
    for (int r = 0; r < 3; ++r) EXPECT_GT(answers[r], 300) << r;
}

// The ask the clearance kernel inlines answers, where it answers, as the
// whole collideAlong does, to the bit, and leaves the rest to it unchanged:
// a walk asking it first answers as a walk asking collideAlong alone.
TEST(FieldCollide, TheInlineClearingAnswersAsTheWholeAsk) {
    const TwinFields fields;
    const MeshDistanceField& whole = fields.a;
    const MeshDistanceField& inlined = fields.b;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int cleared = 0, left = 0;
    for (int strand = 0; strand < 600; ++strand) {
        Vec3f p = Vec3f(0.5f, 0.5f, 0.5f) + Vec3f(unit(rng), unit(rng), unit(rng)).normalized() * 0.47f;
        const Vec3f step = Vec3f(unit(rng), unit(rng), unit(rng)) * 0.01f;
        FieldWalk walkA, walkB;
        for (int k = 0; k < 20; ++k, p += step) {
            CollisionInfo a, b;
            a.lateralLimit = b.lateralLimit = strand % 3 == 0 ? 0.02f : 0.0f;
            a.looseNormals = b.looseNormals = true;
            a.height = b.height = 0.5f;  // what a walk's probe brings in
            a.distance = b.distance = 0.25f;
            const float reach = k % 7 == 0 ? 0.2f : k % 2 == 0 ? 0.04f : 0.1f;
            const float offset = strand % 2 == 0 ? 0.004f : 0.02f;
            Vec3f pa(7.0f, 7.0f, 7.0f), pb(7.0f, 7.0f, 7.0f);
            const int32_t ra = whole.collideAlong(p, offset, 0.06f, reach, pa, a, walkA);
            int32_t rb = detail::clearedByBrick(inlined, p, offset, 0.06f, reach, b, walkB);
            if (rb < 0) {
                ++left;
                rb = inlined.collideAlong(p, offset, 0.06f, reach, pb, b, walkB);
            } else {
                ++cleared;
                ASSERT_EQ(rb, 0);
            }
            ASSERT_EQ(ra, rb) << strand << " " << k;
            ASSERT_EQ(floatBits(a.height), floatBits(b.height)) << strand << " " << k;
            ASSERT_EQ(floatBits(a.distance), floatBits(b.distance)) << strand << " " << k;
            if (ra == 1) {
                ASSERT_EQ(floatBits(pa.x), floatBits(pb.x));
                ASSERT_EQ(floatBits(pa.y), floatBits(pb.y));
                ASSERT_EQ(floatBits(pa.z), floatBits(pb.z));
            }
        }
    }
    EXPECT_GT(cleared, 1000);
    EXPECT_GT(left, 1000);
}

}  // namespace
}  // namespace quorvane
