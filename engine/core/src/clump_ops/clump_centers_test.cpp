#include "clump_centers.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane {
namespace clump_ops {
namespace {

// Two centres, copyAmount 1: each takes its neighbour's shape, offset to its
// own first sample; copyAmount 0 leaves both alone.
TEST(ShareCenters, CopyAmountOneWithTwoCentres) {
    const std::vector<Vec3f> roots = {Vec3f(0, 0, 0), Vec3f(1, 0, 0)};
    std::vector<Vec3f> axes(2 * kAxis);
    for (std::size_t j = 0; j < kAxis; ++j) {
        const float t = float(j) / float(kAxis - 1);
        axes[j] = Vec3f(0.0f, 0.0f, t);                            // straight up
        axes[kAxis + j] = Vec3f(1.0f + 0.5f * t * t, 0.2f * t, t);  // curving away
    }
    std::vector<Vec3f> untouched = axes;
    shareCenters(0.0f, roots, untouched, nullptr);
    EXPECT_EQ(untouched, axes);

    std::vector<Vec3f> shared = axes;
    shareCenters(1.0f, roots, shared, nullptr);
    for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t o = 1 - c;
        for (std::size_t j = 0; j < kAxis; ++j) {
            const Vec3f want = axes[c * kAxis] + (axes[o * kAxis + j] - axes[o * kAxis]);
            const Vec3f got = shared[c * kAxis + j];
            EXPECT_NEAR(got.x, want.x, 1e-6f) << c << " " << j;
            EXPECT_NEAR(got.y, want.y, 1e-6f) << c << " " << j;
            EXPECT_NEAR(got.z, want.z, 1e-6f) << c << " " << j;
        }
    }
}

}  // namespace
}  // namespace clump_ops
}  // namespace quorvane
