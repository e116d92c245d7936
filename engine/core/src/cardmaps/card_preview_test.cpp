#include <quorvane/card_maps.h>
#include <quorvane/card_preview.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace {

TEST(CardPreview, OcclusionDarkensInLinearLight) {
    const std::vector<uint8_t> color = {200, 100, 0, 9, 255, 255, 255, 0};
    const std::vector<uint8_t> coverage = {17, 1, 2, 3, 255, 0, 0, 0};
    const std::vector<uint8_t> white(8, 255), black = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(combineCardMaps(color, coverage, &white, 2, 1),
              (std::vector<uint8_t>{200, 100, 0, 17, 255, 255, 255, 255}));
    EXPECT_EQ(combineCardMaps(color, coverage, nullptr, 2, 1),
              (std::vector<uint8_t>{200, 100, 0, 17, 255, 255, 255, 255}));
    const std::vector<uint8_t> dark = combineCardMaps(color, coverage, &black, 2, 1);
    // Half of linear 1.0 is 0.5, sRGB 188, not half the byte.
    EXPECT_EQ(dark[4], static_cast<uint8_t>(std::floor(srgbEncode(0.5f) * 255.0f + 0.5f)));
    EXPECT_EQ(dark[4], 188);
    EXPECT_EQ(dark[3], 17);
    EXPECT_EQ(dark[2], 0);
}

TEST(CardPreview, RefusesMapsOfAnotherSize) {
    const std::vector<uint8_t> four(4, 0), eight(8, 0);
    EXPECT_THROW(combineCardMaps(four, eight, nullptr, 2, 1), std::invalid_argument);
    EXPECT_THROW(combineCardMaps(eight, eight, &four, 2, 1), std::invalid_argument);
    EXPECT_THROW(combineCardMaps(four, four, nullptr, -1, -1), std::invalid_argument);
    EXPECT_TRUE(combineCardMaps({}, {}, nullptr, 0, 0).empty());
}

}  // namespace
}  // namespace quorvane
