// The camera ribbons face, read from the frame's matrices.

#include "ribbon_camera.h"

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

TEST(RibbonCamera, PerspectiveEyeOrOrthographicDirectionAndThePixelSize) {
    MMatrix viewInverse;
    viewInverse[3][0] = 1.0, viewInverse[3][1] = 2.0, viewInverse[3][2] = 10.0;
    viewInverse[2][0] = 0.0, viewInverse[2][1] = 0.0, viewInverse[2][2] = 2.0;
    MMatrix perspective;
    perspective[1][1] = 2.0;
    perspective[3][3] = 0.0;
    perspective[2][3] = -1.0;
    const RibbonCamera p = ribbonCameraOf(viewInverse, perspective, MMatrix(), 480);
    EXPECT_FALSE(p.orthographic);
    EXPECT_EQ(p.eye, (std::array<float, 3>{1.0f, 2.0f, 10.0f}));
    EXPECT_FLOAT_EQ(p.pixelSize, float(2.0 / (480.0 * 2.0)));

    MMatrix orthographic;
    orthographic[1][1] = 0.5;
    const RibbonCamera o = ribbonCameraOf(viewInverse, orthographic, MMatrix(), 100);
    EXPECT_TRUE(o.orthographic);
    EXPECT_EQ(o.eye, (std::array<float, 3>{0.0f, 0.0f, 1.0f}));
    EXPECT_FLOAT_EQ(o.pixelSize, 0.04f);

    // Orthographic only within 1e-9 of 1.
    orthographic[3][3] = 1.0 + 2e-9;
    EXPECT_FALSE(ribbonCameraOf(viewInverse, orthographic, MMatrix(), 100).orthographic);
    orthographic[3][3] = 1.0 + 5e-10;
    EXPECT_TRUE(ribbonCameraOf(viewInverse, orthographic, MMatrix(), 100).orthographic);
    // No height or a flipped projection: no pixel size; a zero direction stays zero.
    EXPECT_EQ(ribbonCameraOf(viewInverse, orthographic, MMatrix(), 0).pixelSize, 0.0f);
    orthographic[1][1] = -1.0;
    EXPECT_EQ(ribbonCameraOf(viewInverse, orthographic, MMatrix(), 100).pixelSize, 0.0f);
    viewInverse[2][2] = 0.0;
    EXPECT_EQ(ribbonCameraOf(viewInverse, orthographic, MMatrix(), 100).eye, (std::array<float, 3>{}));
}

TEST(RibbonCamera, TheHalfWidthNeverFallsUnderHalfAPixel) {
    EXPECT_FLOAT_EQ(facingHalfWidth(0.01f, 1.0f, 0.001f, 100.0f), 0.05f);
    EXPECT_FLOAT_EQ(facingHalfWidth(0.01f, 1.0f, 0.001f, 1.0f), 0.005f);
    EXPECT_FLOAT_EQ(facingHalfWidth(0.2f, 2.0f, 0.001f, 1.0f), 0.2f);
}

}  // namespace
}  // namespace quorvane::maya
