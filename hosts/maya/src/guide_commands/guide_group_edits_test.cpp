// Group and hierarchy edits on the patch groom: what each passes on, what
// each refuses, and that a refusal writes nothing.

#include "guides_command_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvane::maya::testing {
namespace {

using GuideGroupEdits = GuidesCommandTest;

// Runs each bad call and checks three things: the exact error, unchanged guide data, and an undo
// queue that did not grow.
TEST_F(GuideGroupEdits, RefusalsWriteNothing) {
    const std::string first = guideIds()[0];
    // The error is the text after the command's prefix. Some cases also pin the order of checks:
    // "-mirror nothing -axis q" is wrong twice and must name the group, because the group is
    // looked up before the axis. The centre 1e39 is finite as a double but past the float range.
    const struct {
        const char* flags;
        std::string error;
    } cases[] = {
        {"-addGroup kids -under nothing", "no guide group named nothing"},
        {"-addGroup \"\"", "a guide group needs a name"},
        {"-generateChildren primary -onlySelected", "select the guides that should get children"},
        {"-generateChildren primary -count 0", "-count must be between 1 and 1000"},
        {"-generateChildren primary -count 1001", "-count must be between 1 and 1000"},
        {"-generateChildren nothing", "no guide group named nothing"},
        {"-mirror \"*\" -axis q", "-axis takes x, y or z"},
        {"-mirror nothing -axis q", "no guide group named nothing"},
        {"-resample 257", "-resample takes 1 to 256 segments"},
        {"-resample 0", "-resample takes 1 to 256 segments"},
        {"-reparent 1", "-reparent: give -guide IDs or select guides"},
        {"-setAttribute clump", "-setAttribute needs a name and -value"},
        {"-removeAttribute clump", "no guide attribute named clump"},
        {"-setGroupSegments 4", "-setGroupSegments needs -group, a guide group of the groom"},
        {"-resetGroupSegments -group nothing", "-resetGroupSegments needs -group, a guide group of the groom"},
        {"-demote primary -under nothing", "-demote needs -under <group>; no group named nothing"},
        {"-previewResample 300", "-previewResample takes 1 to 256 segments"},
        // A plane at NaN or infinity would put every guide on the far side.
        {"-mirror \"*\" -center nan", "-center is a finite number"},
        {"-mirror \"*\" -center inf", "-center is a finite number"},
        {"-mirror \"*\" -center -inf", "-center is a finite number"},
        {"-mirror primary -center nan", "-center is a finite number"},
        {"-mirror primary -center 1e39", "-center is a finite number"},
        {"-mirrorSelection x -center nan", "-center is a finite number"},
        {"-setAttribute clump -value nan -guide 1", "-value is a finite number"},
        {"-generateChildren primary -rootSpread nan", "-rootSpread is a finite number"},
        {"-generateChildren primary -tipSpread inf", "-tipSpread is a finite number"},
        {"-generateChildren primary -twist nan", "-twist is a finite number"},
        {"-generateChildren primary -jitter nan", "-jitter is a finite number"},
        {"-generateChildren primary -tubeScale nan", "-tubeScale is a finite number"},
    };
    const std::string before = guideData();
    const size_t depth = mayastandin::undoDepth();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Cleared for each case, so that lastError cannot be left over from the case before.
        mayastandin::clearLogs();
        EXPECT_FALSE(guides(c.flags));
        EXPECT_EQ(lastError(), "quorvaneGuides: " + c.error);
        EXPECT_EQ(guideData(), before);
    }
    // Compared once after the loop: a single refused call that left an undo step would show here.
    EXPECT_EQ(mayastandin::undoDepth(), depth);
}

// Names and texts are stored in guideData's JSON: one that is not UTF-8 (a
// Latin-1 e-acute here) is refused by its flag, in either argument, and
// nothing is written; the same name in UTF-8 is taken.
TEST_F(GuideGroupEdits, TextsThatAreNotUtf8AreRefusedByTheirFlag) {
    // The attribute exists before the cases run, so the -renameAttribute case is refused for its
    // text and not for an unknown name. The data and undo depth are taken after this edit.
    ASSERT_TRUE(guides("-setAttribute clump -value 0.5 -guide " + guideIds()[0]));
    // The byte e9 alone begins a UTF-8 sequence that is never finished, and ff occurs in no UTF-8
    // text. Flags are std::string here because some cases append a guide ID.
    const struct {
        std::string flags;
        const char* flag;
    } cases[] = {
        {"-addGroup \"caf\xe9\"", "-addGroup"},
        {"-addGroup kids -under \"caf\xe9\"", "-under"},
        {"-renameGroup primary \"caf\xe9\"", "-renameGroup"},
        {"-renameGroup \"caf\xe9\" kids", "-renameGroup"},
        {"-generateChildren primary -name \"caf\xe9\"", "-name"},
        {"-setAttribute \"caf\xe9\" -value 1 -guide " + guideIds()[0], "-setAttribute"},
        {"-renameAttribute clump \"caf\xe9\"", "-renameAttribute"},
        {"-listGuides \"\xff\"", "-listGuides"},
        {"-setAttribute clump -value 1 -guide \"\xff\"", "-guide"},
    };
    const std::string before = guideData();
    const size_t depth = mayastandin::undoDepth();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        mayastandin::clearLogs();
        EXPECT_FALSE(guides(c.flags));
        EXPECT_EQ(lastError(), std::string("quorvaneGuides: ") + c.flag + " is UTF-8 text");
        EXPECT_EQ(guideData(), before);
    }
    EXPECT_EQ(mayastandin::undoDepth(), depth);
    // The bytes c3 a9 are the same letter in UTF-8, so the refusals above are about the encoding
    // and not about letters outside ASCII.
    ASSERT_TRUE(guides("-addGroup \"caf\xc3\xa9\"")) << lastError();
    EXPECT_NE(stored().findGroup("caf\xc3\xa9"), 0);
}

// Checks the default count, the upper limit of -count for one parent, and the name and place of
// the group that receives the children.
TEST_F(GuideGroupEdits, ChildGenerationCounts) {
    ASSERT_TRUE(guides("-generateChildren primary"));
    EXPECT_EQ(mayastandin::lastResult(), "45") << "five children for each of nine parents";
    // Takes the first children and their group away again, so the next call starts from the nine
    // primary guides.
    ASSERT_TRUE(mayastandin::undo());
    // 1000 is the largest -count that passes the range check, and 1 parent x 1000 is well below
    // the total limit.
    ASSERT_TRUE(guides("-generateChildren primary -count 1000 -guide " + guideIds()[0]));
    EXPECT_EQ(mayastandin::lastResult(), "1000");
    const GuideHierarchy h = stored();
    // No -name was given, so the group is called after its parent group with "_children" added.
    const int32_t children = h.findGroup("primary_children");
    ASSERT_NE(children, 0);
    // The new group hangs below the group of the parents and is not a root group.
    EXPECT_EQ(h.group(children)->parent, h.findGroup("primary"));
}

// The group is taken from the fourth guide, which lies in "primary", and the default name of the
// children's group follows from it.
TEST_F(GuideGroupEdits, AnEmptyGroupTextTakesTheFirstParentsGroup) {
    ASSERT_TRUE(guides("-generateChildren \"\" -count 2 -guide " + guideIds()[3]));
    EXPECT_EQ(mayastandin::lastResult(), "2");
    EXPECT_NE(stored().findGroup("primary_children"), 0);
    // With no group text, an unknown first parent is reported by its ID, before any group is
    // looked up.
    EXPECT_FALSE(guides("-generateChildren \"\" -guide 424242"));
    EXPECT_EQ(lastError(), "quorvaneGuides: no guide 424242");
}

TEST_F(GuideGroupEdits, LockingTakesChildrenOnlyAndAllOrNothing) {
    const std::string primary = guideIds()[0];
    EXPECT_FALSE(guides("-lock -guide " + primary));
    EXPECT_EQ(lastError(), "quorvaneGuides: guide " + primary + " is a primary guide; only children lock");
    // The groom starts with primary guides, so one child is made here to have something that may
    // be locked.
    ASSERT_TRUE(guides("-generateChildren primary -count 1 -guide " + primary));
    GuideHierarchy h = stored();
    // at(0) throws if no child was made, which fails the test here and not later with a misleading
    // ID.
    const std::string child = std::to_string(h.childrenOf(std::stoull(primary)).at(0));
    const std::string before = guideData();
    // The valid child comes first on purpose: if guides were locked while the list was still being
    // checked, the data would differ below.
    EXPECT_FALSE(guides("-lock -guide " + child + " -guide 777777"));
    EXPECT_EQ(lastError(), "quorvaneGuides: no guide 777777");
    EXPECT_EQ(guideData(), before);
    ASSERT_TRUE(guides("-lock -guide " + child));
    EXPECT_TRUE(stored().findGuide(std::stoull(child))->locked);
    ASSERT_TRUE(guides("-unlock -guide " + child));
    EXPECT_FALSE(stored().findGuide(std::stoull(child))->locked);
}

// The second group has no guides, which shows that a resample of the whole groom sets the count of
// every group, including empty ones.
TEST_F(GuideGroupEdits, ResamplingTheWholeGroomSetsEveryGroup) {
    ASSERT_TRUE(guides("-addGroup second"));
    ASSERT_TRUE(guides("-resample 1"));
    // All nine guides are counted as rebuilt, though one of the two groups contributes none.
    EXPECT_EQ(mayastandin::lastResult(), "9");
    const GuideHierarchy h = stored();
    for (const GuideGroup& g : h.groups) EXPECT_EQ(g.segments, 1) << g.name;
    // One segment has two points, its ends.
    for (const HierarchyGuide& g : h.guides) EXPECT_EQ(g.points.size(), 2u) << g.id;
}

// Covers a reset on an empty group, counts outside the engine's range, and a reset that takes its
// count from the guides.
TEST_F(GuideGroupEdits, GroupSegmentCounts) {
    ASSERT_TRUE(guides("-addGroup empty"));
    EXPECT_FALSE(guides("-resetGroupSegments -group empty"));
    EXPECT_EQ(lastError(), "quorvaneGuides: the group has no guides");
    // -1 is passed on as 257, so both counts end in the same engine refusal. Its text has a prefix
    // other than the command's own refusals, because it comes from the engine and not from a check
    // in the action.
    for (const char* count : {"-1", "257"}) {
        EXPECT_FALSE(guides(std::string("-setGroupSegments ") + count + " -group primary"));
        EXPECT_EQ(lastError(), "Quorvane GuidesCmd::doIt: setGroupSegments: segments are 0 to 256") << count;
    }
    ASSERT_TRUE(guides("-setGroupSegments 3 -group primary"));
    EXPECT_EQ(stored().group(stored().findGroup("primary"))->segments, 3);
    ASSERT_TRUE(guides("-resetGroupSegments -group primary"));
    // The result is a number of segments, 3, which agrees with the four points that each guide has
    // below.
    EXPECT_EQ(mayastandin::lastResult(), "3");
    for (const HierarchyGuide& g : stored().guides) EXPECT_EQ(g.points.size(), 4u) << g.id;
}

// Takes one group through adding, nesting, moving up, renaming and removal, reading the stored
// hierarchy after each of the later steps.
TEST_F(GuideGroupEdits, GroupsRenameMoveAndGo) {
    ASSERT_TRUE(guides("-addGroup a"));
    ASSERT_TRUE(guides("-demote a -under primary")) << lastError();
    EXPECT_EQ(stored().group(stored().findGroup("a"))->parent, stored().findGroup("primary"));
    ASSERT_TRUE(guides("-promote a"));
    // Parent 0 means a root group: promoting from directly below "primary" leads to the top.
    EXPECT_EQ(stored().group(stored().findGroup("a"))->parent, 0);
    ASSERT_TRUE(guides("-renameGroup a c"));
    EXPECT_EQ(stored().findGroup("a"), 0);
    ASSERT_TRUE(guides("-removeGroup c"));
    EXPECT_EQ(stored().findGroup("c"), 0);
    // The group that the groom began with is the one left, so the removal took nothing else with
    // it.
    EXPECT_EQ(stored().groups.size(), 1u);
}

// Follows one attribute from setting through renaming to removal, then mirrors the group and looks
// up the guides that were made.
TEST_F(GuideGroupEdits, AttributesAndMirroring) {
    const std::vector<std::string> ids = guideIds();
    ASSERT_TRUE(guides("-setAttribute clump -value 0.25 -guide " + ids[0] + " -guide " + ids[1]));
    EXPECT_EQ(mayastandin::lastResult(), "2");
    ASSERT_TRUE(guides("-renameAttribute clump bunch"));
    // Read from the second guide, to show that more than the first -guide was written. 0.25 is
    // exact in binary, so comparing for equality holds.
    EXPECT_EQ(stored().findGuide(std::stoull(ids[1]))->attributes.at("bunch"), 0.25f);
    EXPECT_FALSE(guides("-renameAttribute bunch \"\""));
    EXPECT_EQ(lastError(), "quorvaneGuides: -renameAttribute needs a new name");
    ASSERT_TRUE(guides("-removeAttribute bunch"));
    EXPECT_TRUE(stored().attributeNames().empty());
    // The axis is given as a capital letter, which is accepted as well as "x".
    ASSERT_TRUE(guides("-mirror primary -axis X"));
    std::istringstream made(mayastandin::lastResult());
    const GuideHierarchy mirrored = stored();
    int count = 0;
    // The result is a list of IDs parted by blanks. The loop ends when no further ID can be read,
    // and each one must be in the stored hierarchy.
    for (uint64_t id; made >> id; ++count) EXPECT_NE(mirrored.findGuide(id), nullptr) << id;
    // Without this, an empty result would pass, as the loop would check nothing.
    EXPECT_GT(count, 0);
}

// A plane past every guide mirrors nothing and removes the guides on its
// other side: it goes on, undoably, with a warning.
TEST_F(GuideGroupEdits, AMirrorPlaneBeyondEveryGuideWarns) {
    const std::string before = guideData();
    // No axis or direction is given, so the plane stands at x = 100000 with the positive side as
    // source. All guides lie on the negative side.
    ASSERT_TRUE(guides("-mirror \"*\" -center 100000"));
    EXPECT_EQ(mayastandin::messagesOf("warning"),
              std::vector<std::string>{"quorvaneGuides: the mirror plane lies beyond every guide: none is on its "
                                       "source side, and the guides on the other side are removed"});
    EXPECT_TRUE(stored().guides.empty());
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(guideData(), before);
    // Drops the warning of the first mirror, so the check below sees the second one alone.
    mayastandin::clearLogs();
    ASSERT_TRUE(guides("-mirror primary -axis x"));
    EXPECT_TRUE(mayastandin::messagesOf("warning").empty());
}

// Guides taken in plain, without tubes or roots, mirror into guides without
// them: the mirrors are not given the default tube or a root.
TEST_F(GuideGroupEdits, MirrorsOfPlainGuidesArePlainToo) {
    GuideHierarchy h = stored();
    // Makes every guide plain by writing its fields directly. Only primary guides, those with
    // parent 0, are marked as unrooted.
    for (HierarchyGuide& g : h.guides) {
        g.tubeless = true;
        g.unrooted = g.parent == 0;
        g.root = StrandRoot{};
    }
    // The fields were written without the hierarchy's own methods, so the change is announced
    // before the text is made.
    h.markChanged();
    setGuideData(h.toJson());
    ASSERT_TRUE(guides("-mirror primary -axis x"));
    std::istringstream made(mayastandin::lastResult());
    const GuideHierarchy mirrored = stored();
    int count = 0;
    for (uint64_t id; made >> id; ++count) {
        const HierarchyGuide* g = mirrored.findGuide(id);
        ASSERT_NE(g, nullptr) << id;
        EXPECT_TRUE(g->tubeless) << id;
        EXPECT_TRUE(g->unrooted) << id;
        // Face -1 means that the mirror holds no place on the surface.
        EXPECT_EQ(g->root.face, -1) << id;
    }
    EXPECT_GT(count, 0);
    // Goes over the whole groom, so the source guides must have stayed without tubes too.
    for (const HierarchyGuide& g : mirrored.guides) EXPECT_TRUE(g.tubeless) << g.id;
}

// -count is per parent: over many parents the total is bounded too.
TEST_F(GuideGroupEdits, ChildGenerationBoundsTheTotal) {
    GuideHierarchy h = stored();
    const int32_t primary = h.findGroup("primary");
    // A copy and not a reference: addGuide below adds to the same list and could move its
    // elements.
    const HierarchyGuide first = h.guides.front();
    // 92 guides added to the nine of the groom make 101 parents, enough for the total to pass
    // 100000 while -count is still within its own limit.
    for (int i = 0; i < 92; ++i) {
        std::vector<Vec3f> points = first.points;
        // Shifts each copy along x by 0.001 to 0.092, so no two guides lie on top of each other.
        for (Vec3f& p : points) p.x += 0.001f * static_cast<float>(i + 1);
        h.addGuide(primary, std::move(points), first.tube);
    }
    ASSERT_EQ(h.guidesInGroup(primary).size(), 101u);
    setGuideData(h.toJson());
    const std::string before = guideData();
    // 101 x 1000 = 101000 is over the limit, although 1000 alone is a valid -count.
    EXPECT_FALSE(guides("-generateChildren primary -count 1000"));
    EXPECT_EQ(lastError(),
              "quorvaneGuides: -generateChildren makes at most 100000 guides at once, not 101 parents x -count 1000");
    EXPECT_EQ(guideData(), before);
    // 990 is the largest count that fits 101 parents: 99990 children, where 991 would make 100091.
    ASSERT_TRUE(guides("-generateChildren primary -count 990"));
    EXPECT_EQ(mayastandin::lastResult(), "99990");
}

TEST_F(GuideGroupEdits, ClearThenUndoBringsTheTextBack) {
    const std::string before = guideData();
    ASSERT_TRUE(guides("-clear"));
    // A cleared groom is stored as empty text, so undo has to bring back the whole former text and
    // not merely a changed part.
    EXPECT_EQ(guideData(), "");
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(guideData(), before);
}

// A preview reports the guides it rebuilt but goes to the shape alone. After showing and ending
// it, the stored data and the undo depth must be as before.
TEST_F(GuideGroupEdits, PreviewsAreServedByTheShapeAndNeverUndone) {
    const std::string before = guideData();
    const size_t depth = mayastandin::undoDepth();
    ASSERT_TRUE(guides("-previewResample 2"));
    EXPECT_EQ(mayastandin::lastResult(), "9");
    ASSERT_TRUE(guides("-endPreview"));
    EXPECT_EQ(guideData(), before);
    EXPECT_EQ(mayastandin::undoDepth(), depth);
}

}  // namespace
}  // namespace quorvane::maya::testing
