/*
 * Checks the round trip in which add() stores an array's text and returns a placeholder, a JSON
 * tree carries the placeholders, and splice() swaps each quoted placeholder in the dumped text for
 * the stored text. Arrays are added first, the tree is dumped next and spliced last, with one
 * FloatArrayFragments throughout. The refusals come in two types: runtime_error for a text that
 * takes a placeholder's shape but names no free array, logic_error for a stored array that is not
 * placed.
 */
#include <quorvane/foundation/float_array_fragments.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using nlohmann::json;

// Gives the message of the runtime_error, or "no error" when splice() returns. A logic_error
// passes through uncaught, so a missing placeholder fails the calling test instead of counting as
// a refusal.
std::string spliceError(const FloatArrayFragments& fragments, const std::string& dumped) {
    try {
        fragments.splice(dumped);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(FloatArraySplice, TwoArraysBecomeValidJsonWithNoPlaceholderLeft) {
    FloatArrayFragments fragments;
    json tree;
    tree["format"] = "quorvane.groom";
    tree["scalp"]["points"] = fragments.add("[0,1,2.5,-0.0]");
    tree["guides"] = json::array({json{{"name", "g"}, {"points", fragments.add("[1e-05,3]")}}});
    // Starts with the placeholder prefix but has a space where the digits belong, so splice() must
    // leave it.
    tree["note"] = "@quorvane.floats: is how arrays are held";
    EXPECT_EQ(tree["scalp"]["points"], "@quorvane.floats:0@");
    EXPECT_EQ(tree["guides"][0]["points"], "@quorvane.floats:1@");
    ASSERT_EQ(fragments.size(), 2u);

    const std::string text = fragments.splice(tree.dump());
    EXPECT_EQ(text.find("floats:0@"), std::string::npos) << text;
    EXPECT_EQ(text.find("floats:1@"), std::string::npos) << text;
    const json back = json::parse(text);
    EXPECT_EQ(back["scalp"]["points"], json::parse("[0,1,2.5,-0.0]"));
    EXPECT_EQ(back["guides"][0]["points"], json::parse("[1e-05,3]"));
    EXPECT_EQ(back["note"], "@quorvane.floats: is how arrays are held");
    // Object keys are dumped in sorted order, so array 1 (guides) is placed before array 0
    // (scalp): splice() goes by index, not by order of adding. Comparing the text also shows that
    // -0.0 and 1e-05 keep their spelling, which a parsed comparison would not.
    EXPECT_EQ(text,
              "{\"format\":\"quorvane.groom\",\"guides\":[{\"name\":\"g\",\"points\":[1e-05,3]}],"
              "\"note\":\"@quorvane.floats: is how arrays are held\",\"scalp\":{\"points\":[0,1,2.5,-0.0]}}");
}

TEST(FloatArraySplice, NoArraysLeavesTheTextAlone) {
    const FloatArrayFragments fragments;
    EXPECT_EQ(fragments.splice(""), "");
    EXPECT_EQ(fragments.splice("{\"a\":\"@quorvane.floats:\"}"), "{\"a\":\"@quorvane.floats:\"}");
}

TEST(FloatArraySplice, TextsThatOnlyLookLikePlaceholdersAreKept) {
    FloatArrayFragments fragments;
    json tree;
    tree["points"] = fragments.add("[1]");
    // The texts without quotes break the shape by extra text, a missing "@" or no plain digits.
    // Those with a quote before the prefix dump it after an odd run of backslashes, which marks it
    // as escaped: the last one has two backslashes and a quote, dumped as five backslashes and a
    // quote.
    const char* kept[] = {
        "@quorvane.floats:0@x",  "x@quorvane.floats:0@",        "@quorvane.floats:0",        "@quorvane.floats:@",
        "@quorvane.floats:a@",   "say \"@quorvane.floats:0@\"", "@quorvane.floats:-1@",      "\"@quorvane.floats:0@",
        "@quorvane.floats:0@\\", "\\\"@quorvane.floats:0@",     "\\\\\"@quorvane.floats:0@",
    };
    for (const char* text : kept) tree["names"].push_back(text);
    const json back = json::parse(fragments.splice(tree.dump()));
    EXPECT_EQ(back["points"], json::array({1}));
    for (std::size_t i = 0; i < std::size(kept); ++i) EXPECT_EQ(back["names"][i], kept[i]);
}

TEST(FloatArraySplice, AGroomTextEqualToAPlaceholderIsRefused) {
    FloatArrayFragments fragments;
    json tree;
    tree["a"] = fragments.add("[1]");
    tree["b"] = fragments.add("[2]");
    struct Case {
        json value;
        const char* placeholder;
    };
    // Index 0 or 1 a second time meets a slot already filled, 2 equals the table size, 00 has a
    // leading zero, and the run of nines is over the 18-digit limit that keeps the index from
    // overflowing.
    const Case cases[] = {
        {"@quorvane.floats:0@", "@quorvane.floats:0@"},  // a copy of a real one
        {"@quorvane.floats:1@", "@quorvane.floats:1@"},
        {"@quorvane.floats:2@", "@quorvane.floats:2@"},    // past the table
        {"@quorvane.floats:00@", "@quorvane.floats:00@"},  // not written by the writer
        {"@quorvane.floats:99999999999999999999999@", "@quorvane.floats:99999999999999999999999@"},
        {json{{"@quorvane.floats:1@", 3}}, "@quorvane.floats:1@"},  // as an object key
    };
    for (const Case& c : cases) {
        // "user" sorts after "a" and "b", so both arrays are already placed when splice() reaches
        // the extra text.
        json withText = tree;
        withText["user"] = c.value;
        EXPECT_EQ(spliceError(fragments, withText.dump()),
                  std::string("text '") + c.placeholder + "' is reserved for the groom file's float arrays")
            << withText.dump();
    }
}

TEST(FloatArraySplice, AnArrayWithoutPlaceholderIsAWriterFault) {
    FloatArrayFragments fragments;
    json tree;
    tree["a"] = fragments.add("[1]");
    // The returned placeholder is dropped, so slot 1 is still unplaced when the scan ends.
    fragments.add("[2]");
    try {
        fragments.splice(tree.dump());
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "float array 1 has no placeholder in the text");
    }
}

TEST(FloatArraySplice, PlaceholderText) {
    EXPECT_EQ(floatArrayPlaceholder(0), "@quorvane.floats:0@");
    EXPECT_EQ(floatArrayPlaceholder(123), "@quorvane.floats:123@");
}

}  // namespace
}  // namespace quorvane
