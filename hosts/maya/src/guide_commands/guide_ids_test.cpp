// Guide ID texts: decimal, and never a wrapped or saturated ID.

#include "guide_ids.h"

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

TEST(GuideIds, DecimalTextsAndTheTextsThatNameNoGuide) {
    const struct {
        const char* text;
        uint64_t id;
    } cases[] = {
        {"42", 42},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"-1", 0},  // strtoull would wrap it to the largest ID
        {"-0", 0},
        {"99999999999999999999", 0},  // strtoull would saturate it to the largest ID
        {"18446744073709551616", 0},
        {"abc", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseGuideId(c.text), c.id) << c.text;
}

TEST(GuideIds, AxisTextsInAnyCase) {
    const struct {
        const char* text;
        int axis;
    } cases[] = {{"x", 0}, {"X", 0}, {"0", 0},  {"y", 1},  {"Y", 1}, {"1", 1},  {"z", 2},
                 {"Z", 2}, {"2", 2}, {"w", -1}, {"q", -1}, {"", -1}, {"xy", -1}};
    for (const auto& c : cases) EXPECT_EQ(parseAxis(c.text), c.axis) << c.text;
}

}  // namespace
}  // namespace quorvane::maya
