/*
 * Checks the simCaches text in both directions: how paths and stamps are read, what is written,
 * and which texts are refused with which message. The texts are passed in directly, so no groom
 * file or bake has to exist.
 */
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/sim_caches_text.h>

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

TEST(SimCachesText, EntriesByNodeWithFilesUnderTheBase) {
    // A relative file is joined to the base and an absolute one is kept. Stamps are hexadecimal in
    // either case, so 00FF is 255, and a missing stamp reads as 0.
    const auto bakes = readSimCaches(
        R"({"hairSim":{"file":"bakes/hair.abc","object":"sim","stamp":"00FF"},"b":{"file":"/abs/b.abc"}})", "/shots");
    ASSERT_EQ(bakes.size(), 2u);
    EXPECT_EQ(bakes.at("hairSim").file, "/shots/bakes/hair.abc");
    EXPECT_EQ(bakes.at("hairSim").object, "sim");
    EXPECT_EQ(bakes.at("hairSim").stamp, 255u);
    EXPECT_EQ(bakes.at("b").file, "/abs/b.abc");
    EXPECT_EQ(bakes.at("b").stamp, 0u);
    EXPECT_EQ(readSimCaches(R"({"a":{"file":"rel.abc"}})", "").at("a").file, "rel.abc");
}

TEST(SimCachesText, DeepNestingIsRefusedBeforeParsing) {
    // The brackets balance, so depth is the only thing wrong with the text: 300000 levels against
    // a limit of 512.
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    try {
        readSimCaches(R"({"a":{"file":"f.abc","object":)" + deep + "}}", "");
        FAIL();
    } catch (const GroomFileError& e) {
        EXPECT_STREQ(e.what(), "simCaches: the text nests deeper than 512 levels");
    }
}

TEST(SimCachesText, WrittenCompactInKeyOrderAndReadBack) {
    std::map<std::string, SimCacheRef> bakes;
    // Inserted before aSim but written after it, as the map orders by name. The stamp 0xabc is
    // padded to 16 digits.
    bakes["zSim"] = SimCacheRef{"/shots/z.abc", "z", 0xabcULL};
    bakes["aSim"] = SimCacheRef{"bakes/a.abc", "", 0};
    const std::string text = simCachesToJson(bakes);
    EXPECT_EQ(text,
              R"({"aSim":{"file":"bakes/a.abc","object":"","stamp":"0000000000000000"},)"
              R"("zSim":{"file":"/shots/z.abc","object":"z","stamp":"0000000000000abc"}})");
    const auto back = readSimCaches(text, "");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.at("zSim").stamp, 0xabcULL);
    EXPECT_EQ(back.at("aSim").file, "bakes/a.abc");
    EXPECT_EQ(simCachesToJson({}), "{}");
}

TEST(SimCachesText, BlankTextIsNoneAndBadTextsAreNamed) {
    EXPECT_TRUE(readSimCaches(" \t\r\n", "").empty());
    EXPECT_TRUE(readSimCaches("", "").empty());
    const struct {
        const char* text;
        const char* message;  // exact, or the start when it ends in ": "
    } cases[] = {
        {"[1, 2]", "simCaches: not an object of Simulate nodes' bakes"},
        {"\"text\"", "simCaches: not an object of Simulate nodes' bakes"},
        {"{broken", "simCaches: "},
        {R"({"a": 3})", "simCaches: "},
        {R"({"a": {"object": "x"}})", "simCaches: "},
    };
    for (const auto& c : cases) {
        try {
            readSimCaches(c.text, "");
            ADD_FAILURE() << c.text << " was read";
        } catch (const GroomFileError& error) {
            const std::string want = c.message;
            const std::string got = error.what();
            // Parser and entry errors carry wording from elsewhere, so for those only the prefix
            // is compared; the message for a wrong top-level type must match in full.
            if (want.size() > 2 && want.compare(want.size() - 2, 2, ": ") == 0)
                EXPECT_EQ(got.rfind(want, 0), 0u) << got;
            else
                EXPECT_EQ(got, want);
        }
    }
}

}  // namespace
}  // namespace quorvane
