/*
 * Tests the channel conversions, the spreading of vertex values onto corners and the rules for map
 * names. Error cases compare the full message, so rewording an exception breaks them.
 */
#include <quorvane/scalp/map_channels.h>
#include <quorvane/scalp/map_names.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include "scalp_test_meshes.h"

#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// Returns the message of the exception, or "no error" when nothing was thrown, so that a missing
// exception shows up as a text mismatch. Exceptions of other types pass through.
template <class Fn>
std::string invalidArgument(Fn&& fn) {
    try {
        fn();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

TEST(ConvertMapChannels, GrayAndColourTurnIntoEachOther) {
    const std::vector<float> ten{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.5f};
    // Ten values hold two whole groups of four; the last two are dropped.
    EXPECT_EQ(convertMapChannels(ten, 4, 1).size(), 2u);
    EXPECT_EQ(convertMapChannels(ten, 1, 1), ten);
    // White with alpha 0 still gives 1, as alpha is ignored.
    EXPECT_EQ(convertMapChannels({1, 1, 1, 0}, 4, 1), std::vector<float>{1.0f});
    // 2 * 0.2126 = 0.4252: inputs above 1 are weighted as they are, and only the result is
    // clamped.
    EXPECT_NEAR(convertMapChannels({2, 0, 0, 1}, 4, 1)[0], 0.4252f, 1e-7f);
    EXPECT_EQ(convertMapChannels({-1, 0, 0, 1}, 4, 1), std::vector<float>{0.0f});
    // Going from gray to color keeps 1.5 as it is.
    EXPECT_EQ(convertMapChannels({0.3f, 1.5f}, 1, 4), (std::vector<float>{0.3f, 0.3f, 0.3f, 1, 1.5f, 1.5f, 1.5f, 1}));
    EXPECT_EQ(invalidArgument([] { convertMapChannels({1}, 3, 1); }),
              "convertMapChannels: a map has 1 channel (gray) or 4 (color)");
    EXPECT_EQ(invalidArgument([] { convertMapChannels({1}, 1, 2); }),
              "convertMapChannels: a map has 1 channel (gray) or 4 (color)");
}

TEST(CornerColorsFromVertexMap, OneColourPerTriangleCorner) {
    const ScalpMesh quad = scalp_testing::quadMesh();
    // The corners follow the triangle order, so entry 2 is vertex 2 and entry 5 is vertex 3.
    const std::vector<Rgba> gray = cornerColorsFromVertexMap({0.0f, 0.25f, 0.5f, 2.0f}, quad, 1);
    ASSERT_EQ(gray.size(), 6u);
    EXPECT_EQ(gray[2], Rgba(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(gray[5], Rgba(2.0f, 2.0f, 2.0f, 1.0f));
    std::vector<float> colour(16);
    for (std::size_t i = 0; i < colour.size(); ++i) colour[i] = static_cast<float>(i);
    // Vertex v holds the values 4v to 4v + 3, so 8 to 11 show that corner 4 is vertex 2.
    EXPECT_EQ(cornerColorsFromVertexMap(colour, quad, 4)[4], Rgba(8, 9, 10, 11));
    // A point no triangle uses still needs its values.
    const ScalpMesh stray({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {2, 1, 0}});
    EXPECT_EQ(cornerColorsFromVertexMap({1, 2, 3, 4}, stray, 1).size(), 6u);
    EXPECT_EQ(invalidArgument([&] {
                  cornerColorsFromVertexMap({1, 2, 3}, quad, 1);
              }),
              "cornerColorsFromVertexMap: one value per scalp vertex and channel");
    EXPECT_EQ(invalidArgument([&] {
                  cornerColorsFromVertexMap({1, 2, 3, 4}, quad, 2);
              }),
              "cornerColorsFromVertexMap: a map has 1 channel (gray) or 4 (color)");
}

TEST(MapNames, RuleErrorAndSanitizing) {
    EXPECT_TRUE(isValidMapName("_9"));
    EXPECT_FALSE(isValidMapName("9a"));
    EXPECT_EQ(mapNameError("hair_mask"), "");
    EXPECT_EQ(mapNameError("hair mask"), "map names are letters, digits and _ (not starting with a digit)");
    EXPECT_EQ(mapNameError(""), "map names are letters, digits and _ (not starting with a digit)");
    struct Case {
        const char* in;
        const char* out;
    };
    // The letter between "n" and "pe" is two bytes in UTF-8, and each byte becomes its own
    // underscore.
    const Case cases[] = {{"hair-mask", "hair_mask"}, {"7", "_7"},     {"", "map"}, {"hair mask", "hair_mask"},
                          {"n\xc3\xa4pe", "n__pe"},   {"ok_1", "ok_1"}};
    for (const Case& c : cases) {
        EXPECT_EQ(sanitizeMapName(c.in), c.out) << c.in;
        EXPECT_TRUE(isValidMapName(sanitizeMapName(c.in))) << c.in;
    }
}

}  // namespace
}  // namespace quorvane
