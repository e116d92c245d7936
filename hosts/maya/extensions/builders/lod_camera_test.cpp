/*
 * Builds camera nodes with known parameters and compares the resulting tangents, half sizes and
 * matrix with values worked out by hand. The first test covers perspective cameras and a node that
 * is no camera, the second an orthographic camera, the change of space and a null camera.
 */
#include "lod_camera.h"

#include "builder_test_support.h"

#include <cmath>
#include <cstring>

namespace quorvane::arnold {
namespace {

class LodCameraTest : public testing::BuilderTest {
protected:
    // Uses the same constant and the same order of operations as the tested code, because the
    // results are compared exactly and not within a tolerance.
    static float tangent(float degrees) { return std::tan(degrees * 0.5f * 0.017453292f); }
};

TEST_F(LodCameraTest, TheFieldOfViewAndScreenWindowGiveTheTangents) {
    const struct {
        const char* label;
        float fov;  // below 0: left at the default
        float expectedFov;
    } table[] = {{"default", -1.0f, 54.43f}, {"40", 40.0f, 40.0f}, {"0", 0.0f, 90.0f}, {"180", 180.0f, 90.0f}};
    for (const auto& c : table) {
        SetUp();
        AtNode* camera = node("persp_camera", "/cam");
        if (c.fov >= 0.0f) AiNodeSetArray(camera, "fov", AiArrayConvert(1, 1, AI_TYPE_FLOAT, &c.fov));
        LodCamera lod;
        ASSERT_TRUE(lodCameraFromArnold(camera, AiUniverseGetOptions(nullptr), AtMatrix(), lod)) << c.label;
        // options 320 x 240, square pixels: r = 4/3.
        EXPECT_FALSE(lod.orthographic) << c.label;
        EXPECT_EQ(lod.tan_half_fov_x, tangent(c.expectedFov)) << c.label;
        EXPECT_EQ(lod.tan_half_fov_y, tangent(c.expectedFov) * 1.0f / (320.0f / 240.0f * 1.0f)) << c.label;
    }
    // A type without a fov counts Arnold's default; the window widens both.
    AtNode* other = node("polymesh", "/notACamera");
    LodCamera lod;
    // A polymesh also lacks the screen window and aperture aspect, so those count as 1.
    ASSERT_TRUE(lodCameraFromArnold(other, nullptr, AtMatrix(), lod));
    EXPECT_EQ(lod.tan_half_fov_x, tangent(54.43f));

    AtNode* camera = node("persp_camera", "/wide");
    // The larger distance from 0 counts on each axis: 2 in x, from the low corner, and 1.5 in y,
    // from the high one.
    const AtVector2 low(-2.0f, -0.5f), high(1.0f, 1.5f);
    AiNodeSetArray(camera, "screen_window_min", AiArrayConvert(1, 1, AI_TYPE_VECTOR2, &low));
    AiNodeSetArray(camera, "screen_window_max", AiArrayConvert(1, 1, AI_TYPE_VECTOR2, &high));
    AiNodeSetFlt(camera, "aperture_aspect_ratio", 2.0f);
    AtNode* options = AiUniverseGetOptions(nullptr);
    AiNodeSetInt(options, "xres", 200);
    AiNodeSetInt(options, "yres", 100);
    AiNodeSetFlt(options, "pixel_aspect_ratio", 0.0f);  // not above 0: square
    ASSERT_TRUE(lodCameraFromArnold(camera, options, AtMatrix(), lod));
    EXPECT_EQ(lod.tan_half_fov_x, tangent(54.43f) * 2.0f);
    // 200 / 100 with square pixels is 2, and the aperture aspect of 2 doubles the divisor to 4.
    EXPECT_EQ(lod.tan_half_fov_y, tangent(54.43f) * 1.5f / (2.0f * 2.0f));
    EXPECT_EQ(errors(), 0u);
}

TEST_F(LodCameraTest, OrthographicHalfSizesAndTheObjectSpaceMatrix) {
    AtNode* camera = node("ortho_camera", "/ortho");
    const AtVector2 low(-3.0f, -2.0f), high(3.0f, 2.0f);
    AiNodeSetArray(camera, "screen_window_min", AiArrayConvert(1, 1, AI_TYPE_VECTOR2, &low));
    AiNodeSetArray(camera, "screen_window_max", AiArrayConvert(1, 1, AI_TYPE_VECTOR2, &high));
    AtMatrix at;
    // Row 3 of an Arnold matrix holds the translation, which lands at elements 12 to 14 of the
    // flat one.
    at[3][0] = 5.0f;
    AiNodeSetMatrix(camera, "matrix", at);
    AtMatrix groom;
    groom[3][0] = 2.0f;
    LodCamera lod;
    // No options node: 320 x 240.
    ASSERT_TRUE(lodCameraFromArnold(camera, nullptr, groom, lod));
    EXPECT_TRUE(lod.orthographic);
    EXPECT_EQ(lod.ortho_half_width, 3.0f);
    // 2 / (4/3), or 1.5.
    EXPECT_EQ(lod.ortho_half_height, 2.0f / (320.0f / 240.0f));
    EXPECT_EQ(lod.matrix[12], 3.0f);  // the camera 3 units along x of the groom
    EXPECT_EQ(lod.matrix[0], 1.0f);

    LodCamera untouched;
    EXPECT_FALSE(lodCameraFromArnold(nullptr, nullptr, groom, untouched));
    // These are the values a LodCamera starts with, so the failed call has written nothing.
    EXPECT_EQ(untouched.tan_half_fov_x, 0.414f);
    EXPECT_EQ(untouched.tan_half_fov_y, 0.311f);
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
}  // namespace quorvane::arnold
