#include "cli_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane::cli {
namespace {

template <typename E, typename F>
std::string messageOf(F fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(CliNumbers, ConversionsReadLikeTheStandardOnesWithTheirOwnMessages) {
    EXPECT_EQ(toInt("  -42xyz"), -42);
    EXPECT_EQ(toInt("+7"), 7);
    EXPECT_EQ(toFloat("0.25 "), 0.25f);
    EXPECT_EQ(toDouble("1e3"), 1000.0);
    EXPECT_EQ(toDouble("12.5frames"), 12.5);

    EXPECT_EQ(messageOf<std::invalid_argument>([] { toInt("x1"); }), "invalid stoi argument");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { toInt(""); }), "invalid stoi argument");
    EXPECT_EQ(messageOf<std::out_of_range>([] { toInt("2147483648"); }), "stoi argument out of range");
    EXPECT_EQ(messageOf<std::out_of_range>([] { toInt("-2147483649"); }), "stoi argument out of range");
    EXPECT_EQ(toInt("-2147483648"), INT32_MIN);
    EXPECT_EQ(messageOf<std::invalid_argument>([] { toFloat("abc"); }), "invalid stof argument");
    EXPECT_EQ(messageOf<std::out_of_range>([] { toFloat("1e39"); }), "stof argument out of range");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { toDouble("-"); }), "invalid stod argument");
    EXPECT_EQ(messageOf<std::out_of_range>([] { toDouble("1e999"); }), "stod argument out of range");
    // "inf" and "nan" convert, as the standard conversions read them.
    EXPECT_TRUE(std::isinf(toDouble("inf")));
    EXPECT_TRUE(std::isnan(toFloat("nan")));

    // A frame is a finite number, named by the option as typed.
    EXPECT_EQ(toFrame(" 12.5x", "-f"), 12.5);
    EXPECT_EQ(messageOf<std::invalid_argument>([] { toFrame("nan", "--frame"); }), "--frame must be a finite number");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { toFrame("-inf", "-f"); }), "-f must be a finite number");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { toFrame("x", "-f"); }), "invalid stod argument");
    EXPECT_EQ(messageOf<std::out_of_range>([] { toFrame("1e999", "-f"); }), "stod argument out of range");
}

TEST(CliFrameRange, FollowsTheGrammar) {
    struct Case {
        const char* text;
        bool ok;
        double first, last;
    };
    const Case cases[] = {
        {"12", true, 12, 12},     {"1-24", true, 1, 24},      {"-5", true, -5, -5}, {"-5--2", true, -5, -2},
        {" 3", true, 3, 3},       {"1.5-2e1", true, 1.5, 20}, {"1-", false, 0, 0},  {"1-2x", false, 0, 0},
        {"1 - 2", false, 0, 0},   {"1- 2", false, 0, 0},      {"x", false, 0, 0},   {"", false, 0, 0},
        {"1x", false, 0, 0},      {"1-inf", false, 0, 0},     {"nan", false, 0, 0}, {"inf-2", false, 0, 0},
        {"1-1e999", false, 0, 0},
    };
    for (const Case& c : cases) {
        double first = -100, last = -100;
        EXPECT_EQ(parseFrameRange(c.text, &first, &last), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(last, c.last) << c.text;
        }
    }
}

// Frame numbers are decimal with an optional exponent: strtod alone would
// read "0x10" as frame 16.
TEST(CliFrameRange, RefusesNumbersThatAreNotDecimal) {
    for (const char* text : {"0x10", "1-0x10", "0X1p4", "0x1-4", ".", "-.e1"}) {
        double first = -100, last = -100;
        EXPECT_FALSE(parseFrameRange(text, &first, &last)) << text;
    }
    double first = 0, last = 0;
    ASSERT_TRUE(parseFrameRange("+.5-7.", &first, &last));
    EXPECT_EQ(first, 0.5);
    EXPECT_EQ(last, 7.0);
    ASSERT_TRUE(parseFrameRange("2e-1", &first, &last));
    EXPECT_EQ(first, 0.2);
    EXPECT_EQ(last, 0.2);
}

TEST(CliFrameRange, CountsFramesAndRefusesRunsThatNeverEnd) {
    EXPECT_EQ(frameCountOf(1, 24, 0.5), 47.0);
    EXPECT_EQ(frameCountOf(1, 10, 4), 3.0);
    EXPECT_EQ(frameCountOf(12, 12, 1), 1.0);
    // A quotient just below a whole number still counts it.
    EXPECT_EQ(frameCountOf(0, 1, 1.0 / 3.0 + 1e-12), 3.0 + 1.0);

    const std::string message = "the frame range makes more than 1000000 frames: use a larger step";
    EXPECT_EQ(messageOf<std::invalid_argument>([] { checkFrameCount(1, 24, 1e-9, false); }), message);
    EXPECT_NO_THROW(checkFrameCount(1, 1000000, 1, true));
    EXPECT_EQ(messageOf<std::invalid_argument>([] { checkFrameCount(0, 1000000, 1, true); }), message);
    EXPECT_NO_THROW(checkFrameCount(1, 24, std::nan(""), false));
    EXPECT_EQ(messageOf<std::invalid_argument>([] { checkFrameCount(1, 24, std::nan(""), true); }), message);
}

}  // namespace
}  // namespace quorvane::cli
