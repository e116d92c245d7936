// The registered syntax against the flag table written out again here, so a
// wrong row in the code's table fails.

#include "guide_flags.h"
#include "guides_command.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::maya {
namespace {

// A plain row of its own, with argument types as letters, so that the expected values share no
// constants with the table under test. It has no action column; the second test checks that part.
struct Row {
    const char* longName;
    const char* shortName;
    const char* arguments;  // "", "s", "d", "i", "ss"
    bool multi;
};

// The order counts, because the test compares row by row: a flag added in the middle of the code's
// table must go in at the same place here.
const Row expected[] = {
    {"-fromCurves", "-fc", "s", true},
    {"-fromNode", "-fnd", "s", false},
    {"-density", "-dn", "d", false},
    {"-group", "-g", "s", false},
    {"-tubeRadius", "-tr", "d", false},
    {"-tubeTipRadius", "-ttr", "d", false},
    {"-generateChildren", "-gc", "s", false},
    {"-name", "-n", "s", false},
    {"-count", "-c", "i", false},
    {"-rootSpread", "-rs", "d", false},
    {"-tipSpread", "-ts", "d", false},
    {"-twist", "-tw", "d", false},
    {"-jitter", "-j", "d", false},
    {"-tubeScale", "-tsc", "d", false},
    {"-seed", "-sd", "i", false},
    {"-removeGroup", "-rg", "s", false},
    {"-renameGroup", "-rng", "ss", false},
    {"-addGroup", "-adg", "s", false},
    {"-lock", "-lk", "", false},
    {"-unlock", "-ul", "", false},
    {"-guide", "-gid", "s", true},
    {"-listGroups", "-lg", "", false},
    {"-listGuides", "-lsg", "s", false},
    {"-guidePoints", "-gp", "s", false},
    {"-evaluated", "-ev", "", false},
    {"-clear", "-cl", "", false},
    {"-level", "-lv", "i", false},
    {"-select", "-sel", "", false},
    {"-append", "-ap", "", false},
    {"-deselect", "-ds", "", false},
    {"-toggle", "-tgl", "", false},
    {"-mirrorSelection", "-msl", "s", false},
    {"-listSelected", "-lss", "", false},
    {"-clearSelection", "-csl", "", false},
    {"-reparent", "-rp", "s", false},
    {"-promote", "-pro", "s", false},
    {"-demote", "-dem", "s", false},
    {"-under", "-u", "s", false},
    {"-mirror", "-mir", "s", false},
    {"-axis", "-ax", "s", false},
    {"-center", "-ctr", "d", false},
    {"-fromNegative", "-fn", "", false},
    {"-setAttribute", "-sat", "s", false},
    {"-value", "-v", "d", false},
    {"-listAttributes", "-lat", "", false},
    {"-removeAttribute", "-rat", "s", false},
    {"-renameAttribute", "-rna", "ss", false},
    {"-resample", "-rsm", "i", false},
    {"-setGroupSegments", "-sgs", "i", false},
    {"-resetGroupSegments", "-rgs", "", false},
    {"-previewResample", "-prs", "i", false},
    {"-endPreview", "-epv", "", false},
    {"-pointCounts", "-pcn", "", false},
    {"-onlySelected", "-osl", "", false},
    {"-freezeOthers", "-fzo", "", false},
    {"-setTube", "-stb", "s", false},
    {"-tube", "-tb", "s", false},
    {"-tubeShapes", "-tss", "", false},
    {"-editTubeShape", "-ets", "s", false},
    {"-previewTubeShape", "-pts", "s", false},
    {"-tubeTargets", "-ttg", "", false},
    {"-reshape", "-rsh", "ss", true},
};

// Turns a flag's argument types into the letters used in Row: two strings give "ss". kNoArg adds
// nothing, so a plain switch gives the empty text however many kNoArg entries it holds. A type
// outside the four known ones adds "?", which matches no expected row and so fails the comparison.
std::string argumentsOf(const std::vector<MSyntax::MArgType>& types) {
    std::string text;
    for (MSyntax::MArgType type : types) {
        if (type == MSyntax::kString)
            text += "s";
        else if (type == MSyntax::kDouble)
            text += "d";
        else if (type == MSyntax::kLong)
            text += "i";
        else if (type != MSyntax::kNoArg)
            text += "?";
    }
    return text;
}

TEST(GuidesSyntax, SixtyTwoFlagsInTheTablesOrder) {
    // Takes the syntax from the command class instead of calling guidesSyntax, so what the command
    // hands out for registration is what gets checked.
    const MSyntax syntax = GuidesCommand::newSyntax();
    const auto& flags = syntax.standinFlags();
    // Must be an ASSERT: the loop below indexes `expected` by the flags' count, and a longer list
    // would run past its end.
    ASSERT_EQ(flags.size(), std::size(expected));
    for (size_t i = 0; i < flags.size(); ++i) {
        // Names the row in a failure message, which would otherwise show only the two values that
        // differ.
        SCOPED_TRACE(expected[i].longName);
        EXPECT_EQ(flags[i].longName, expected[i].longName);
        EXPECT_EQ(flags[i].shortName, expected[i].shortName);
        EXPECT_EQ(argumentsOf(flags[i].args), expected[i].arguments);
        EXPECT_EQ(flags[i].multiUse, expected[i].multi);
    }
    // The command takes exactly one object and falls back to the active selection, so minimum and
    // maximum are both 1.
    EXPECT_EQ(syntax.standinObjectFormat(), MSyntax::kSelectionList);
    EXPECT_EQ(syntax.standinMinObjects(), 1u);
    EXPECT_EQ(syntax.standinMaxObjects(), 1u);
    EXPECT_TRUE(syntax.standinSelectionDefault());
    // Queries and edits are flags of their own here, such as -listGroups, so Maya's query and edit
    // modes stay off.
    EXPECT_FALSE(syntax.canQuery());
    EXPECT_FALSE(syntax.canEdit());
}

// Checks the one column that the syntax can't show. The list has 37 names, which leaves 25 of the
// 62 flags as modifiers that may go along with an action.
TEST(GuidesSyntax, TheOneActionRuleCountsTheThirtySevenActionFlags) {
    const std::vector<std::string> actions = {"-fromCurves",
                                              "-fromNode",
                                              "-generateChildren",
                                              "-removeGroup",
                                              "-renameGroup",
                                              "-addGroup",
                                              "-lock",
                                              "-unlock",
                                              "-listGroups",
                                              "-listGuides",
                                              "-guidePoints",
                                              "-clear",
                                              "-select",
                                              "-mirrorSelection",
                                              "-listSelected",
                                              "-clearSelection",
                                              "-reparent",
                                              "-promote",
                                              "-demote",
                                              "-mirror",
                                              "-setAttribute",
                                              "-listAttributes",
                                              "-removeAttribute",
                                              "-renameAttribute",
                                              "-resample",
                                              "-setGroupSegments",
                                              "-resetGroupSegments",
                                              "-previewResample",
                                              "-endPreview",
                                              "-pointCounts",
                                              "-setTube",
                                              "-tube",
                                              "-tubeShapes",
                                              "-editTubeShape",
                                              "-previewTubeShape",
                                              "-tubeTargets",
                                              "-reshape"};
    // Collected as std::string so that the comparison below is by text and not by pointer.
    std::vector<std::string> counted;
    // Reads the table itself, since MSyntax does not carry the action mark.
    for (const GuideFlag& flag : guideFlags()) {
        if (flag.action) counted.push_back(flag.longName);
    }
    // Compares names and order at once. A modifier wrongly marked as an action shows up as an
    // extra name, and an action marked as a modifier as a missing one.
    EXPECT_EQ(counted, actions);
}

}  // namespace
}  // namespace quorvane::maya
