/*
 * Tests the number text the groom writer produces and the checks its reader applies. The float
 * tests compare exact text and exact bits, while the refusal tests mostly compare whole messages,
 * so a change of wording, member name or reported index fails them too. Each helper that collects
 * a message returns "no error" when nothing was thrown, which shows a missing refusal as a
 * mismatch.
 */
#include "groom_numbers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace quorvane {
namespace {

using nlohmann::json;

std::string formatted(float value) {
    std::string text;
    detail::appendGroomFloat(text, value);
    return text;
}

// Comparing patterns makes a lost sign of zero a failure, which comparing floats would let pass.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

TEST(GroomFloats, ShortestTextInTheShorterNotation) {
    // Length decides the notation: 0.00001 takes seven characters against five for 1e-05, while
    // 0.001 and 1e-03 tie at five and the plain form wins. 1.5e-45f rounds to the smallest
    // subnormal, about 1.4e-45, and the single digit in 1e-45 is enough to name it.
    const std::pair<float, const char*> cases[] = {{1.0f, "1"},
                                                   {0.5f, "0.5"},
                                                   {0.1f, "0.1"},
                                                   {0.00001f, "1e-05"},
                                                   {10000000.0f, "1e+07"},
                                                   {0.0f, "0"},
                                                   {-0.0f, "-0.0"},
                                                   {-2.5f, "-2.5"},
                                                   {123456.0f, "123456"},
                                                   {1e-30f, "1e-30"},
                                                   {3.4028235e38f, "3.4028235e+38"},
                                                   {16777216.0f, "16777216"},
                                                   {0.001f, "0.001"},
                                                   {1.5e-45f, "1e-45"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(formatted(value), text) << text;
}

TEST(GroomFloats, EveryTextReadsBackBitForBit) {
    std::mt19937 random(7);
    // The default range covers all 32-bit patterns, so both signs, subnormals, infinities and NaNs
    // can come up.
    std::uniform_int_distribution<uint32_t> pattern;
    for (int i = 0; i < 200000; ++i) {
        const uint32_t b = pattern(random);
        float value;
        std::memcpy(&value, &b, sizeof value);
        if (!std::isfinite(value)) continue;
        const std::string text = formatted(value);
        // Readers parse a double and round it to 32 bits.
        const float back = static_cast<float>(std::strtod(text.c_str(), nullptr));
        ASSERT_EQ(bits(back), b) << text;
    }
}

TEST(GroomFloats, ArraysRefuseNonFiniteValuesByFlatIndex) {
    const float values[] = {-0.0f, 0.0f, 0.1f};
    EXPECT_EQ(detail::groomFloatArray(values, 3, "x"), "[-0.0,0,0.1]");
    // With a count of 0 the pointer is not read, so null is accepted.
    EXPECT_EQ(detail::groomFloatArray(nullptr, 0, "x"), "[]");
    // Six floats make two points, yet the index expected below is 5, the position of the float and
    // not of its point.
    const float bad[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, std::numeric_limits<float>::infinity()};
    try {
        detail::groomFloatArray(bad, 6, "scalp.points");
        FAIL();
    } catch (const GroomFileError& error) {
        EXPECT_STREQ(error.what(), "groom file: 'scalp.points' holds a non-finite value at index 5");
    }
}

TEST(GroomIntegers, OutOfRangeNumbersAreRefusedNotWrapped) {
    EXPECT_EQ(detail::groomInteger<int32_t>(json(7), "m"), 7);
    EXPECT_EQ(detail::groomInteger<int32_t>(json(-2147483648LL), "m"), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(detail::groomInteger<int32_t>(json(2.9), "m"), 2);  // the library's truncation
    EXPECT_EQ(detail::groomInteger<int32_t>(json(true), "m"), 1);
    // This is 2^64 - 1, beyond int64_t, so it passes only through the branch for unsigned numbers.
    EXPECT_EQ(detail::groomInteger<uint64_t>(json(18446744073709551615ULL), "m"), ~0ULL);
    // Built from a signed literal, the value is stored as signed and tests that branch at
    // uint32_t's upper limit.
    EXPECT_EQ(detail::groomInteger<uint32_t>(json(4294967295LL), "m"), 4294967295u);

    const auto message = [](const json& value) {
        try {
            detail::groomInteger<uint32_t>(value, "scalp.triangles");
        } catch (const GroomFileError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    // 4294967297 is 2^32 + 1 and would wrap to 1; -1 would wrap to 4294967295. 4294967296.5
    // truncates to 2^32, the first value past the range. Each text is spelled as dump() prints it,
    // since the message repeats it.
    for (const char* shown : {"4294967297", "-1", "1e+30", "-1e+300", "4294967296.5"})
        EXPECT_EQ(message(json::parse(shown)),
                  std::string("groom file: 'scalp.triangles' holds a number out of range (") + shown + ")");
    EXPECT_THROW(detail::groomInteger<int32_t>(json(2147483648LL), "m"), GroomFileError);
    // A double one below the minimum, so the float branch has to refuse it.
    EXPECT_THROW(detail::groomInteger<int32_t>(json(-2147483649.0), "m"), GroomFileError);
    EXPECT_THROW(detail::groomInteger<uint64_t>(json(-1), "guides.id"), GroomFileError);
    // 2^64 is about 1.845e19, so this lies just above the range.
    EXPECT_THROW(detail::groomInteger<uint64_t>(json(1.9e19), "guides.id"), GroomFileError);
    // A string is a wrong type and not a bad range, so the library's own error is expected.
    EXPECT_THROW(detail::groomInteger<int32_t>(json("3"), "m"), json::type_error);
}

TEST(GroomTuples, LengthTypeAndNullRules) {
    EXPECT_EQ(detail::groomFloatTuples(json::parse("[0, null, 2]"), 3, "scalp.points"),
              (std::vector<float>{0.0f, 0.0f, 2.0f}));
    const auto message = [](const char* text, std::size_t k) {
        try {
            detail::groomFloatTuples(json::parse(text), k, "scalp.points");
        } catch (const GroomFileError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message("[1, 2]", 3), "groom file: 'scalp.points' must be an array of 3-tuples");
    EXPECT_EQ(message("{}", 2), "groom file: 'scalp.points' must be an array of 2-tuples");
    // Each list has three elements and passes the length test, so the element's type is what gets
    // refused. true is refused here although groomInteger accepts it.
    for (const char* text : {"[0, true, 2]", "[0, \"1\", 2]", "[[0], 1, 2]", "[{}, 1, 2]"})
        EXPECT_EQ(message(text, 3), "groom file: 'scalp.points' must hold numbers") << text;
}

}  // namespace
}  // namespace quorvane
