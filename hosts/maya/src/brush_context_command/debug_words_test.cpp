// The debug flags' texts: pixels, stroke words and the pick's message.

#include "debug_words.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvane::maya {
namespace {

// Runs of spaces around and between the words do not count, as the second text shows.
TEST(DebugWords, APixelIsTwoFiniteNumbers) {
    EXPECT_EQ(parsePixel("5 7.5"), std::make_pair(5.0f, 7.5f));
    EXPECT_EQ(parsePixel("  -3   4 "), std::make_pair(-3.0f, 4.0f));
    // The texts fail for different reasons: a wrong word count, letters in or after a number, and
    // values that are not finite. "1e40 2" fails because 1e40 overflows a float.
    for (const char* text : {"5", "", "1 2 3", "x 2", "1 2px", "nan 1", "1 inf", "1e40 2"})
        EXPECT_FALSE(parsePixel(text)) << text;
}

TEST(DebugWords, StrokeForms) {
    struct Case {
        const char* text;
        bool shiftSelects;
        bool selection, draw, ctrl, shift;
        PixelPairs pairs;
    };
    // The columns are the text, shiftSelects, then the expected selection, draw, ctrl, shift and
    // pairs. The two "shift 1 2 3 4" rows differ only in shiftSelects, which turns the same words
    // from a selection into a modified stroke.
    const Case cases[] = {
        {"select 5 5 40 40", false, true, false, false, false, {{5, 5}, {40, 40}}},
        {"select 5", false, false, false, false, false, {}},  // two words: not the selection form
        {"shift 1 2 3 4", true, true, false, false, false, {{1, 2}, {3, 4}}},
        {"shift", true, true, false, false, false, {}},
        {"shift 1 2 3 4", false, false, false, false, true, {{1, 2}, {3, 4}}},
        {"draw ctrl 100 100 140 100", false, false, true, true, false, {{100, 100}, {140, 100}}},
        {"draw shift 1 2", false, false, true, false, true, {{1, 2}}},
        {"ctrl 1 2 3", false, false, false, true, false, {{1, 2}}},  // the odd word is left
        {"draw", false, false, true, false, false, {}},
        {"", false, false, false, false, false, {}},
        {"  10   20  ", false, false, false, false, false, {{10, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // This row throws instead of returning words, so its expected columns are not compared.
        // "select" and "5" are taken as one pair, and "select" is no number.
        if (std::string(c.text) == "select 5") {
            EXPECT_THROW(parseDebugStroke(c.text, c.shiftSelects), std::invalid_argument);
            continue;
        }
        const DebugStrokeWords words = parseDebugStroke(c.text, c.shiftSelects);
        EXPECT_EQ(words.selection, c.selection);
        EXPECT_EQ(words.draw, c.draw);
        EXPECT_EQ(words.ctrl, c.ctrl);
        EXPECT_EQ(words.shift, c.shift);
        EXPECT_EQ(words.pairs, c.pairs);
    }
}

TEST(DebugWords, AWordThatIsNoNumberIsNamed) {
    // The last text has its words in the wrong order: once "ctrl" is taken, "draw" stands where an
    // x is due, so it is the word named.
    for (const auto& [text, word] :
         {std::pair{"draw 1 x", "x"}, std::pair{"select 1 2 3 nan", "nan"}, std::pair{"ctrl draw 1 2", "draw"}}) {
        try {
            parseDebugStroke(text, false);
            // Reached only when the parse did not throw.
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("-debugStroke takes numbers, not '") + word + "'");
        }
    }
}

TEST(DebugWords, TheSoloMessageKeepsTheNameInsideItsString) {
    EXPECT_EQ(soloGroupMessageCommand("primary"),
              "inViewMessage -fade -pos topCenter -amg \"Quorvane: solo, group primary\"");
    // The name holds quotes and ends in a backslash. Each gains a backslash, so the last quote of
    // the command is still the one that closes the string.
    EXPECT_EQ(soloGroupMessageCommand("a\"; system(\"rm\") ;\\"),
              "inViewMessage -fade -pos topCenter -amg \"Quorvane: solo, group a\\\"; system(\\\"rm\\\") ;\\\\\"");
    // The real line break in the name comes out as the two characters backslash and n.
    EXPECT_EQ(soloGroupMessageCommand("two\nlines"),
              "inViewMessage -fade -pos topCenter -amg \"Quorvane: solo, group two\\nlines\"");
    EXPECT_EQ(soloGroupMessageCommand(""), "inViewMessage -fade -pos topCenter -amg \"Quorvane: solo, group \"");
}

}  // namespace
}  // namespace quorvane::maya
