// strtofC: every form strtof reads, with '.' whatever the locale.

#include <quorvane/platform/c_number.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

struct NumberCase {
    const char* text;
    float value;
    std::size_t consumed;
};

TEST(CNumberTest, ReadsWhatStrtofReadsInTheCLocale) {
    const NumberCase cases[] = {
        {"12.5", 12.5f, 4},          {"-0.25", -0.25f, 5}, {"+3", 3.0f, 2},    {"1e-3", 1e-3f, 4},
        {"0x1p3", 8.0f, 5},          {"  7", 7.0f, 3},     {"12,5", 12.0f, 2}, {"inf", INFINITY, 3},
        {"-Infinity", -INFINITY, 9}, {"abc", 0.0f, 0},     {"", 0.0f, 0},      {"1e99", HUGE_VALF, 4},
    };
    for (const NumberCase& c : cases) {
        char* end = nullptr;
        EXPECT_EQ(quorvane::platform::strtofC(c.text, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.consumed) << c.text;
    }
    char* end = nullptr;
    EXPECT_TRUE(std::isnan(quorvane::platform::strtofC("nan", &end)));
    EXPECT_EQ(*end, '\0');
}

}  // namespace
