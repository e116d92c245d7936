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

namespace {

TEST(CNumberTest, StrtodCReadsDoublesPastAFloatsReach) {
    char* end = nullptr;
    EXPECT_EQ(quorvane::platform::strtodC("1.5e39 rest", &end), 1.5e39);
    EXPECT_STREQ(end, " rest");
    EXPECT_EQ(quorvane::platform::strtodC("0.1", nullptr), 0.1);
}

// Whatever length the text takes: one short enough for the first try, one
// that needs the second, and a buffer too small, cut and ended as snprintf
// does.
TEST(CNumberTest, FormatsAsPrintfDoesWithAPoint) {
    EXPECT_EQ(quorvane::platform::formatC("%.3f|%g|%d", 0.5, 1.5e-7, 42), "0.500|1.5e-07|42");
    const std::string wide = quorvane::platform::formatC("%300.1f", 2.25);
    EXPECT_EQ(wide.size(), 300u);
    EXPECT_EQ(wide.substr(296), " 2.2");
    char small[6];
    EXPECT_EQ(quorvane::platform::snprintfC(small, sizeof small, "%.4f", 12.5), 7);
    EXPECT_STREQ(small, "12.50");
    EXPECT_EQ(quorvane::platform::snprintfC(nullptr, 0, "%.1f", 0.25), 3);
}

}  // namespace
