#include "photos/reference_test_support.h"
#include "photos/views/view_masks.h"

#include <gtest/gtest.h>

#include <numeric>

namespace quorvane {
namespace {

int countSet(const std::vector<uint8_t>& raster) { return std::accumulate(raster.begin(), raster.end(), 0); }

TEST(ViewMasks, StrokesPaintDisksAndCapsules) {
    MaskStroke dot;
    dot.points = {{{10.0f, 10.0f}}};
    dot.radius = 3.0f;
    const std::vector<uint8_t> disk = rasterizeMaskStrokes({dot}, 1.0f, 20, 20, true);
    // Pixel centres within 3 of (10, 10): eight in each quarter.
    EXPECT_EQ(countSet(disk), 32);
    EXPECT_EQ(disk[10 * 20 + 10], 1);
    EXPECT_EQ(disk[10 * 20 + 13], 0);

    // Scaled below 0.75 pixels the radius is 0.75: only the four pixels about the point.
    MaskStroke thin = dot;
    thin.radius = 0.1f;
    EXPECT_EQ(countSet(rasterizeMaskStrokes({thin}, 1.0f, 20, 20, true)), 4);

    MaskStroke line;
    line.points = {{{2.0f, 5.5f}}, {{17.0f, 5.5f}}};
    line.radius = 1.0f;
    const std::vector<uint8_t> capsule = rasterizeMaskStrokes({line}, 1.0f, 20, 20, true);
    for (int x = 2; x < 17; ++x) EXPECT_EQ(capsule[5 * 20 + x], 1) << x;
    EXPECT_EQ(capsule[7 * 20 + 9], 0);

    // Scale moves the points and the radius; no stroke of the kind, no raster.
    const std::vector<uint8_t> half = rasterizeMaskStrokes({dot}, 0.5f, 20, 20, true);
    EXPECT_EQ(half[5 * 20 + 5], 1);
    EXPECT_EQ(half[10 * 20 + 10], 0);
    EXPECT_TRUE(rasterizeMaskStrokes({dot}, 1.0f, 20, 20, false).empty());
    MaskStroke empty;
    EXPECT_TRUE(rasterizeMaskStrokes({empty}, 1.0f, 20, 20, true).empty());
    // Points far off the image paint nothing and stop nothing.
    MaskStroke far;
    far.points = {{{1e30f, -1e30f}}, {{std::nanf(""), 3.0f}}};
    EXPECT_EQ(countSet(rasterizeMaskStrokes({far}, 1.0f, 20, 20, true)), 0);
}

TEST(ViewMasks, DilateAndErode) {
    const RefImage zeros = test::filledImage(9, 7, 1, 0.0f);
    const RefImage ones = test::filledImage(9, 7, 1, 1.0f);
    EXPECT_EQ(dilateMask(zeros, 3).pixels, zeros.pixels);
    EXPECT_EQ(erodeMask(ones, 3).pixels, ones.pixels);

    RefImage dot = zeros;
    dot.pixels[3 * 9 + 4] = 0.8f;
    const RefImage grown = dilateMask(dot, 2);
    EXPECT_FLOAT_EQ(grown.pixels[3 * 9 + 6], 0.8f);  // (2, 0): inside the disk
    EXPECT_FLOAT_EQ(grown.pixels[5 * 9 + 6], 0.0f);  // (2, 2): outside it
    EXPECT_FLOAT_EQ(grown.pixels[4 * 9 + 5], 0.8f);  // (1, 1)

    RefImage hole = ones;
    hole.pixels[3 * 9 + 4] = 0.0f;
    const RefImage eroded = erodeMask(hole, 1);
    EXPECT_EQ(eroded.pixels[3 * 9 + 5], 0.0f);
    EXPECT_EQ(eroded.pixels[4 * 9 + 5], 1.0f);
}

TEST(ViewMasks, BackdropColourAndMask) {
    // A 60 × 50 photo: border of (0.1, 0.2, 0.3), a block of (0.9, 0.2, 0.3).
    RefImage photo = test::filledImage(60, 50, 3, 0.0f);
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            const bool block = x >= 20 && x < 40 && y >= 15 && y < 35;
            photo.pixels[photo.index(x, y, 0)] = block ? 0.9f : 0.1f;
            photo.pixels[photo.index(x, y, 1)] = 0.2f;
            photo.pixels[photo.index(x, y, 2)] = 0.3f;
        }
    const std::array<float, 3> backdrop = estimateBackdropColor(photo);
    EXPECT_FLOAT_EQ(backdrop[0], 0.1f);
    EXPECT_FLOAT_EQ(backdrop[1], 0.2f);
    EXPECT_FLOAT_EQ(backdrop[2], 0.3f);
    const RefImage mask = maskFromBackdrop(photo, backdrop);
    EXPECT_EQ(std::accumulate(mask.pixels.begin(), mask.pixels.end(), 0.0f), 400.0f);

    // One channel: the others are 0. A tiny photo still reads a 2-pixel band.
    const std::array<float, 3> grey = estimateBackdropColor(test::filledImage(5, 5, 1, 0.4f));
    EXPECT_FLOAT_EQ(grey[0], 0.4f);
    EXPECT_EQ(grey[1], 0.0f);
}

TEST(ViewMasks, BoxMeanCountsOnlyNeighboursInside) {
    std::vector<float> source(6 * 4, 0.0f), target(source.size());
    source[0] = 9.0f;
    boxMean5(source.data(), target.data(), 6, 4);
    EXPECT_FLOAT_EQ(target[0], 1.0f);             // 3 × 3 inside the image
    EXPECT_FLOAT_EQ(target[1 * 6 + 1], 0.5625f);  // 4 × 4
    EXPECT_FLOAT_EQ(target[3 * 6 + 3], 0.0f);
}

// A dark backdrop with a large and a small bright square; only the one
// holding hair samples stays in the refined mask.
TEST(ViewMasks, RefinementKeepsTheRegionConnectedToHair) {
    const int32_t w = 64, h = 48;
    RefImage photo = test::filledImage(w, h, 3, 0.05f);
    RefImage mask = test::filledImage(w, h, 1, 0.0f);
    const auto paint = [&](int32_t x0, int32_t y0, int32_t side) {
        for (int32_t y = y0; y < y0 + side; ++y)
            for (int32_t x = x0; x < x0 + side; ++x) {
                for (int c = 0; c < 3; ++c) photo.pixels[photo.index(x, y, c)] = 0.8f;
                mask.pixels[std::size_t(y * w + x)] = 1.0f;
            }
    };
    paint(6, 10, 24);
    paint(48, 20, 6);
    const std::size_t n = std::size_t(w * h);
    const std::vector<uint8_t> none(n, 0);
    const auto sum = [](const RefImage& m) { return std::accumulate(m.pixels.begin(), m.pixels.end(), 0.0f); };
    const RefImage refined = refineMask(photo, mask, {{{18.0f, 22.0f}}}, none, none);
    EXPECT_EQ(refined.pixels[10 * w + 6], 1.0f);
    EXPECT_EQ(refined.pixels[22 * w + 50], 0.0f);  // bright but unconnected
    EXPECT_EQ(sum(refined), 576.0f);

    // Foreground flags alone seed the hair in the first pass.
    std::vector<uint8_t> foreground(n, 0);
    for (int32_t y = 15; y < 25; ++y)
        for (int32_t x = 12; x < 22; ++x) foreground[std::size_t(y * w + x)] = 1;
    EXPECT_EQ(sum(refineMask(photo, mask, {}, none, foreground)), 576.0f);

    // A background flag clears the mask where it stands; without any hair
    // sample nothing is kept.
    std::vector<uint8_t> background(n, 0);
    for (int32_t y = 10; y < 34; ++y) background[std::size_t(y * w + 6)] = 1;
    const RefImage cut = refineMask(photo, mask, {{{18.0f, 22.0f}}}, background, none);
    EXPECT_EQ(cut.pixels[20 * w + 6], 0.0f);
    EXPECT_EQ(cut.pixels[20 * w + 12], 1.0f);
    EXPECT_EQ(sum(refineMask(photo, mask, {}, none, none)), 0.0f);
}

}  // namespace
}  // namespace quorvane
