/*
 * Checks the named channels of a strand set through its public interface: adding, looking up,
 * removing, copying between sets, and what append, resize and clear do to them. Most cases build
 * small sets with makeSet, whose list of point counts fixes both the strand and the point total,
 * and then compare whole arrays. The append cases matter most for a maintainer, as they pin where
 * the values come from when just one of the two sets has a channel.
 */
#include <quorvane/foundation/strand_set.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace quorvane {
namespace {

using ::testing::ElementsAre;

// Strands of the given point counts.
StrandSet makeSet(const std::vector<std::size_t>& counts) {
    StrandSet set;
    uint64_t id = 1;
    // Ids run from 1, and a count of 0 gives a strand without points.
    for (std::size_t n : counts) set.addStrand(id++, std::vector<Vec3f>(n));
    return set;
}

TEST(StrandChannels, AddResetsValuesAndDefault) {
    StrandSet set = makeSet({1, 2, 3});
    EXPECT_THAT(set.addStrandChannel("a", 0.5f), ElementsAre(0.5f, 0.5f, 0.5f));
    (*set.mutableStrandChannel("a"))[1] = 9.0f;
    // The 9 written above must not survive, and the default moves from 0.5 to 1 along with the
    // values.
    EXPECT_THAT(set.addStrandChannel("a", 1.0f), ElementsAre(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(set.strandChannelDefault("a"), 1.0f);
    EXPECT_EQ(set.addPointChannel("a", 2.0f).size(), 6u);  // the same name as a point channel is separate
    EXPECT_EQ(set.strandChannel("a")->size(), 3u);
    EXPECT_TRUE(set.validate());
}

TEST(StrandChannels, MissingNames) {
    StrandSet set = makeSet({2});
    EXPECT_EQ(set.strandChannel("none"), nullptr);
    EXPECT_EQ(set.pointChannel("none"), nullptr);
    EXPECT_EQ(set.mutableStrandChannel("none"), nullptr);
    EXPECT_EQ(set.mutablePointChannel("none"), nullptr);
    EXPECT_FALSE(set.strandChannelDefault("none").has_value());
    EXPECT_FALSE(set.pointChannelDefault("none").has_value());
    // Removal reports how many entries it erased, so a missing name is 0 and no error.
    EXPECT_EQ(set.removeStrandChannel("none"), 0u);
    EXPECT_EQ(set.removePointChannel("none"), 0u);
    set.addPointChannel("p", 0.0f);
    EXPECT_EQ(set.removePointChannel("p"), 1u);
    EXPECT_EQ(set.pointChannel("p"), nullptr);
}

TEST(StrandChannels, NamesInByteOrder) {
    StrandSet set = makeSet({1});
    for (const char* name : {"b", "a", "B", "", "\xC3\xA9", "ab"}) set.addStrandChannel(name, 0.0f);
    // Upper case sorts before lower case and a prefix before the longer name. Bytes above 0x7F
    // come last, which holds because std::string compares characters as unsigned.
    EXPECT_THAT(set.strandChannelNames(), ElementsAre("", "B", "a", "ab", "b", "\xC3\xA9"));
}

TEST(StrandChannels, WritingAChannelKeepsTheExtentAndDetachesOnlyIt) {
    StrandSet set = makeSet({2, 2});
    set.addStrandChannel("s", 1.0f);
    set.addPointChannel("p", 1.0f);
    // Fills the cache before the copy is made, so that the copy takes it over.
    set.extent();
    StrandSet copy = set;
    (*copy.mutableStrandChannel("s"))[0] = 2.0f;
    (*copy.mutablePointChannel("p"))[0] = 2.0f;
    EXPECT_EQ((*set.strandChannel("s"))[0], 1.0f);
    EXPECT_EQ((*set.pointChannel("p"))[0], 1.0f);
    // The same address shows that writing channels left the positions shared between the two sets.
    EXPECT_EQ(&copy.positions(), &set.positions());

    // The copy still holds the cached blocks: an edited set that lists no
    // changed strands takes them as they were, without its moved point.
    StrandSet edited = copy;
    // Point 3 is the second point of strand 1, since both strands have two points. Asking for
    // mutable positions also drops the cache that edited took from copy.
    edited.mutablePositions()[3] = Vec3f(0, 5, 0);
    EXPECT_EQ(edited.extentReusing(copy, {}).max.y, 0.0f);
    EXPECT_EQ(edited.extentReusing(copy, {1}).max.y, 0.0f);  // now cached on edited
    StrandSet fresh = copy;
    fresh.mutablePositions()[3] = Vec3f(0, 5, 0);
    // Strand 1 lies in block 0, which is now recomputed and so sees the moved point.
    EXPECT_EQ(fresh.extentReusing(copy, {1}).max.y, 5.0f);
}

TEST(StrandChannels, CopyFromAnotherSet) {
    StrandSet source = makeSet({1, 2});
    std::vector<float>& values = source.addStrandChannel("s", 3.0f);
    values[1] = 4.0f;
    source.addPointChannel("p", 5.0f);

    // Strands of 3 and 0 points match the source's 1 and 2 in both totals, 2 strands and 3 points,
    // and that is all a copy compares.
    StrandSet target = makeSet({3, 0});
    std::vector<float>* copied = target.copyStrandChannelFrom("s", source);
    ASSERT_NE(copied, nullptr);
    EXPECT_THAT(*copied, ElementsAre(3.0f, 4.0f));
    EXPECT_EQ(target.strandChannelDefault("s"), 3.0f);
    EXPECT_NE(target.strandChannel("s"), source.strandChannel("s"));
    EXPECT_NE(target.copyPointChannelFrom("p", source), nullptr);  // both have 3 points

    EXPECT_EQ(target.copyStrandChannelFrom("missing", source), nullptr);
    StrandSet otherSize = makeSet({1, 1, 1});
    // The source has 2 strands and this set has 3, so the strand channel is refused.
    EXPECT_EQ(otherSize.copyStrandChannelFrom("s", source), nullptr);
    // Here the cause is the missing name, as the other set has no channels at all.
    EXPECT_EQ(otherSize.copyPointChannelFrom("p", makeSet({1})), nullptr);
    // A refused copy must not leave an entry in the map.
    EXPECT_TRUE(otherSize.strandChannelNames().empty());
    EXPECT_TRUE(otherSize.pointChannelNames().empty());
}

TEST(StrandChannels, AppendFillsPointChannelMissingOnTheOtherSide) {
    // This set has point channel c (default 7); the appended set has none.
    StrandSet set = makeSet({1});
    set.addPointChannel("c", 7.0f);
    (*set.mutablePointChannel("c"))[0] = 1.0f;
    set.append(makeSet({2, 1}));
    // The old point keeps its edited 1, and the three appended points take this channel's default.
    EXPECT_THAT(*set.pointChannel("c"), ElementsAre(1.0f, 7.0f, 7.0f, 7.0f));

    // The appended set has a strand channel c instead: its strands' values spread over their points.
    StrandSet withStrandValue = makeSet({2, 1});
    std::vector<float>& perStrand = withStrandValue.addStrandChannel("c", 0.0f);
    perStrand = {20.0f, 30.0f};
    StrandSet target = makeSet({1});
    target.addPointChannel("c", 7.0f);
    target.append(withStrandValue);
    // The first appended strand has two points and so gives 20 twice, the second gives 30 once.
    // The strand value goes before the point default of 7, which is here the old point's own
    // value.
    EXPECT_THAT(*target.pointChannel("c"), ElementsAre(7.0f, 20.0f, 20.0f, 30.0f));
    // The strand channel c came over too, with this set's strand filled by its default.
    EXPECT_THAT(*target.strandChannel("c"), ElementsAre(0.0f, 20.0f, 30.0f));
    EXPECT_TRUE(target.validate());
}

TEST(StrandChannels, AppendFillsOldPointsOfAForeignPointChannel) {
    StrandSet other = makeSet({1, 1});
    other.addPointChannel("c", 7.0f);
    (*other.mutablePointChannel("c")) = {1.0f, 2.0f};

    StrandSet plain = makeSet({2, 1});
    plain.append(other);
    // The three old points had no value for c, so they take the default that the channel brings
    // from the other set.
    EXPECT_THAT(*plain.pointChannel("c"), ElementsAre(7.0f, 7.0f, 7.0f, 1.0f, 2.0f));
    EXPECT_EQ(plain.pointChannelDefault("c"), 7.0f);

    // With a strand channel c of one value per strand, old strands' points take that value.
    StrandSet withStrandValue = makeSet({2, 1});
    withStrandValue.addStrandChannel("c", 0.0f) = {5.0f, 6.0f};
    withStrandValue.append(other);
    EXPECT_THAT(*withStrandValue.pointChannel("c"), ElementsAre(5.0f, 5.0f, 6.0f, 1.0f, 2.0f));
    // The appended strands have no strand value of their own. They get the strand channel's
    // default 0, and nothing is derived back from their point values.
    EXPECT_THAT(*withStrandValue.strandChannel("c"), ElementsAre(5.0f, 6.0f, 0.0f, 0.0f));
    EXPECT_TRUE(withStrandValue.validate());
}

TEST(StrandChannels, AppendStrandChannelsOnEitherSide) {
    StrandSet set = makeSet({1, 1});
    set.addStrandChannel("own", 1.0f);
    set.addStrandChannel("both", 2.0f) = {10.0f, 11.0f};
    StrandSet other = makeSet({1});
    other.addStrandChannel("foreign", 3.0f) = {30.0f};
    other.addStrandChannel("both", 99.0f) = {12.0f};
    set.append(other);
    EXPECT_THAT(*set.strandChannel("own"), ElementsAre(1.0f, 1.0f, 1.0f));
    // The two old strands get the foreign channel's default 3, and the appended one keeps its 30.
    EXPECT_THAT(*set.strandChannel("foreign"), ElementsAre(3.0f, 3.0f, 30.0f));
    EXPECT_THAT(*set.strandChannel("both"), ElementsAre(10.0f, 11.0f, 12.0f));
    EXPECT_EQ(set.strandChannelDefault("both"), 2.0f);  // the own default wins
    EXPECT_TRUE(set.validate());
}

TEST(StrandChannels, AppendLargeSharedChannelBuildsCombinedArray) {
    StrandSet set;
    set.resizeUniform(300000, 1, 0);
    set.addPointChannel("p", 1.0f);
    // Holding a second set forces the append to leave the shared array at its old length, which
    // the size check on keep confirms below.
    const StrandSet keep = set;  // shares the channel, so the append must not touch it
    StrandSet other = makeSet({2});
    other.addPointChannel("p", 0.0f) = {4.0f, 5.0f};
    set.append(other);
    ASSERT_EQ(set.pointChannel("p")->size(), 300002u);
    EXPECT_EQ(set.pointChannel("p")->back(), 5.0f);
    // The last old value sits at 299999, and the two appended ones follow at 300000 and 300001.
    EXPECT_EQ((*set.pointChannel("p"))[299999], 1.0f);
    EXPECT_EQ(keep.pointChannel("p")->size(), 300000u);
    EXPECT_TRUE(set.validate());
}

TEST(StrandChannels, ResizeAndClearKeepNamesAndDefaults) {
    StrandSet set = makeSet({1, 2});
    set.addStrandChannel("s", 4.0f);
    set.addPointChannel("p", 5.0f);
    (*set.mutablePointChannel("p"))[0] = 0.0f;
    set.resize({1, 1, 1, 1});
    // Resizing refills every value from the default, even for strands that existed before. The 0
    // written to the point channel is gone as well.
    EXPECT_THAT(*set.strandChannel("s"), ElementsAre(4.0f, 4.0f, 4.0f, 4.0f));
    EXPECT_THAT(*set.pointChannel("p"), ElementsAre(5.0f, 5.0f, 5.0f, 5.0f));
    set.clear();
    EXPECT_THAT(set.strandChannelNames(), ElementsAre("s"));
    EXPECT_THAT(set.pointChannelNames(), ElementsAre("p"));
    // Clearing empties the arrays but keeps the entries, so the pointer is not null.
    EXPECT_TRUE(set.strandChannel("s")->empty());
    EXPECT_TRUE(set.pointChannel("p")->empty());
    EXPECT_EQ(set.strandChannelDefault("s"), 4.0f);
}

}  // namespace
}  // namespace quorvane
