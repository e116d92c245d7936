/*
 * Checks loading, grey conversion, resizing, cropping, masks and the camera against values worked
 * out by hand or recomputed from the source pixels. Where a test repeats the arithmetic in the
 * same order and precision it asks for exact equality, so a change in the order of summation in
 * the code can fail it. Images come from two helpers, one whose values reveal their position and
 * one with seeded noise.
 */
#include <quorvane/image/png.h>
#include <quorvane/photos/reference_image.h>
#include <quorvane/image/texture.h>

#include "image/image_test_support.h"
#include "photos/camera/camera_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace quorvane {
namespace {

// Each value spells out its place: column 3, row 2, channel 1 holds 10203. A mixed-up index
// therefore shows in the number, as long as width and height stay within 100.
RefImage numbered(int w, int h, int channels) {
    RefImage im;
    im.width = w;
    im.height = h;
    im.channels = channels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) im.pixels.push_back(float(x + 100 * y + 10000 * c));
    return im;
}

// The fixed seed keeps runs repeatable. Expected results are computed from these pixels, so no
// particular values matter.
RefImage randomImage(int w, int h, int channels, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    RefImage im;
    im.width = w;
    im.height = h;
    im.channels = channels;
    im.pixels.resize(std::size_t(w) * h * channels);
    for (float& v : im.pixels) v = d(rng);
    return im;
}

TEST(ReferenceImage, LoadsThroughTheTextureService) {
    testing::ScratchDir dir;
    const std::string path = dir.file("red.png");
    // A red opaque pixel and a green one with alpha 51, which reads as 51 / 255 = 0.2.
    writePngFile(path, 2, 1, 4, {255, 0, 0, 255, 0, 255, 0, 51});
    const RefImage grey = loadRefImage(path, 1);
    ASSERT_EQ(grey.width, 2);
    ASSERT_EQ(grey.height, 1);
    ASSERT_EQ(grey.channels, 1);
    EXPECT_FLOAT_EQ(grey.pixels[0], 1.0f / 3.0f);
    const RefImage rgba = loadRefImage(path, 4);
    EXPECT_EQ(rgba.pixels, (std::vector<float>{1, 0, 0, 1, 0, 1, 0, 0.2f}));
    const RefImage rgb = loadRefImage(path, 3);
    EXPECT_EQ(rgb.pixels, (std::vector<float>{1, 0, 0, 0, 1, 0}));

    // The file is missing too, so this also proves that the channel count is checked before
    // anything is read.
    for (int bad : {0, 2, 5}) {
        try {
            loadRefImage(dir.file("missing.png"), bad);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "loadRefImage: channels is 1, 3 or 4");
        }
    }
    const std::string missing = dir.file("missing.png");
    try {
        loadRefImage(missing, 3);
        ADD_FAILURE();
    } catch (const TextureError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read '" + missing + "': file not found");
    }
    // The tile exists, so the pattern itself loads; it is the lack of a single image that must
    // raise the error.
    writePngFile(dir.file("tiles.1001.png"), 1, 1, 1, {9});
    const std::string pattern = dir.file("tiles.<UDIM>.png");
    try {
        loadRefImage(pattern, 3);
        ADD_FAILURE();
    } catch (const TextureError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read the image " + pattern);
    }
}

// Both values need the full depth: through 8 bits, 32768 would come back as 128 / 255 and 1 as 0.
TEST(ReferenceImage, SixteenBitAndHighDynamicRangeValues) {
    testing::ScratchDir dir;
    const std::string path = dir.file("deep.png");
    writePng16File(path, 1, 1, 3, {65535, 32768, 1});
    const RefImage im = loadRefImage(path, 3);
    EXPECT_FLOAT_EQ(im.pixels[1], 32768.0f / 65535.0f);
    EXPECT_FLOAT_EQ(im.pixels[2], 1.0f / 65535.0f);
}

TEST(ReferenceImage, GreyMeansEveryChannel) {
    RefImage im;
    im.width = 1;
    im.height = 1;
    im.channels = 4;
    im.pixels = {1, 1, 1, 0};
    // Alpha counts here: (1 + 1 + 1 + 0) / 4.
    EXPECT_EQ(greyImage(im).pixels, std::vector<float>{0.75f});
    // With no channels the result keeps its size and holds 0, with no division by the channel
    // count.
    im.channels = 0;
    im.pixels = {3};
    EXPECT_EQ(greyImage(im).pixels, std::vector<float>{0.0f});
}

TEST(ReferenceImage, ShrinkingAveragesBoxes) {
    const RefImage src = randomImage(1000, 500, 3, 1);
    const RefImage out = resampleImage(src, 768, 384);
    ASSERT_EQ(out.pixels.size(), 768u * 384u * 3u);
    const float sx = 1000.0f / 768.0f;
    const float sy = 500.0f / 384.0f;
    // The chosen rows and columns include both ends, where the clamping of the boxes matters.
    for (int y : {0, 1, 200, 383})
        for (int x : {0, 5, 400, 767})
            for (int c = 0; c < 3; ++c) {
                const int x0 = int(std::floor(sx * x));
                const int x1 = std::min(std::max(x0 + 1, int(std::ceil(sx * (x + 1)))), 1000);
                const int y0 = int(std::floor(sy * y));
                const int y1 = std::min(std::max(y0 + 1, int(std::ceil(sy * (y + 1)))), 500);
                // Summed in float, row by row, just as resampleImage does, so that the exact
                // comparison below holds.
                float sum = 0.0f;
                for (int yy = y0; yy < y1; ++yy)
                    for (int xx = x0; xx < x1; ++xx) sum += src.pixels[src.index(xx, yy, c)];
                EXPECT_EQ(out.pixels[out.index(x, y, c)], sum / float((x1 - x0) * (y1 - y0)));
            }
    // Halved across and doubled down: boxes two pixels wide and one row high.
    const RefImage mixed = resampleImage(src, 500, 1000);
    // Output column 10 covers source columns 20 and 21, and output row 3 covers only source row 1,
    // from floor(1.5) to ceil(2).
    for (int y : {0, 3, 999}) {
        const float expect = (src.pixels[src.index(20, y / 2, 1)] + src.pixels[src.index(21, y / 2, 1)]) / 2.0f;
        EXPECT_EQ(mixed.pixels[mixed.index(10, y, 1)], expect);
    }
}

TEST(ReferenceImage, EnlargingInterpolatesAndSampling) {
    const RefImage src = numbered(4, 3, 2);
    const RefImage big = resampleImage(src, 8, 6);
    // Output (3, 2) samples the source at (2, 1.5) / ... = (1.75, 1.25).
    EXPECT_FLOAT_EQ(big.pixels[big.index(3, 2, 1)], sampleImage(src, 1.75f, 1.25f, 1));
    // Half a pixel comes off each coordinate first, leaving column 1.25 and row 0.75.
    EXPECT_FLOAT_EQ(sampleImage(src, 1.75f, 1.25f, 0), 1.25f + 100.0f * 0.75f);
    EXPECT_EQ(sampleImage(src, 0.0f, 0.0f, 0), 0.0f);
    // The far corner clamps to the last pixel, column 3 and row 2.
    EXPECT_EQ(sampleImage(src, 4.0f, 3.0f, 1), 10000.0f + 3.0f + 200.0f);
    EXPECT_EQ(sampleImage(RefImage{}, 1.0f, 1.0f, 0), 0.0f);
    // An image without channels gives no values, whatever size is asked for.
    EXPECT_EQ(resampleImage(RefImage{}, 3, 2).pixels.size(), 0u);
    EXPECT_EQ(resampleImage(src, 0, 5).pixels.size(), 0u);
    // Rows run in parallel yet match an in-order sample exactly.
    const RefImage src2 = randomImage(37, 29, 1, 4);
    const RefImage up = resampleImage(src2, 90, 70);
    for (int y = 0; y < 70; y += 7)
        for (int x = 0; x < 90; x += 9)
            EXPECT_EQ(up.pixels[up.index(x, y, 0)],
                      sampleImage(src2, (x + 0.5f) * (37.0f / 90.0f), (y + 0.5f) * (29.0f / 70.0f), 0));
}

TEST(ReferenceImage, CropClampsToTheEdge) {
    const RefImage src = numbered(5, 4, 1);
    // Columns −2 to 1 clamp to 0, 0, 0, 1, while rows 1 and 2 lie inside.
    const RefImage c = cropImage(src, -2, 1, 4, 2);
    ASSERT_EQ(c.pixels.size(), 8u);
    EXPECT_EQ(c.pixels, (std::vector<float>{100, 100, 100, 101, 200, 200, 200, 201}));
    const RefImage none = cropImage(src, 0, 0, 3, 0);
    EXPECT_TRUE(none.pixels.empty());
}

TEST(ReferenceImage, MaskTests) {
    RefImage mask;
    mask.width = 2;
    mask.height = 1;
    mask.channels = 1;
    mask.pixels = {0.0f, 1.0f};
    // Stretched over a 10 × 4 grid: the right half is in.
    EXPECT_FALSE(insideMask(mask, 10, 4, 1.0f, 1.0f));
    // x = 9.5 becomes 1.9 in the mask, past its last centre, so it reads the full 1.
    EXPECT_TRUE(insideMask(mask, 10, 4, 9.5f, 3.5f));
    EXPECT_FALSE(insideMask(mask, 10, 4, 10.0f, 1.0f));
    // Without a mask, points off the grid are still outside.
    EXPECT_FALSE(insideMask(RefImage{}, 10, 4, -0.1f, 1.0f));
    EXPECT_TRUE(insideMask(RefImage{}, 10, 4, 0.0f, 0.0f));
    // The four centres fall at 0.25, 0.75, 1.25 and 1.75 in the mask and read 0, 0.25, 0.75 and 1;
    // the threshold of 0.5 splits them in the middle.
    const std::vector<uint8_t> bytes = maskBytes(mask, 4, 1);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 1, 1}));
    EXPECT_EQ(maskBytes(RefImage{}, 3, 2), std::vector<uint8_t>(6, 1));
}

TEST(ReferenceImage, CameraProjectsScalesAndCrops) {
    ReferenceCamera cam;
    const CameraPose pose = test::lookAtPose({3, 4, 40}, {0, 0, 0}, 0.2);
    cam.rotation = pose.rotation;
    cam.position = pose.position;
    cam.focalPx = 1200;
    cam.width = 1920;
    cam.height = 1080;
    // An off-centre principal point makes a wrong sign or a missed scaling visible in the checks
    // below.
    cam.principalX = 3.5;
    cam.principalY = -2.0;
    const Vec3d p{1.5, -2.0, 3.0};
    double u = 0, v = 0, depth = 0;
    ASSERT_TRUE(cam.project(p, u, v, &depth));
    double pu = 0, pv = 0;
    // projectToPhoto is given no principal point, so the two results must differ by exactly that
    // offset.
    ASSERT_TRUE(projectToPhoto(pose, 1200, 1920, 1080, p, pu, pv));
    EXPECT_NEAR(u, pu + 3.5, 1e-9);
    EXPECT_NEAR(v, pv - 2.0, 1e-9);
    EXPECT_NEAR(depth, -dot(p - cam.position, cam.axis(2)), 0.0);

    const ReferenceCamera crop = cam.cropped(100, 50, 640, 480);
    double cu = 0, cv = 0;
    ASSERT_TRUE(crop.project(p, cu, cv));
    // Cropping must only move the origin: the same point shifts by the corner of the crop.
    EXPECT_NEAR(cu, u - 100, 1e-9);
    EXPECT_NEAR(cv, v - 50, 1e-9);
    EXPECT_EQ(crop.width, 640);

    const ReferenceCamera half = cam.scaled(0.5);
    double hu = 0, hv = 0;
    ASSERT_TRUE(half.project(p, hu, hv));
    EXPECT_NEAR(hu, u * 0.5, 1e-9);
    EXPECT_NEAR(hv, v * 0.5, 1e-9);

    // A point in the camera's own plane does not project.
    const Vec3d side = cam.position + cam.axis(0) * 5.0;
    // Marker values, to show that a refused projection leaves its outputs unwritten.
    u = v = -1;
    EXPECT_FALSE(cam.project(side, u, v));
    EXPECT_EQ(u, -1);
    EXPECT_EQ(cam.centre().z, cam.position.z);
}

}  // namespace
}  // namespace quorvane
