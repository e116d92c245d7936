/*
 * Builds pairs of texts, diffs each pair, and checks that the patch rebuilds either text exactly
 * from the other. Further tests bound how much a patch may hold after small edits, and check that
 * applying a patch to a text it was not made from throws. The texts come from a seeded generator,
 * so a failing case can be run again.
 */
#include "text_patch.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// A text like the guide data: many records of numbers, each its own.
std::string records(int count, uint32_t seed) {
    std::mt19937 random(seed);
    std::string text = "{\"guides\":[";
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        text += "{\"id\":" + std::to_string(i + 1) + ",\"points\":[";
        for (int p = 0; p < 8; ++p)
            text += (p ? ",[" : "[") + std::to_string(random() % 100000) + ',' + std::to_string(random() % 100000) +
                    ",0.5]";
        text += "]}";
    }
    return text + "]}";
}

void expectRoundTrip(const std::string& before, const std::string& after, const char* what) {
    const TextPatch patch = diffTexts(before, after);
    EXPECT_EQ(patchForward(before, patch), after) << what;
    EXPECT_EQ(patchBackward(after, patch), before) << what;
}

TEST(TextPatch, EveryKindOfChangeRoundTrips) {
    const std::string text = records(400, 1);
    std::string scattered = text;
    // The flip picks 8 where a 7 already stands, so each chosen byte really changes. Offsets 9000
    // and 9001 are neighbours, which covers two edits falling together.
    for (std::size_t at : {100u, 9000u, 9001u, 20000u, 30000u}) scattered[at] = scattered[at] == '7' ? '8' : '7';
    std::string inserted = text;
    inserted.insert(15000, records(3, 2));
    std::string removed = text;
    removed.erase(4000, 2500);
    std::string grownEnd = text + records(2, 3);
    std::string cutFront = text.substr(700);
    std::string shifted = text;
    shifted.insert(5000, "x");
    shifted.erase(25000, 3);
    std::string repeated;
    for (int i = 0; i < 2000; ++i) repeated += "0.0,";
    std::string repeatedChanged = repeated;
    // The unit is four bytes long, so index 4001 is the point of one "0.0" among 2000 identical
    // units: the content around the edit gives no hint of its position.
    repeatedChanged[4001] = '1';

    struct Case {
        const char* what;
        std::string before, after;
    };
    const Case cases[] = {
        {"same", text, text},
        {"both empty", "", ""},
        {"from empty", "", text},
        {"to empty", text, ""},
        {"scattered bytes", text, scattered},
        {"inserted records", text, inserted},
        {"removed run", text, removed},
        {"grown end", text, grownEnd},
        {"cut front", text, cutFront},
        {"insert and erase", text, shifted},
        {"other text", text, records(380, 9)},
        {"repeated chunks", repeated, repeatedChanged},
        {"short", "abc", "abd"},
    };
    // Running each pair both ways makes every insertion a removal too, and the reverse.
    for (const Case& c : cases) {
        expectRoundTrip(c.before, c.after, c.what);
        expectRoundTrip(c.after, c.before, c.what);
    }
    EXPECT_TRUE(diffTexts(text, text).hunks.empty());
}

TEST(TextPatch, AChangeCostsAboutItsOwnSize) {
    const std::string text = records(4000, 4);  // about 300 kB
    std::string after = text;
    // The edits lie about 100 kB apart, so their runs cannot merge and three hunks are expected.
    for (std::size_t at : {1000u, 100000u, 200000u}) after[at] = after[at] == '7' ? '8' : '7';
    const TextPatch patch = diffTexts(text, after);
    EXPECT_EQ(patch.hunks.size(), 3u);
    uint64_t runs = 0;
    for (const TextPatch::Hunk& hunk : patch.hunks) runs += hunk.before.size() + hunk.after.size();
    // Each byte costs a chunk or two each side, never the text.
    EXPECT_LT(runs, 3u * 2u * 2u * 1024u);
    EXPECT_LT(patch.bytes(), text.size() / 20);
}

TEST(TextPatch, AnotherTextIsRefused) {
    const std::string before = records(50, 5), after = records(50, 6);
    const TextPatch patch = diffTexts(before, after);
    EXPECT_THROW(patchForward(after, patch), std::invalid_argument);
    EXPECT_THROW(patchBackward(before, patch), std::invalid_argument);
    // The extra byte sits past the old end, so all recorded runs still match at their offsets and
    // just the length gives the text away.
    EXPECT_THROW(patchForward(before + "x", patch), std::invalid_argument);
}

}  // namespace
}  // namespace quorvane
