/*
 * Checks that offsetGroupIds raises the numbered groups of an added strand set by whole blocks of
 * 4194304, past the block that holds the existing set's largest group. Each test builds small sets
 * with setWith, makes the call and reads the added set's channels, the side that the call changes.
 */
#include <quorvane/foundation/group_ids.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Strands go in before the channel is filled, one per value, so both have the same length. An
// empty list gives a set that has the channel but no strands.
StrandSet setWith(const std::string& channel, const std::vector<float>& values) {
    StrandSet set;
    for (std::size_t i = 0; i < values.size(); ++i) set.addStrand(i + 1, {{0, 0, 0}, {0, 1, 0}});
    set.addStrandChannel(channel, -1.0f) = values;
    return set;
}

TEST(GroupIds, AddedGroupsMovePastTheExistingBlock) {
    struct Case {
        std::vector<float> existing;
        std::vector<float> added;
        std::vector<float> expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The shift is (floor(largest / 4194304) + 1) * 4194304. Largest 57 gives 4194304, so 5
    // becomes 4194309; largest 4194304 gives 8388608, so 2 becomes 8388610. 4194303.5 is floored
    // and stays in block 0. Added values below 0 are not moved.
    const Case cases[] = {
        // Clumps reaching 57 push every numbered clump of the other side one block on.
        {{3, 57, -1}, {0, 5, -1, -0.5f}, {4194304, 4194309, -1, -0.5f}},
        // The block of the largest whole number counts: 4194304 is block 1.
        {{4194304}, {2}, {8388610}},
        {{4194303.5f}, {2}, {4194306}},
        // No numbered group on the existing side: nothing moves.
        {{-1, -3}, {1, 2}, {1, 2}},
        {{}, {1, 2}, {1, 2}},
        // Fractions are floored, non-finite numbers name no group.
        {{0.75f, nan, inf}, {1.5f}, {4194305.5f}},
    };
    for (const Case& c : cases) {
        const StrandSet existing = setWith("clumpId", c.existing);
        StrandSet added = setWith("clumpId", c.added);
        offsetGroupIds(existing, added);
        // Exact comparison works because floats from 4194304 to 8388608 step by 0.5, so 4194305.5
        // is held without rounding.
        EXPECT_EQ(*added.strandChannel("clumpId"), c.expected) << "existing max " << c.existing.size();
    }
}

TEST(GroupIds, EachChannelOnItsOwnAndOnlyWhenBothSidesHaveIt) {
    StrandSet existing = setWith("clumpId", {41});
    existing.addStrandChannel("braidId", -1.0f) = {9000000};
    StrandSet added = setWith("clumpId", {5});
    added.addStrandChannel("braidId", -1.0f) = {1};
    added.addStrandChannel("featherId", -1.0f) = {7};
    added.addStrandChannel("other", 0.0f) = {7};
    existing.addStrandChannel("other", 0.0f) = {100};
    // braidId 9000000 lies in block 2 (8388608 to 12582911), so its shift is three blocks, while
    // 41 in clumpId gives one. The existing side lacks featherId, and "other" is not a group
    // channel.
    offsetGroupIds(existing, added);
    EXPECT_EQ((*added.strandChannel("clumpId"))[0], 5.0f + 4194304.0f);
    EXPECT_EQ((*added.strandChannel("braidId"))[0], 1.0f + 3.0f * 4194304.0f);
    EXPECT_EQ((*added.strandChannel("featherId"))[0], 7.0f);
    EXPECT_EQ((*added.strandChannel("other"))[0], 7.0f);
}

TEST(GroupIds, OnlyPreviewStrandsOfTheExistingSideCount) {
    StrandSet existing = setWith("clumpId", {4194400, 12});
    // A strand counts from 0.5 up: 4194400 at 0.25 is passed over and 12 at 0.5 is kept, so the
    // shift is one block. Counting both would give two.
    existing.addStrandChannel("_preview", 1.0f) = {0.25f, 0.5f};
    StrandSet added = setWith("clumpId", {0});
    offsetGroupIds(existing, added);
    EXPECT_EQ((*added.strandChannel("clumpId"))[0], 4194304.0f);

    // A preview channel that keeps nothing leaves no group to clear.
    existing.addStrandChannel("_preview", 0.0f);
    StrandSet untouched = setWith("clumpId", {0});
    offsetGroupIds(existing, untouched);
    EXPECT_EQ((*untouched.strandChannel("clumpId"))[0], 0.0f);
}

// Asking for a mutable channel could detach the shared array, so offsetGroupIds first looks for a
// value of at least 0. With -1 and -2 there is none, and the data pointers stay equal.
TEST(GroupIds, NothingToRaiseKeepsTheArrayShared) {
    const StrandSet existing = setWith("clumpId", {10});
    const StrandSet source = setWith("clumpId", {-1, -2});
    StrandSet added = source;
    offsetGroupIds(existing, added);
    EXPECT_EQ(added.strandChannel("clumpId")->data(), source.strandChannel("clumpId")->data());
}

}  // namespace
}  // namespace quorvane
