/*
 * Pins the exact messages of the id checker and the words a suggestion is built from, then feeds
 * suggestions back to the checker to show that the two agree.
 */
#include <quorvane/nodes/node_id.h>

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

// These endings start with the quote that closes the id, so a case supplies only the text before
// it.
const std::string kEmptyPart = "' has an empty part between dots";
const std::string kBytes = "' may hold only a-z, 0-9, _ and - between dots";
const std::string kParts = "' needs two parts or more joined by dots (like \"yourname.soft_frizz\")";

// The scan runs left to right, so "A..b" is reported for its capital, while "..A" is reported for
// the dot at its start.
TEST(NodeIds, EachWayToFailHasItsMessageAndTheFirstOffenceWins) {
    struct Case {
        std::string id;
        std::string error;
    } cases[] = {
        {"", "a node needs an id (like \"yourname.soft_frizz\")"},
        {"softfrizz", "the id 'softfrizz" + kParts},
        {".a", "the id '.a" + kEmptyPart},
        {"a.", "the id 'a." + kEmptyPart},
        {"a..b", "the id 'a..b" + kEmptyPart},
        {".", "the id '." + kEmptyPart},
        {"a.B", "the id 'a.B" + kBytes},
        {"a.b c", "the id 'a.b c" + kBytes},
        {"caf\xc3\xa9.x", "the id 'caf\xc3\xa9.x" + kBytes},
        {"A..b", "the id 'A..b" + kBytes},
        {"..A", "the id '..A" + kEmptyPart},
        {"one ", "the id 'one " + kBytes},
        // Only "<folder>/<id>.qvnode" is ever made from an id: path texts never pass.
        {"../x", "the id '../x" + kEmptyPart},
        {"a/b", "the id 'a/b" + kBytes},
        {"a\\b", "the id 'a\\b" + kBytes},
        {"C:x", "the id 'C:x" + kBytes},
        {"me.soft-frizz_2", ""},
        {"9.9", ""},
        {"-._", ""},
        {"a.b.c.d", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(nodeIdError(c.id), c.error) << c.id;
}

TEST(NodeIds, SuggestionsAndTheirWords) {
    EXPECT_EQ(suggestNodeId("My Script", ""), "my.my_script");
    EXPECT_EQ(suggestNodeId("", ""), "my.node");
    EXPECT_EQ(suggestNodeId("Soft Frizz", "Hair Team"), "hair_team.soft_frizz");
    EXPECT_EQ(idWords("  --Wet & Wavy!! "), "wet_wavy");
    // A dot in the text becomes an underscore, so a label cannot add a part to the id.
    EXPECT_EQ(idWords("A.B"), "a_b");
    // The accented letter is two bytes outside ASCII; they make one underscore, which is then
    // trimmed from the end.
    EXPECT_EQ(idWords("Caf\xc3\xa9"), "caf");
    EXPECT_EQ(idWords("!!!"), "");
    // Awkward input must still give a valid id: "3D Curl" by "Me 2" becomes "me_2.3d_curl".
    for (const auto& [label, author] : {std::pair<std::string, std::string>{"!!", "??"},
                                        {"\xc3\xa9t\xc3\xa9", "_"},
                                        {"3D Curl", "Me 2"},
                                        {"a__b", "--x--"}})
        EXPECT_EQ(nodeIdError(suggestNodeId(label, author)), "") << label << " / " << author;
}

}  // namespace
}  // namespace quorvane
