/*
 * Checks the atlas in two stages: the JSON text on its own, then entries recorded from and applied
 * to small meshes of straight cards. The text tests pin exact output, defaults, error messages and
 * the edges of the float and id ranges. The mesh tests lay the cards out first, apply an atlas and
 * compare cells, since distinct cells show which entry a card was given.
 */
#include <quorvane/cards/card_atlas.h>

#include <quorvane/cards/card_layout.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_set.h>

#include "card_test_cards.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace quorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::straightCard;

// Returns "(read)" when nothing is thrown, so a text that is wrongly accepted fails the message
// comparison instead of passing unnoticed. It catches any standard exception, so the exception's
// type has to be checked separately.
std::string messageOf(const std::string& text) {
    try {
        readCardAtlasJson(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(read)";
}

// Fixes the exact text, including the sorted keys.
TEST(CardAtlasFile, EmptyAtlasAndKeyOrder) {
    EXPECT_EQ(writeCardAtlasJson({}), R"({"cards":[],"version":1})");
    CardAtlasEntry entry;
    entry.node = "cards1";
    // The second id is the largest 64-bit value. It would lose its last digits if ids were written
    // through a double.
    entry.strands = {3, 18446744073709551615ull};
    // Quarters are exact in binary, so their text stays short; 0.1f would be written with many
    // more digits.
    entry.cell = {0.25f, 0.5f, 0.75f, 1.0f};
    entry.textureWidth = 0.5f;
    entry.feather = true;
    EXPECT_EQ(writeCardAtlasJson({entry}),
              R"({"cards":[{"cell":[0.25,0.5,0.75,1.0],"feather":true,"flyaway":false,"mirrored":false,)"
              R"("node":"cards1","strands":[3,18446744073709551615],"textureWidth":0.5}],"version":1})");
    // Colours are left out while empty, as in the text above, and once present they sort between
    // cell and feather.
    entry.colors = {Vec3f(0.5f, 0.25f, 1.0f)};
    EXPECT_THAT(writeCardAtlasJson({entry}),
                HasSubstr(R"("cell":[0.25,0.5,0.75,1.0],"colors":[[0.5,0.25,1.0]],"feather")"));
}

// Compares floats for equality on purpose: 0.1f or 0.013f has no exact decimal of a few digits,
// but the writer's text for its double value must lead back to the same float.
TEST(CardAtlasFile, RoundTripKeepsEveryField) {
    CardAtlas atlas(2);
    atlas[0].node = "a";
    atlas[0].strands = {1, 2, 3};
    atlas[0].cell = {0.1f, 0.2f, 0.3f, 0.4f};
    atlas[0].mirrored = true;
    atlas[0].textureWidth = 0.013f;
    atlas[0].colors = {Vec3f(0.1f, 0.2f, 0.3f), Vec3f(1e-7f, 3.5f, 0.0f)};
    // The second entry stays at its defaults otherwise, so empty lists and an empty node name make
    // the trip too.
    atlas[1].flyaway = true;
    const std::string text = writeCardAtlasJson(atlas);
    const CardAtlas back = readCardAtlasJson(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].node, "a");
    EXPECT_EQ(back[0].strands, atlas[0].strands);
    EXPECT_EQ(back[0].cell, atlas[0].cell);
    EXPECT_TRUE(back[0].mirrored);
    EXPECT_EQ(back[0].textureWidth, 0.013f);
    EXPECT_EQ(back[0].colors, atlas[0].colors);
    EXPECT_TRUE(back[1].flyaway);
    // Writing what was read must give the same text, which also covers the members not compared
    // one by one.
    EXPECT_EQ(writeCardAtlasJson(back), text);
}

// Separates what the reader forgives from what it refuses: missing members, an unknown version and
// a cell of the wrong length all read.
TEST(CardAtlasFile, ReadingDefaultsAndLenientMembers) {
    EXPECT_TRUE(readCardAtlasJson(R"({"cards":[]})").empty());
    const CardAtlas a = readCardAtlasJson(R"({"version":7,"cards":[{},{"cell":[0.1,0.2,0.3],"strands":[12.7, 4]}]})");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].node, "");
    EXPECT_TRUE(a[0].strands.empty());
    EXPECT_EQ(a[0].cell, (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_FALSE(a[0].mirrored || a[0].flyaway || a[0].feather);
    EXPECT_EQ(a[0].textureWidth, 0.0f);
    EXPECT_TRUE(a[0].colors.empty());
    // Three numbers do not make a cell, so the default stays whole rather than being partly
    // overwritten.
    EXPECT_EQ(a[1].cell, (std::array<float, 4>{0, 0, 1, 1}));
    // 12.7 is truncated, not rounded to 13.
    EXPECT_EQ(a[1].strands, (std::vector<uint64_t>{12, 4}));
    // A "colors" that is not an array is ignored; extra colour components too.
    const CardAtlas c = readCardAtlasJson(R"({"cards":[{"colors":5},{"colors":[[1,2,3,4]]}]})");
    EXPECT_TRUE(c[0].colors.empty());
    EXPECT_EQ(c[1].colors, (std::vector<Vec3f>{Vec3f(1, 2, 3)}));
}

// Each text breaks one rule, and part of the message shows which check refused it.
TEST(CardAtlasFile, RefusedTexts) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The cases run from a missing card list, through ids outside the 64-bit range, to members of
    // the wrong type. The id -1.5 sits in the second card, so its message must name card 1,
    // counted from zero. 1e30 and 2^64 are both too large, the latter being the first value past
    // the range. Messages without the "card atlas: " prefix are the library's own text, passed on
    // unchanged.
    const std::vector<Case> cases = {
        {R"({"version":1})", "card atlas: no cards"},
        {"[]", "card atlas: no cards"},
        {R"({"cards":{}})", "card atlas: no cards"},
        {"not json", "card atlas: "},
        {R"({"cards":[{},{"strands":[-1.5]}]})", "card atlas: card 1 has strand id -1.5, which is not a strand id"},
        {R"({"cards":[{"strands":[1e30]}]})", "card atlas: card 0 has strand id 1e+30"},
        {R"({"cards":[{"strands":[18446744073709551616.0]}]})", "card atlas: card 0 has strand id"},
        {R"({"cards":[3]})", "cannot use value() with number"},
        {R"({"cards":[{"node":4}]})", "type must be string, but is number"},
        {R"({"cards":[{"strands":"1"}]})", "type must be array, but is string"},
        {R"({"cards":[{"strands":["1"]}]})", "type must be number, but is string"},
        {R"({"cards":[{"mirrored":1}]})", "type must be boolean, but is number"},
        {R"({"cards":[{"textureWidth":"wide"}]})", "type must be number, but is string"},
        {R"({"cards":[{"cell":[0,0,1,"x"]}]})", "type must be number, but is string"},
        {R"({"cards":[{"colors":[3]}]})", "type must be array, but is number"},
        {R"({"cards":[{"colors":[[1,2]]}]})", "array index 2 is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT(messageOf(c.text), HasSubstr(c.message));
        // messageOf would also accept the library's exception, so the type is checked here:
        // callers are promised std::runtime_error.
        EXPECT_THROW(readCardAtlasJson(c.text), std::runtime_error);
    }
    EXPECT_THAT(messageOf("not json"), StartsWith("card atlas: "));
    // Nesting past the limit is refused before the parser walks it.
    const std::string deep = R"({"cards":[)" + std::string(100000, '[') + std::string(100000, ']') + "]}";
    EXPECT_THAT(messageOf(deep), StartsWith("card atlas: "));
}

// A file that cannot be opened gives an empty string rather than an error, so callers have to tell
// that case apart.
std::string fileText(const std::string& name) {
    std::ifstream in(std::string(QUORVANE_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Hand-edited files: a cell past float range would give every vertex of the
// card a non-finite u, a number past double range escaped as the parser's
// own exception type.
TEST(CardAtlasFile, NumbersNoFloatHoldsAreRefused) {
    EXPECT_EQ(messageOf(fileText("atlas_cell_past_float.json")),
              "card atlas: card 0 has 1e+39 in 'cell', which is not a finite 32-bit float");
    const std::string text = fileText("atlas_number_past_double.json");
    // An empty text would be refused as well, and the prefix check below could then pass without
    // the file having been read.
    ASSERT_FALSE(text.empty());
    // 1e999 is past the range of a double, so it fails in the parser rather than in floatFrom and
    // has no card number in its message.
    EXPECT_THAT(messageOf(text), StartsWith("card atlas: "));
    EXPECT_THAT(messageOf(text), HasSubstr("1e999"));
    EXPECT_THROW(readCardAtlasJson(text), std::runtime_error);

    struct Case {
        const char* text;
        const char* message;
    };
    // One case for each member that holds floats, with both signs. These numbers fit a double, so
    // the parser takes them and floatFrom has to refuse them.
    const std::vector<Case> cases = {
        {R"({"cards":[{},{"cell":[0,-1e39,1,1]}]})",
         "card atlas: card 1 has -1e+39 in 'cell', which is not a finite 32-bit float"},
        {R"({"cards":[{"textureWidth":1e39}]})",
         "card atlas: card 0 has 1e+39 in 'textureWidth', which is not a finite 32-bit float"},
        {R"({"cards":[{"colors":[[0,-1e300,0]]}]})",
         "card atlas: card 0 has -1e+300 in 'colors', which is not a finite 32-bit float"},
        // Halfway to the next power of two and past, a float rounds to an infinity.
        {R"({"cards":[{"textureWidth":3.402823669209385e38}]})",
         "card atlas: card 0 has 3.402823669209385e+38 in 'textureWidth', which is not a finite 32-bit float"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.text), c.message) << c.text;
    // Ordinary widths and colours still read.
    const CardAtlas atlas = readCardAtlasJson(R"({"cards":[{"cell":[0,0,1,1],"textureWidth":-2,"colors":[[2,0,0]]}]})");
    ASSERT_EQ(atlas.size(), 1u);
    EXPECT_EQ(atlas[0].cell[2], 1.0f);
    // The reader checks only that a width is finite. A negative one is kept as it is, and
    // applyCardAtlas then ignores it because it is not above zero.
    EXPECT_EQ(atlas[0].textureWidth, -2.0f);
    EXPECT_EQ(atlas[0].colors[0].x, 2.0f);
}

// Every finite cell a float holds reads as it is, wherever it lies, and an
// integer id converts as the library converts it to an unsigned one.
TEST(CardAtlasFile, EveryFiniteCellAndEveryIntegerIdReads) {
    // The cell is the JSON text of the array, and the expected floats are compared exactly.
    struct Case {
        const char* cell;
        std::array<float, 4> expected;
    };
    const float largest = std::numeric_limits<float>::max();
    // Covers cells below 0, past 1 and with their corners swapped, none of which is refused. At
    // the top end, the midpoint between the largest float and 2^128 is about 3.40282357e38;
    // 3.40282356e38 lies just below it and so rounds down to the largest float.
    const std::vector<Case> cells = {
        {"[0,-0.25,1,1]", {0.0f, -0.25f, 1.0f, 1.0f}},
        {"[0,0,1.2,1]", {0.0f, 0.0f, 1.2f, 1.0f}},
        {"[2,3,4,5]", {2.0f, 3.0f, 4.0f, 5.0f}},
        {"[1,1,0,0]", {1.0f, 1.0f, 0.0f, 0.0f}},
        {"[-3.4028234663852886e38,0,3.4028234663852886e38,1]", {-largest, 0.0f, largest, 1.0f}},
        // The largest float's shortest text lies just past it and rounds to it.
        {"[-3.4028235e38,0,3.4028235e38,1]", {-largest, 0.0f, largest, 1.0f}},
        {"[0,0,1,3.40282356e38]", {0.0f, 0.0f, 1.0f, largest}},
    };
    for (const Case& c : cells) {
        const CardAtlas atlas = readCardAtlasJson(std::string(R"({"cards":[{"cell":)") + c.cell + "}]}");
        ASSERT_EQ(atlas.size(), 1u) << c.cell;
        EXPECT_EQ(atlas[0].cell, c.expected) << c.cell;
    }
    const CardAtlas ids =
        readCardAtlasJson(R"({"cards":[{"strands":[-1,-9223372036854775808,18446744073709551615,-0.5,12.7,0]}]})");
    ASSERT_EQ(ids.size(), 1u);
    // Negative integers wrap: -1 becomes 2^64 - 1 and -2^63 becomes 2^63. The floating ids are
    // truncated toward zero instead, so -0.5 gives 0 and 12.7 gives 12.
    EXPECT_EQ(ids[0].strands, (std::vector<uint64_t>{UINT64_MAX, 9223372036854775808ull, UINT64_MAX, 0, 12, 0}));
}

// Plants one bad value at a time, in the width, a colour and a cell.
TEST(CardAtlasFile, TheWriterRefusesNonFiniteValues) {
    CardAtlas atlas(3);
    atlas[1].textureWidth = std::numeric_limits<float>::infinity();
    try {
        writeCardAtlasJson(atlas);
        // Reached only if the writer accepts the infinity.
        FAIL() << "written";
    } catch (const std::invalid_argument& e) {
        EXPECT_THAT(e.what(), HasSubstr("card 1"));
        EXPECT_THAT(e.what(), HasSubstr("'textureWidth'"));
    }
    // The previous bad value is taken out before the next goes in, so each exception can come only
    // from the new one.
    atlas[1].textureWidth = 0.0f;
    atlas[2].colors = {Vec3f(0, std::nanf(""), 0)};
    EXPECT_THROW(writeCardAtlasJson(atlas), std::invalid_argument);
    atlas[2].colors.clear();
    atlas[0].cell[3] = std::nanf("");
    EXPECT_THROW(writeCardAtlasJson(atlas), std::invalid_argument);
}

// The strand at position i gets the id first + i. Cards name strands by position while atlases
// store ids, so a nonzero first keeps the two apart in the tests.
std::shared_ptr<StrandSet> strandsWithIds(uint64_t first, std::size_t count) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < count; ++i) set->addStrand(first + i, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    return set;
}

// Positions 0 and 2 of the first card become the ids 100 and 102, and position 9 vanishes because
// the set holds three strands.
TEST(CardAtlasFromMesh, RecordsOfALaidOutMesh) {
    CardMesh mesh;
    mesh.nodes = {"cards1"};
    mesh.cards.push_back(straightCard(Vec3f(0, 0, 0), 1.0f, 0.5f, 3));
    mesh.cards.push_back(straightCard(Vec3f(1, 0, 0), 1.0f, 0.5f, 3));
    mesh.cards[0].strands = {0, 2, 9};  // 9 is past the set
    // Zero is a valid feather index; only a negative value means the card is not a feather.
    mesh.cards[0].feather = 0;
    // Past the single node name, so the entry's name must come out empty rather than fail.
    mesh.cards[1].node = 4;
    mesh.cards[1].colors.assign(8, Vec3f(0.2f, 0.2f, 0.2f));
    mesh.cards[1].flyaway = true;
    layoutCards(mesh, 0.004f);
    const std::shared_ptr<const StrandSet> strands = strandsWithIds(100, 3);
    const CardAtlas atlas = cardAtlasFromMesh(mesh, strands);
    ASSERT_EQ(atlas.size(), 2u);
    EXPECT_EQ(atlas[0].node, "cards1");
    EXPECT_EQ(atlas[0].strands, (std::vector<uint64_t>{100, 102}));
    EXPECT_TRUE(atlas[0].feather);
    EXPECT_EQ(atlas[1].node, "");
    EXPECT_FALSE(atlas[1].feather);
    EXPECT_TRUE(atlas[1].flyaway);
    // Holds only if the layout filled textureColors; had it left them empty, the entry would carry
    // the card's eight own colours instead.
    EXPECT_EQ(atlas[1].colors, mesh.cards[1].textureColors);
    EXPECT_EQ(atlas[1].cell, mesh.cards[1].cell);
    EXPECT_EQ(atlas[0].textureWidth, 0.5f);
    // With neither a source nor a set there is nothing to turn positions into ids.
    EXPECT_TRUE(cardStrandIds(mesh.cards[0], nullptr).empty());
    // A card's own source wins over the given set.
    mesh.cards[0].source = strandsWithIds(500, 1);
    // The source has a single strand, so of positions 0, 2 and 9 only the first resolves.
    EXPECT_EQ(cardStrandIds(mesh.cards[0], strands), (std::vector<uint64_t>{500}));
}

// Cells start at different u0 values, so comparing cells tells which entry a card received. The
// node name stays empty, which matches cards of a mesh without node names.
CardAtlasEntry storedEntry(std::vector<uint64_t> ids, float u0) {
    CardAtlasEntry e;
    e.strands = std::move(ids);
    e.cell = {u0, 0.0f, u0 + 0.1f, 0.5f};
    return e;
}

// Three identical cards meet two entries that list the same three ids in different orders, so each
// card sees a tie of three votes to three.
TEST(ApplyCardAtlas, VotesUsedEntriesAndTies) {
    CardAtlas atlas;
    for (int i = 0; i < 5; ++i) atlas.push_back(storedEntry({}, 0.1f * i));
    atlas[4].strands = {1, 2, 3};
    atlas[2].strands = {3, 2, 1};
    const std::shared_ptr<const StrandSet> strands = strandsWithIds(1, 3);
    CardMesh mesh;
    mesh.cards.push_back(straightCard(Vec3f(0, 0, 0), 1.0f, 0.5f, 3));
    mesh.cards.push_back(straightCard(Vec3f(1, 0, 0), 1.0f, 0.5f, 3));
    mesh.cards.push_back(straightCard(Vec3f(2, 0, 0), 1.0f, 0.5f, 3));
    // Positions 0 to 2 stand for the ids 1 to 3 of the set above.
    for (CardMesh::Card& c : mesh.cards) c.strands = {0, 1, 2};
    layoutCards(mesh, 0.004f);
    applyCardAtlas(mesh, atlas, strands);
    EXPECT_EQ(mesh.cards[0].cell, atlas[2].cell);  // equal votes, neither used: the smaller index
    EXPECT_EQ(mesh.cards[1].cell, atlas[4].cell);  // 2 is used now
    EXPECT_EQ(mesh.cards[2].cell, atlas[2].cell);  // both used: the smaller index again
}

// The entries' ids start at 1000 and the only strand has id 1, so nothing gets a vote and every
// card takes the fallback path.
TEST(ApplyCardAtlas, FallbacksByKindAndTheStrandIdHash) {
    CardAtlas atlas;
    for (int i = 0; i < 7; ++i) atlas.push_back(storedEntry({1000u + i}, 0.1f * i));
    // Entries 0 to 4 remain hair. The feather and flyaway lists have one entry each, so the hash,
    // taken modulo 1, must pick it.
    atlas[5].feather = true;
    atlas[6].flyaway = true;
    CardMesh mesh;
    mesh.cards.push_back(straightCard(Vec3f(0, 0, 0), 1.0f, 0.5f, 3));  // no strands: a hair entry
    mesh.cards.push_back(straightCard(Vec3f(1, 0, 0), 1.0f, 0.5f, 3));
    mesh.cards[1].feather = 3;
    mesh.cards.push_back(straightCard(Vec3f(2, 0, 0), 1.0f, 0.5f, 3));
    mesh.cards[2].flyaway = true;
    mesh.cards[2].strands = {0};
    const std::shared_ptr<const StrandSet> strands = strandsWithIds(1, 1);
    layoutCards(mesh, 0.004f);
    applyCardAtlas(mesh, atlas, strands);
    // Ties the literal used as the starting hash to the hash function it can be computed with.
    EXPECT_EQ(hash64(18341), 0x97de05d1c055ca25ull);
    // A card without strands leaves the starting hash unchanged. Modulo 5 it gives 3, so the card
    // takes entry 3.
    const std::size_t hairPick = 0x97de05d1c055ca25ull % 5;
    EXPECT_EQ(mesh.cards[0].cell, atlas[hairPick].cell);
    EXPECT_EQ(mesh.cards[1].cell, atlas[5].cell);
    EXPECT_EQ(mesh.cards[2].cell, atlas[6].cell);

    // A flyaway among hair entries only takes a hair entry by its id hash.
    CardAtlas hair(atlas.begin(), atlas.begin() + 5);
    CardMesh one;
    one.cards.push_back(mesh.cards[2]);
    applyCardAtlas(one, hair, strands);
    // The card's one id, 1, is folded into the starting hash once, and the remainder by the five
    // hair entries is its pick.
    EXPECT_EQ(one.cards[0].cell, hair[hashCombine(0x97de05d1c055ca25ull, 1) % 5].cell);
}

// Both entries list the same id, so the node name alone decides which of them the second card may
// take.
TEST(ApplyCardAtlas, NodesWidthsColoursAndClampedU) {
    CardAtlas atlas = {storedEntry({1}, 0.0f), storedEntry({1}, 0.5f)};
    atlas[1].node = "B";
    atlas[1].textureWidth = 0.25f;
    atlas[1].colors.assign(8, Vec3f(0.1f, 0.1f, 0.1f));
    // Three colours against the cards' eight, to force the mismatch.
    atlas[0].colors.assign(3, Vec3f(0.9f, 0.9f, 0.9f));
    CardMesh mesh;
    mesh.nodes = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
        mesh.cards.push_back(straightCard(Vec3f(2.0f * i, 0, 0), 1.0f, 1.0f, 3, 2));
        mesh.cards.back().node = i;
        mesh.cards.back().strands = {0};
        mesh.cards.back().colors.assign(8, Vec3f(0.2f, 0.2f, 0.2f));
        // The second card starts as a variation of the first, so the check for -1 below shows that
        // applying the atlas clears it.
        mesh.cards.back().variationOf = i == 1 ? 0 : -1;
    }
    const std::shared_ptr<const StrandSet> strands = strandsWithIds(1, 1);
    layoutCards(mesh, 0.004f);
    // Kept to compare the texture coordinates after the call with an empty atlas.
    const CardMesh before = mesh;
    applyCardAtlas(mesh, {}, strands);
    EXPECT_EQ(mesh.u, before.u);  // an empty atlas changes nothing

    applyCardAtlas(mesh, atlas, strands);
    // "A" has no entries of its own: the global index, whose best is entry 0.
    EXPECT_EQ(mesh.cards[0].cell, atlas[0].cell);
    EXPECT_EQ(mesh.cards[0].textureColors, mesh.cards[0].colors);  // 3 stored colours, 8 own
    EXPECT_EQ(mesh.cards[0].maxWidth, 1.0f);                       // a stored width of 0 keeps it
    // Node "B" has an index of its own holding only entry 1, so entry 0 is not considered although
    // it has the smaller position.
    EXPECT_EQ(mesh.cards[1].cell, atlas[1].cell);
    EXPECT_EQ(mesh.cards[1].maxWidth, 0.25f);
    EXPECT_EQ(mesh.cards[1].textureColors, atlas[1].colors);
    EXPECT_EQ(mesh.cards[1].variationOf, -1);
    // Rows four times wider than the stored width still keep u in the cell.
    for (const CardMesh::Card& card : mesh.cards) {
        for (std::size_t k = card.firstVertex; k < card.firstVertex + 9; ++k) {
            EXPECT_GE(mesh.u[k], card.cell[0]);
            EXPECT_LE(mesh.u[k], card.cell[2]);
        }
    }
}

// Runs the whole path: record, write, read and apply to a changed mesh.
TEST(ApplyCardAtlas, WriteReadApplyKeepsEveryUInItsCell) {
    CardMesh mesh;
    auto strands = std::make_shared<StrandSet>();
    for (int i = 0; i < 12; ++i) {
        mesh.cards.push_back(straightCard(Vec3f(1.0f * i, 0, 0), 1.0f + 0.1f * i, 0.3f + 0.05f * i, 5, 2));
        strands->addStrand(static_cast<uint64_t>(40 + i), {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
        // Each card has one strand of its own, with ids 40 to 51, so entry i gets the only vote of
        // card i and no tie or fallback comes into play.
        mesh.cards.back().strands = {static_cast<uint64_t>(i)};
    }
    layoutCards(mesh, 0.004f);
    const CardAtlas stored = readCardAtlasJson(writeCardAtlasJson(cardAtlasFromMesh(mesh, strands)));
    // Later cards are wider than when baked.
    CardMesh later = mesh;
    for (CardMesh::Card& card : later.cards) {
        // Tripled path widths make the rows wider than the width stored in the atlas, which is
        // where u could leave the cell.
        for (float& w : card.pathWidth) w *= 3.0f;
        card.maxWidth = 0.0f;
        card.resample();
    }
    // The wider cards get a layout of their own first, which applyCardAtlas must then replace with
    // the stored cells.
    layoutCards(later, 0.004f);
    applyCardAtlas(later, stored, strands);
    for (std::size_t i = 0; i < later.cards.size(); ++i) {
        const CardMesh::Card& card = later.cards[i];
        // Exact equality again, as the cells went through JSON and back.
        EXPECT_EQ(card.cell, mesh.cards[i].cell);
        for (std::size_t k = card.firstVertex; k < card.firstVertex + 15; ++k) {
            EXPECT_GE(later.u[k], card.cell[0]);
            EXPECT_LE(later.u[k], card.cell[2]);
        }
    }
}

}  // namespace
}  // namespace quorvane
