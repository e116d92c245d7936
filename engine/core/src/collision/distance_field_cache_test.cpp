/*
 * Checks how distance fields are shared between callers, when the cache lets them go, and which
 * cell size and band a mesh is given. Sharing is judged by comparing shared pointers and by the
 * counter distanceFieldsMade, which carries over from test to test, so its value is taken first
 * and differences are compared. The cache outlives a single test too, which is why the tests that
 * count builds begin by emptying it. Where a test needs several keys for one mesh, the last
 * argument alone changes.
 */
#include <quorvane/collision/distance_field_cache.h>

#include <quorvane/collision/distance_field.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "test_meshes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

TEST(FieldCacheBudget, LeadingDigitsInMebibytesSaturating) {
    struct Case {
        const char* text;
        uint64_t bytes;
    };
    // Reading stops at the first character that is not a digit, so 12x gives 12 MiB and a leading
    // space gives 0. 17592186044415 is 2^44 - 1 and still fits 64 bits after the shift by 20; one
    // more would need a 65th bit and gives the largest value instead.
    const Case cases[] = {
        {nullptr, 768ull << 20},
        {"0", 0},
        {"abc", 0},
        {"", 0},
        {"12x", 12ull << 20},
        {"  5", 0},
        {"1024", 1024ull << 20},
        {"17592186044415", 17592186044415ull << 20},  // the largest that still fits
        {"17592186044416", ~0ull},
        {"99999999999999999999999999", ~0ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::fieldCacheBudgetFromText(c.text), c.bytes) << (c.text ? c.text : "(unset)");
}

// The budget is read once per process, so each case runs in a fresh child.
void expectOnlyTheNewestKept(const char* value) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The child sets the variable before its first request, since the budget is fixed from then
    // on. b is checked before a because asking for the dropped a builds it anew, which would push
    // b out.
    EXPECT_EXIT(
        {
            setenv("QUORVANE_FIELD_CACHE_MB", value, 1);
            auto mesh = testing::cube();
            auto a = sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 4);
            auto b = sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 5);
            const bool bKept = sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 5) == b;
            const bool aDropped = sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 4) != a;
            std::exit(bKept && aDropped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FieldCacheBudget, ZeroOrNonNumericKeepsOnlyTheNewestField) {
    expectOnlyTheNewestKept("0");
    expectOnlyTheNewestKept("lots");
}

TEST(FieldCache, SameKeySharesAFieldAndAFifthEvictsTheFirst) {
    releaseProcessCaches();
    auto mesh = testing::cube();
    const uint64_t before = distanceFieldsMade();
    auto a = sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 4);
    EXPECT_EQ(sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 4), a);
    // An equal-looking mesh object with the same shape hits too.
    EXPECT_EQ(sharedDistanceField(testing::cube(), 1.0f / 32.0f, 0.125f, 4), a);
    EXPECT_EQ(distanceFieldsMade(), before + 1);
    EXPECT_EQ(a->serial, before + 1);

    std::vector<std::shared_ptr<const MeshDistanceField>> others;
    // Keys 5 to 8 join key 4: five fields, one more than the cache keeps here.
    for (int k = 1; k <= 4; ++k) others.push_back(sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 4 + k));
    EXPECT_EQ(distanceFieldsMade(), before + 5);
    // The second is still cached; the first was dropped.
    EXPECT_EQ(sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 5), others[0]);
    auto again = sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 4);
    // The test still holds a, so its address cannot have been reused and a different pointer
    // proves a new build.
    EXPECT_NE(again, a);
    EXPECT_EQ(distanceFieldsMade(), before + 6);
}

TEST(FieldCache, ConcurrentRequestsBuildOneField) {
    releaseProcessCaches();
    auto mesh = testing::sphere(0.5f, 12, 24);
    const uint64_t before = distanceFieldsMade();
    std::vector<std::shared_ptr<const MeshDistanceField>> got(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that is not resized, so no lock is needed;
    // the joins come before the results are read.
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] { got[t] = sharedDistanceField(mesh, 1.0f / 64.0f, 0.125f, 4); });
    for (auto& th : threads) th.join();
    for (const auto& field : got) EXPECT_EQ(field, got[0]);
    EXPECT_EQ(distanceFieldsMade(), before + 1);
}

// Giving way to a block that does not fit, a field a user still holds is
// handed out again rather than built a second time, the order of use kept;
// one the cache alone held goes, and a full release lets every one go.
TEST(FieldCache, GivingWayKeepsTheFieldsUsersHold) {
    releaseProcessCaches();
    auto mesh = testing::cube();
    auto held = sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 4);
    // The temporary shared pointer dies at the end of this statement and leaves the cache as sole
    // owner, so the weak pointer can show when the field goes.
    const std::weak_ptr<const MeshDistanceField> alone = sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 5);
    auto alsoHeld = sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 6);
    const uint64_t made = distanceFieldsMade();
    EXPECT_GE(releaseNamedCachesUnlessBusy(), 1u);
    EXPECT_TRUE(alone.expired());
    EXPECT_EQ(sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 4), held);
    EXPECT_EQ(sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 6), alsoHeld);
    EXPECT_EQ(distanceFieldsMade(), made);
    releaseProcessCaches();
    EXPECT_NE(sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 4), held);
}

TEST(FieldCache, ReleasingKeepsHeldFieldsUsable) {
    auto mesh = testing::cube();
    auto field = sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 4);
    const Vec3f p(0.5f, 0.5f, 1.01f);
    Vec3f before, after;
    CollisionInfo info;
    info.decideOutside = true;
    // A reach above the field's band would give 2 at once, and so could an undecided cell without
    // decideOutside.
    ASSERT_EQ(field->collide(p, 0.02f, 0.2f, 0.1f, before, &info), 1);
    EXPECT_GE(processCacheBytes(), field->approximateBytes());
    releaseProcessCaches();
    EXPECT_EQ(field->collide(p, 0.02f, 0.2f, 0.1f, after, &info), 1);
    EXPECT_EQ(after, before);
    auto fresh = sharedDistanceField(mesh, 1.0f / 32.0f, 0.125f, 4);
    EXPECT_NE(fresh, field);
    // The per-thread brick and cell caches tell fields apart by serial, so a new field must not
    // repeat an old one's, even if it lands at the same address.
    EXPECT_GT(fresh->serial, field->serial);
}

TEST(MeshDistanceFieldChoice, BandsRoundUpToPowersOfTwo) {
    auto mesh = testing::cube();
    DistanceFieldSettings settings;
    settings.cellSize = 1.0f / 32.0f;
    // 0.3 and 0.4 both round up to 0.5 and so share one field; further down, 0.5 stays as it is
    // and a band of 0 ends at 2^-19, not at zero.
    auto a = meshDistanceField(mesh, 0.0f, 0.3f, settings);
    auto b = meshDistanceField(mesh, 0.0f, 0.4f, settings);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->band, 0.5f);
    EXPECT_EQ(meshDistanceField(mesh, 0.0f, 0.0f, settings)->band, 1.9073486e-6f);
    EXPECT_EQ(meshDistanceField(mesh, 0.0f, 0.5f, settings)->band, 0.5f);
}

TEST(MeshDistanceFieldChoice, CellSizesArePowersOfTwoWithinTheMeshSize) {
    // Box diagonal 2.
    const float s = 2.0f / std::sqrt(3.0f);
    auto mesh = testing::cube(0.0f, s);
    struct Case {
        float requested, cell;
    };
    // With diagonal 2 the limits seen here are 2/1024 and 2/128: 0.001 is raised to the first and
    // 1.0 cut to the second. Between them 0.003 goes up and 0.005 goes down to 2^-8.
    const Case cases[] = {{1.0f, 0.015625f}, {0.001f, 0.001953125f}, {0.003f, 0.00390625f}, {0.005f, 0.00390625f}};
    for (const Case& c : cases) EXPECT_EQ(distanceFieldCellSize(*mesh, c.requested), c.cell) << c.requested;
    const ScalpMesh empty;
    EXPECT_EQ(distanceFieldCellSize(empty, 1.0f), 0.0078125f);  // diagonal 1 without points
}

TEST(MeshDistanceFieldChoice, DeformedOrEmptyMeshesGetNoField) {
    DistanceFieldSettings settings;
    settings.cellSize = 1.0f / 32.0f;
    EXPECT_EQ(meshDistanceField(nullptr, 0.0f, 0.1f, settings), nullptr);
    std::vector<Vec3f> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(meshDistanceField(std::make_shared<const ScalpMesh>(points, std::vector<ScalpMesh::Triangle>()), 0.0f,
                                0.1f, settings),
              nullptr);

    ScalpMesh atRest = testing::planeMesh(0.0f, 1.0f, 2);
    atRest.setRestPoints(atRest.points);
    EXPECT_NE(meshDistanceField(std::make_shared<const ScalpMesh>(atRest), 0.0f, 0.1f, settings), nullptr);
    std::vector<Vec3f> moved = atRest.points;
    // One rest point moved by a thousandth is enough to refuse the field. The points of both
    // meshes stay equal, so the rest points alone decide.
    moved[4].z += 1e-3f;
    ScalpMesh deformed = atRest;
    deformed.setRestPoints(moved);
    EXPECT_EQ(meshDistanceField(std::make_shared<const ScalpMesh>(deformed), 0.0f, 0.1f, settings), nullptr);

    // Automatic cell size: chosen from the mesh for the hint.
    settings.cellSize = 0.0f;
    auto automatic = meshDistanceField(testing::cube(), 0.01f, 0.1f, settings);
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->cellSize, 0.0078125f);
}

}  // namespace
}  // namespace quorvane
