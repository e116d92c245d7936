/*
 * Pins down how version text is read and ordered, mostly through tables of literals run row by
 * row. parseVersion yields an optional value holding numbers and pre-release identifiers as
 * strings, and compareVersions takes the raw texts and returns a sign. The two differ on malformed
 * text: the first returns an empty optional, the second throws std::invalid_argument.
 */
#include <quorvane/foundation/version.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using Texts = std::vector<std::string>;

// A change of engine version has to change this literal too.
TEST(VersionText, EngineVersion) { EXPECT_EQ(kEngineVersion, "0.35.2"); }

TEST(VersionText, ParsesNumbersAndPreRelease) {
    struct Case {
        const char* text;
        // Expected parts after normalising: leading zeros go and so do trailing zero parts, so
        // 1.2.0 gives 1 and 2, while 0.0.0 keeps a single 0. As strings, parts of thirty digits
        // cannot overflow.
        Texts numbers;
        Texts preRelease;
    };
    const Case cases[] = {
        {"v1.3.0-beta.2", {"1", "3"}, {"beta", "2"}},
        {"1.2.0+build.5", {"1", "2"}, {}},
        {"1.2.0", {"1", "2"}, {}},
        {" \t1.2.3\r\n\v\f", {"1", "2", "3"}, {}},
        {"01.002", {"1", "2"}, {}},
        {"0.0.0", {"0"}, {}},
        {"7", {"7"}, {}},
        {"1.0.0-rc-1.x-y+meta-data.007", {"1"}, {"rc-1", "x-y"}},
        {"1.0-01", {"1"}, {"01"}},      // pre-release identifiers stay as written
        {"1.0.0-a+b-c", {"1"}, {"a"}},  // a dash after the plus is metadata
        {"123456789012345678901234567890.1", {"123456789012345678901234567890", "1"}, {}},
    };
    for (const Case& c : cases) {
        const std::optional<Version> v = parseVersion(c.text);
        // Asserted, not expected, because the lines below dereference v; a failure here also skips
        // the remaining rows.
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->numbers, c.numbers) << c.text;
        EXPECT_EQ(v->preRelease, c.preRelease) << c.text;
    }
}

TEST(VersionText, RejectsWhatIsNotAVersion) {
    const char* cases[] = {
        "",   "   ",        "v",         "1..2",        "1.2.x", "1.2.3-", "1.2.3-beta..1", "1.2.3+", "V1.2.3", ".1",
        "1.", "1.2.3+a..b", "1.2.3+a_b", "1.2.3-be_ta", "-beta", "+meta",  "vv1",           "1 .2",   "-1.2",
    };
    for (const char* text : cases) EXPECT_FALSE(parseVersion(text)) << "'" << text << "'";
}

TEST(VersionText, Orders) {
    struct Case {
        const char* a;
        const char* b;
        // Exactly -1, 0 or 1, since the result is compared for equality and not by sign.
        int want;
    };
    const Case cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.10", "1.9", 1},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.10", -1},
        {"1.0.0-beta", "1.0.0-beta.1", -1},
        {"1.0.0+build.1", "1.0.0+build.2", 0},
        {"1.0.0-rc.1+a", "1.0.0-rc.1+zzz", 0},
        {"v2.0", " 2.0.0 ", 0},
        {"01.2", "1.02", 0},
        {"1.0.0-beta.011", "1.0.0-beta.11", 0},
        {"1.0.0-alpha", "1.0.0-Alpha", 1},  // byte order: 'a' after 'A'
        {"1.0.0-alpha", "1.0.0-alphb", -1},
        {"1.0.0-2", "1.0.0-a", -1},   // numeric before non-numeric
        {"2.0.0-alpha", "1.9.9", 1},  // numbers decide before pre-release
        {"99999999999999999999999.0", "99999999999999999999998.9", 1},
        {"1.0.0-beta.99999999999999999999999", "1.0.0-beta.100000000000000000000000", -1},
        {"0.35.2", "0.35.10", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
        // The swapped call must give the opposite sign, so each row covers both directions: beta.2
        // against beta.10 gives -1, and beta.10 against beta.2 gives 1.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
}

TEST(VersionText, CompareNamesTheFirstMalformedText) {
    const auto messageOf = [](const char* a, const char* b) {
        try {
            compareVersions(a, b);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        // Reached when nothing was thrown, so a missing exception shows up as a text mismatch.
        return std::string("no error");
    };
    EXPECT_EQ(messageOf("1..2", "x"), "not a version: '1..2'");
    // The message quotes the text as passed, outer spaces included.
    EXPECT_EQ(messageOf("1.0", " bad "), "not a version: ' bad '");
    EXPECT_EQ(messageOf("", "1"), "not a version: ''");
}

}  // namespace
}  // namespace quorvane
