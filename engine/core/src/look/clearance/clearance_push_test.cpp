/*
 * Checks clearancePush, the push-out query over baked field tables, and answerNear, the exact
 * search, on a flat plane and at a cube's edge. A MeshDistanceField is baked to words by
 * kernelData, bound as gAux2 and read through a FieldContext and the FieldTables made from it. The
 * context points at the args, and the args at the look and the words, so all of them must outlive
 * a query. Expected moves come from plain arithmetic, from the cube's vertex normals or from the
 * field's own collide.
 */
#include "clearance_push.h"

#include "collision/test_meshes.h"

#include <quorvane/collision/distance_field.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane::gpu {
namespace {

using namespace kernel;

// The tables of a plane z = 0 over [−1, 1]², bound as gAux2.
struct PlaneTables {
    // Members initialise in this order: data is baked from field, and the constructor binds data
    // before it calls fieldTables. context and args hold addresses of sibling members, so a copied
    // PlaneTables would still point into the one it came from.
    MeshDistanceField field{quorvane::testing::plane(-1.0f, 1.0f, 8), 1.0f / 64.0f, 0.125f, 4};
    std::shared_ptr<const std::vector<uint32_t>> data = field.kernelData(0.01f, 0.1f);
    Look look{};
    KernelArgs args;
    FieldContext context{};
    FieldTables tables{};
    PlaneTables() {
        args.look = &look;
        args.gAux2 = {const_cast<uint32_t*>(data->data()), data->size() * 4};
        context = {&args, 0, false};
        tables = fieldTables(context);
    }
    uint32_t push(const Vec3f& p, Probe& probe, Vec3f& delta, float maxDepth = 0.05f, float radius = 0.1f) {
        probe = {0.0f, 0.0f};
        return clearancePush(context, tables, p, 0.01f, maxDepth, radius, probe, delta);
    }
};

TEST(ClearancePush, DecodersAndConstants) {
    EXPECT_EQ(fromHalf(0x8000), infinity());
    EXPECT_EQ(fromHalf(0xFFFF), infinity());
    EXPECT_EQ(fromHalf(0x3C00), 1.0f);
    EXPECT_EQ(fromHalf(1), 5.9604645e-8f);
    EXPECT_EQ(bitsOf(kOctScale), 0x38000100u);
    const Vec3f up = fromOctahedral(0, 0);
    EXPECT_EQ(up, Vec3f(0, 0, 1));
}

TEST(ClearancePush, LiftsShallowPointsAndLeavesDeepOnes) {
    PlaneTables t;
    ASSERT_NE(t.data, nullptr);
    Probe probe;
    Vec3f delta;
    // The wanted height 0.01 less the present 0.004 gives a lift of 0.006, straight up.
    EXPECT_EQ(t.push(Vec3f(0.13f, 0.27f, 0.004f), probe, delta), 1u);
    EXPECT_NEAR(delta.z, 0.006f, 1e-4f);
    EXPECT_NEAR(delta.x, 0.0f, 1e-5f);
    // Already above 0.01: the 0.006 left in delta by the last push must be cleared.
    EXPECT_EQ(t.push(Vec3f(0.13f, 0.27f, 0.02f), probe, delta), 0u);
    EXPECT_EQ(delta, Vec3f(0, 0, 0));
    // Deeper than the depth limit: found, measured and left alone.
    EXPECT_EQ(t.push(Vec3f(0.13f, 0.27f, -0.04f), probe, delta, 0.02f), 0u);
    EXPECT_NEAR(probe.heightLow, -0.04f, 1e-6f);
    EXPECT_NEAR(probe.distanceLow, 0.04f, 1e-6f);
    EXPECT_EQ(delta, Vec3f(0, 0, 0));
    // Outside the field's box or NaN: no push, and the probe says so.
    EXPECT_EQ(t.push(Vec3f(NAN, 0, 0), probe, delta), 0u);
    // The kernel skips a point when heightLow - 2d reaches the target or distanceLow - d exceeds
    // the radius. With -infinity and 0.1 neither can hold, so the next point is asked about
    // afresh.
    EXPECT_EQ(probe.heightLow, -infinity());
    EXPECT_EQ(probe.distanceLow, 0.1f);
}

TEST(ClearancePush, OffAnOpenEdgeWithTheBesideTestNoPush) {
    PlaneTables t;
    t.look.gValue[3] = 0.02f;
    Probe probe;
    Vec3f delta;
    // The point lies 0.05 past the edge at x = 1, more than the 0.02 set above, so it stays
    // although its height 0.004 is under 0.01.
    EXPECT_EQ(t.push(Vec3f(1.05f, 0.3f, 0.004f), probe, delta), 0u);
    EXPECT_EQ(delta, Vec3f(0, 0, 0));
}

TEST(ClearancePush, ExactSearchBeyondTheRadiusLeavesTheRadius) {
    PlaneTables t;
    uint32_t seeds[8];
    std::fill(seeds, seeds + 8, 0u);  // eight equal seeds: one scan
    Probe probe{0.0f, 0.0f};
    // Starts nonzero so that the refusal has to clear it.
    Vec3f delta(1, 1, 1);
    EXPECT_EQ(answerNear(t.context, Vec3f(0.0f, 0.0f, 0.5f), seeds, 0.01f, 0.05f, 0.1f, probe, delta), 0u);
    EXPECT_EQ(probe.heightLow, -infinity());
    EXPECT_EQ(probe.distanceLow, 0.1f);
    EXPECT_EQ(delta, Vec3f(0, 0, 0));
    // Within reach the descent walks to the nearest triangle.
    EXPECT_EQ(answerNear(t.context, Vec3f(0.6f, -0.4f, 0.003f), seeds, 0.01f, 0.05f, 0.1f, probe, delta), 1u);
    EXPECT_NEAR(delta.z, 0.007f, 1e-6f);
    EXPECT_NEAR(probe.heightLow, 0.003f, 1e-6f);
}

TEST(ClearancePush, CreasesGoToTheExactSearchAndItsVertexNormal) {
    auto cube = quorvane::testing::cube();
    MeshDistanceField field(cube, 1.0f / 64.0f, 0.125f, 4);
    // The nearest point is the middle of the edge from corner 5 to corner 7.
    const Vec3f expected = (cube->pointNormals[5] * 0.5f + cube->pointNormals[7] * 0.5f).normalized();
    auto data = field.kernelData(0.01f, 0.1f);
    ASSERT_NE(data, nullptr);
    Look look{};
    KernelArgs args;
    args.look = &look;
    args.gAux2 = {const_cast<uint32_t*>(data->data()), data->size() * 4};
    // The kernel sets relaxed and PlaneTables does not; both must give the same direction here.
    for (bool relaxed : {false, true}) {
        const FieldContext context{&args, 0, relaxed};
        Probe probe{0.0f, 0.0f};
        Vec3f delta;
        // Beside the edge x = z = 1: the corner normals there are a right angle apart.
        ASSERT_EQ(
            clearancePush(context, fieldTables(context), Vec3f(1.003f, 0.5f, 1.003f), 0.01f, 0.05f, 0.1f, probe, delta),
            1u);
        const Vec3f along = delta.normalized();
        EXPECT_NEAR(along.x, expected.x, 1e-5f) << relaxed;
        EXPECT_NEAR(along.y, expected.y, 1e-5f) << relaxed;
        EXPECT_NEAR(along.z, expected.z, 1e-5f) << relaxed;
    }
}

TEST(ClearancePush, AgreesWithTheFieldsOwnQuery) {
    PlaneTables t;
    int pushed = 0;
    for (int i = 0; i < 400; ++i) {
        // z climbs from -0.03 to 0.0099 and crosses the skin at i = 300, while x and y stay inside
        // the plane.
        const Vec3f p(-0.9f + 0.0045f * i, 0.8f - 0.0037f * i, -0.03f + 0.0001f * i);
        Probe probe;
        Vec3f delta, reference;
        const uint32_t ours = t.push(p, probe, delta);
        const int32_t theirs = t.field.collide(p, 0.01f, 0.05f, 0.1f, reference, nullptr);
        // collide can also answer 2, undecided; only its firm pushes are compared.
        if (theirs == 1) {
            EXPECT_EQ(ours, 1u) << i;
            EXPECT_NEAR(delta.z, reference.z, 1e-4f) << i;
        }
        pushed += ours;
    }
    // Two queries that never push would pass the loop as well.
    EXPECT_GT(pushed, 0);
}

}  // namespace
}  // namespace quorvane::gpu
