/*
 * Pins the key text in both directions: the fixed sixteen-digit spelling, the looser spellings
 * accepted on reading, and the zero given for malformed text.
 */
#include <quorvane/foundation/hex_key.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(HexKey, WritesSixteenLowerCaseDigits) {
    EXPECT_EQ(hexKey(0), "0000000000000000");
    EXPECT_EQ(hexKey(255), "00000000000000ff");
    EXPECT_EQ(hexKey(0x0123456789abcdefULL), "0123456789abcdef");
    EXPECT_EQ(hexKey(~0ULL), "ffffffffffffffff");
}

TEST(HexKey, ParsesOneToSixteenDigitsOfEitherCase) {
    EXPECT_EQ(parseHexKey("FF"), 255u);
    EXPECT_EQ(parseHexKey("ff"), 255u);
    EXPECT_EQ(parseHexKey("aBcD"), 0xabcdu);
    EXPECT_EQ(parseHexKey("ffffffffffffffff"), ~0ULL);
    // The last value has fourteen significant digits, so its text starts with two padding zeros.
    for (const uint64_t value : {0ULL, 1ULL, 0x8000000000000000ULL, 0x532c6c9021fdfdULL})
        EXPECT_EQ(parseHexKey(hexKey(value)), value);
}

TEST(HexKey, MalformedTextGivesZero) {
    // The seventeen digits are refused for their length, although their value would be 1.
    for (const char* text : {"", "00000000000000001", "0x1", "12 ", "-1", "g", "+f"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseHexKey(text), 0u);
    }
}

}  // namespace
}  // namespace quorvane
