#include "image/ptex_padding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace quorvane {
namespace {

// The padding as one pass over the whole image per ring: what the growth
// must give, bit for bit.
void padRingByRing(std::vector<float>& image, std::vector<uint8_t>& on, int width, int height, int channels,
                   int padding) {
    const std::size_t stride = std::size_t(channels);
    for (int pass = 0; pass < padding; ++pass) {
        const std::vector<uint8_t> before = on;
        bool filled = false;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(x);
                if (before[at]) continue;
                double sum[4] = {0, 0, 0, 0};
                int neighbours = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                        const std::size_t n = std::size_t(ny) * std::size_t(width) + std::size_t(nx);
                        if (!before[n]) continue;
                        ++neighbours;
                        for (std::size_t c = 0; c < stride; ++c) sum[c] += image[n * stride + c];
                    }
                if (neighbours == 0) continue;
                for (std::size_t c = 0; c < stride; ++c) image[at * stride + c] = float(sum[c] / neighbours);
                on[at] = 1;
                filled = true;
            }
        }
        if (!filled) break;
    }
}

struct Case {
    int width, height, channels;
    double coverage;  // the share of pixels covered, drawn per pixel
    int padding;
};

TEST(PtexPaddingTest, GrowsAsOnePassPerRingWouldBitForBit) {
    const Case cases[] = {
        {1, 1, 1, 0.0, 4},    {1, 1, 3, 1.0, 4},    {1, 9, 2, 0.2, 3},       {13, 1, 4, 0.1, 100},
        {16, 16, 1, 0.02, 0}, {16, 16, 1, 0.02, 1}, {16, 16, 4, 0.02, 2},    {17, 23, 3, 0.05, 1000},
        {32, 8, 2, 0.5, 3},   {40, 40, 1, 0.0, 8},  {40, 40, 4, 0.001, 100}, {64, 48, 3, 0.3, 2147483647},
        {7, 5, 1, 0.9, -3},   {50, 50, 2, 0.01, 7},
    };
    std::mt19937 random(20240611);
    for (const Case& c : cases) {
        for (int draw = 0; draw < 4; ++draw) {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.channels << " coverage "
                                              << c.coverage << " padding " << c.padding << " draw " << draw);
            const std::size_t pixels = std::size_t(c.width) * std::size_t(c.height);
            std::vector<uint8_t> on(pixels, 0);
            std::vector<float> image(pixels * std::size_t(c.channels), 0.0f);
            std::uniform_real_distribution<double> share(0.0, 1.0);
            std::uniform_real_distribution<float> value(-3.0f, 7.0f);
            for (std::size_t at = 0; at < pixels; ++at) {
                if (share(random) >= c.coverage) continue;
                on[at] = 1;
                for (int k = 0; k < c.channels; ++k)
                    image[at * std::size_t(c.channels) + std::size_t(k)] = value(random);
            }
            // One lone pixel at least now and then, the worst case for rings.
            if (draw == 3) on[pixels / 2] = 1;
            std::vector<uint8_t> expectedOn = on;
            std::vector<float> expected = image;
            padRingByRing(expected, expectedOn, c.width, c.height, c.channels, c.padding);
            padPtexImage(image, on, c.width, c.height, c.channels, c.padding);
            EXPECT_EQ(on, expectedOn);
            ASSERT_EQ(image.size(), expected.size());
            EXPECT_EQ(std::memcmp(image.data(), expected.data(), image.size() * sizeof(float)), 0);
        }
    }
}

TEST(PtexPaddingTest, OneCoveredPixelFillsTheImageInItsRings) {
    // 200 x 120 from a pixel near a corner: 190 rings, each pixel once.
    const int width = 200, height = 120;
    std::vector<uint8_t> on(std::size_t(width) * height, 0);
    std::vector<float> image(on.size(), 0.0f);
    const std::size_t seed = std::size_t(5) * width + 10;
    on[seed] = 1;
    image[seed] = 0.75f;
    std::vector<uint8_t> expectedOn = on;
    std::vector<float> expected = image;
    padRingByRing(expected, expectedOn, width, height, 1, 1 << 30);
    padPtexImage(image, on, width, height, 1, 1 << 30);
    EXPECT_EQ(on, std::vector<uint8_t>(on.size(), 1));
    EXPECT_EQ(image, expected);
    EXPECT_EQ(image.back(), 0.75f);

    // Stopped after 3 rings: a 7 x 7 square around the pixel.
    std::vector<uint8_t> few(on.size(), 0);
    few[seed] = 1;
    std::vector<float> values(on.size(), 0.0f);
    padPtexImage(values, few, width, height, 1, 3);
    std::size_t count = 0;
    for (uint8_t mark : few) count += mark;
    EXPECT_EQ(count, 49u);
    EXPECT_EQ(few[std::size_t(8) * width + 13], 1);
    EXPECT_EQ(few[std::size_t(9) * width + 13], 0);
}

}  // namespace
}  // namespace quorvane
