#include <quorvane/interpolate_clearance.h>
#include <quorvane/param.h>
#include <quorvane/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorvane {
namespace {

ScalpMesh triangleWithDiagonal(float d) {
    // The box of (0,0,0) and (d,0,0): its diagonal is d.
    return ScalpMesh({{0, 0, 0}, {d, 0, 0}, {d * 0.5f, 0, 0}}, {{0, 1, 2}});
}

TEST(InterpolateClearance, NumbersFollowTheRoundedScalpSize) {
    const ScalpMesh scalp = triangleWithDiagonal(100.0f);
    const ClearanceSettings s = clearanceSettings(&scalp);
    ASSERT_TRUE(s.sized);
    EXPECT_FLOAT_EQ(s.size, static_cast<float>(std::exp2(53.0 / 8.0)));
    EXPECT_NEAR(s.size, 98.70f, 0.005f);
    EXPECT_NEAR(s.offset, 0.0482f, 0.00005f);
    EXPECT_NEAR(s.reach, 12.34f, 0.005f);
    EXPECT_EQ(s.cell, 0.5f);
    EXPECT_EQ(s.gridStep, 1.0f);
    EXPECT_FLOAT_EQ(s.band, s.size / 8.0f * 1.001f + 0.000001f);
    std::string reason;
    const auto record = makeInterpolateClearance(s, nullptr, reason, true);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->hostMode);
    EXPECT_EQ(record->grid->size(), 20u);
    EXPECT_EQ(record->offset, s.offset);
}

TEST(InterpolateClearance, NoSizeNoClearance) {
    const ScalpMesh flat = triangleWithDiagonal(0.0f);
    const ClearanceSettings s = clearanceSettings(&flat);
    EXPECT_FALSE(s.sized);
    std::string reason;
    EXPECT_FALSE(makeInterpolateClearance(s, nullptr, reason, true));
    EXPECT_EQ(reason, "its scalp has no size");
    EXPECT_FALSE(clearanceSettings(nullptr).sized);

    ParamSet params;
    params.set("take", ParamValue{std::string("shape")});
    params.set("keepClearance", ParamValue{true});
    const ScalpMesh scalp = triangleWithDiagonal(1.0f);
    EXPECT_TRUE(keepsClearance(params, &scalp));
    params.set("take", ParamValue{std::string("length")});
    EXPECT_FALSE(keepsClearance(params, &scalp));
    EXPECT_FALSE(keepsClearance(ParamSet(), &scalp));
}

}  // namespace
}  // namespace quorvane
