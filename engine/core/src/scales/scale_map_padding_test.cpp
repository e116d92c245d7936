#include "scales/scale_map_padding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace quorvane {
namespace {

// The padding as one pass over the whole tile per ring: what the growth
// must give, byte for byte.
void padPassByPass(std::vector<uint8_t>& marks, ScaleMapTile& tile, int32_t R, int32_t padding) {
    const std::size_t texels = std::size_t(R) * std::size_t(R);
    std::vector<int64_t> source(texels, -1);
    for (int32_t pass = 0; pass < padding; ++pass) {
        bool any = false;
        for (std::size_t i = 0; i < std::size_t(R); ++i)
            for (int32_t j = 0; j < R; ++j) {
                const std::size_t texel = i * std::size_t(R) + std::size_t(j);
                source[texel] = -1;
                if (marks[texel] != 0) continue;
                int64_t from = -1;
                if (j > 0 && marks[texel - 1] == 1)
                    from = int64_t(texel - 1);
                else if (j + 1 < R && marks[texel + 1] == 1)
                    from = int64_t(texel + 1);
                else if (i > 0 && marks[texel - R] == 1)
                    from = int64_t(texel - R);
                else if (i + 1 < std::size_t(R) && marks[texel + R] == 1)
                    from = int64_t(texel + R);
                if (from >= 0) {
                    source[texel] = from;
                    any = true;
                }
            }
        if (!any) break;
        for (std::size_t texel = 0; texel < texels; ++texel) {
            if (source[texel] < 0) continue;
            const std::size_t from = static_cast<std::size_t>(source[texel]);
            std::copy_n(tile.normal.data() + 3 * from, 3, tile.normal.data() + 3 * texel);
            std::copy_n(tile.color.data() + 4 * from, 4, tile.color.data() + 4 * texel);
            tile.height[texel] = tile.height[from];
            marks[texel] = 2;
        }
        for (uint8_t& mark : marks)
            if (mark != 0) mark = 1;
    }
}

TEST(ScaleMapPadding, GrowsAsOnePassPerRingWouldByteForByte) {
    const struct {
        int32_t resolution;
        double laidOut;  // the share of texels inside the layout, drawn per texel
        int32_t padding;
    } cases[] = {
        {1, 1.0, 8},   {1, 0.0, 8},  {2, 0.3, 1},  {16, 0.02, 0},    {16, 0.02, 1},         {16, 0.05, 3},
        {33, 0.01, 8}, {40, 0.3, 2}, {40, 0.0, 5}, {64, 0.002, 200}, {64, 0.5, 2147483647}, {48, 0.9, -1},
    };
    std::mt19937 random(7);
    for (const auto& c : cases) {
        for (int draw = 0; draw < 3; ++draw) {
            SCOPED_TRACE(::testing::Message()
                         << c.resolution << " laid out " << c.laidOut << " padding " << c.padding << " draw " << draw);
            const std::size_t texels = std::size_t(c.resolution) * std::size_t(c.resolution);
            ScaleMapTile tile;
            tile.normal.resize(3 * texels);
            tile.color.resize(4 * texels);
            tile.height.resize(texels);
            std::vector<uint8_t> marks(texels, 0);
            std::uniform_real_distribution<double> share(0.0, 1.0);
            for (uint8_t& byte : tile.normal) byte = static_cast<uint8_t>(random());
            for (uint8_t& byte : tile.color) byte = static_cast<uint8_t>(random());
            for (uint16_t& height : tile.height) height = static_cast<uint16_t>(random());
            for (uint8_t& mark : marks) mark = share(random) < c.laidOut ? 1 : 0;
            // A lone island now and then, the worst case for rings.
            if (draw == 2) marks[texels / 3] = 1;
            ScaleMapTile expected = tile;
            std::vector<uint8_t> expectedMarks = marks;
            padPassByPass(expectedMarks, expected, c.resolution, c.padding);
            padScaleMapTile(marks, tile, c.resolution, c.padding);
            EXPECT_EQ(marks, expectedMarks);
            EXPECT_EQ(tile.normal, expected.normal);
            EXPECT_EQ(tile.color, expected.color);
            EXPECT_EQ(tile.height, expected.height);
        }
    }
}

}  // namespace
}  // namespace quorvane
