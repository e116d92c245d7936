// The timing report is one valid JSON line in any case: huge numbers, long
// stream lists and names with quotes included.

#include "viewport_stats.h"

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include "foundation/text/comma_locale.h"

#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::maya {
namespace {

// The records are statics of the process, so what one test writes would be seen by the next. Both
// the published record and the level of detail are put back before and after each test; the other
// counters keep their values, so a test here cannot count on them being zero.
class ViewportStatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        publishedViewportStats() = ViewportStats();
        viewportCounters().lod = LodStats();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(ViewportStatsTest, BeforeAnyUpdateItemsAndShadersAreEmptyObjects) {
    const std::string text = viewportStatsJson();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("\"items\": {}, \"shaders\": {}"), std::string::npos) << text;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(text.rfind("{\"serial\": 0, \"updateMs\": 0.000, ", 0), 0u) << text;
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["lod"]["level"], -9999);
    EXPECT_EQ(json["lod"]["farLevel"], -9999);
}

// At three decimals 1e300 takes 305 characters. Nine such numbers in each of 40 items make over
// 100,000 characters, and a piece cut anywhere would make the parse throw and the test fail.
TEST_F(ViewportStatsTest, HugeNumbersAndLongStreamsStillParse) {
    ViewportStats& p = publishedViewportStats();
    p.updateMs = 1e300;
    for (int i = 0; i < 40; ++i) {
        ItemStats item;
        item.acquireMs = item.writeMs = item.megabytes = 1e300;
        item.gpuParts.fill(1e300);
        item.streams = std::string(400, 'p');
        p.items["item" + std::to_string(i)] = item;
    }
    const auto json = nlohmann::json::parse(viewportStatsJson());
    ASSERT_EQ(json["items"].size(), 40u);
    // The 400 characters written come back as the first 300.
    EXPECT_EQ(json["items"]["item7"]["streams"].get<std::string>(), std::string(300, 'p'));
    EXPECT_DOUBLE_EQ(json["updateMs"].get<double>(), 1e300);
}

// The quote in the item's name tests the escaping of keys, the streams text that of values: a
// quote, a backslash and a newline must all come back unchanged.
TEST_F(ViewportStatsTest, TextsAreEscapedAndNonFiniteNumbersAreNull) {
    ItemStats item;
    item.streams = "a\"b\\c\nd";
    item.bindMs = std::numeric_limits<double>::quiet_NaN();
    publishedViewportStats().items["odd\"name"] = item;
    const auto json = nlohmann::json::parse(viewportStatsJson());
    EXPECT_EQ(json["items"]["odd\"name"]["streams"].get<std::string>(), "a\"b\\c\nd");
    EXPECT_TRUE(json["items"]["odd\"name"]["bindMs"].is_null());
}

TEST_F(ViewportStatsTest, ItemsOnOneShaderReportItShared) {
    ViewportStats& p = publishedViewportStats();
    ShaderStats shared;
    shared.instance = 0xabcdef;
    shared.kind = 1;
    p.shaders["quorvaneGuides"] = shared;
    p.shaders["quorvaneParts"] = shared;
    ShaderStats own;
    own.instance = 0x10;
    p.shaders["quorvaneStrands"] = own;
    // A chosen level prints as itself, against the -9999 of an untouched record.
    viewportCounters().lod.level = 3;
    const auto json = nlohmann::json::parse(viewportStatsJson());
    EXPECT_EQ(json["shaders"]["quorvaneGuides"]["shared"], 2);
    EXPECT_EQ(json["shaders"]["quorvaneParts"]["shared"], 2);
    EXPECT_EQ(json["shaders"]["quorvaneStrands"]["shared"], 1);
    EXPECT_EQ(json["shaders"]["quorvaneGuides"]["instance"], "abcdef");
    EXPECT_EQ(json["lod"]["level"], 3);
    // Checked on the text, as parsing would lose the order and spacing of the members.
    const std::string text = viewportStatsJson();
    EXPECT_NE(text.find("\"kind\": 1, \"hair\": false"), std::string::npos);
}

// A host with a decimal comma in force (as a Qt tool puts one) still gets
// JSON: in a child process, where the locale is set.
TEST_F(ViewportStatsTest, TheReportIsJsonUnderACommaLocale) {
    std::string why;
    ASSERT_FALSE(testing::commaLocaleFolder(&why).empty()) << why;
    // The locale belongs to the process, so it is changed in a child only. The child leaves by
    // _exit, which runs no exit handlers and flushes no output copied from the parent. Its code
    // tells the result: 0 for a good report, 1 for a bad one, 2 when the locale could not be set.
    const pid_t child = ::fork();
    if (child == 0) {
        if (!testing::enterCommaLocale().empty()) ::_exit(2);
        // With a decimal comma this would print as 0,500, which is no JSON number.
        publishedViewportStats().updateMs = 0.5;
        // Parsing without exceptions returns a discarded value on bad text, so the child still
        // reaches its own exit code.
        const nlohmann::json parsed = nlohmann::json::parse(viewportStatsJson(), nullptr, false);
        ::_exit(!parsed.is_discarded() && parsed.value("updateMs", 0.0) == 0.5 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read, so this comes before the codes are
    // compared.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "the comma locale could not be set in the child";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the report is no JSON, or its numbers are not as written";
}

}  // namespace
}  // namespace quorvane::maya
