/*
 * Holds the guide command's flags as one table and builds the Maya syntax from it. guidesSyntax
 * walks the rows in order, adds each flag with its argument types, marks the repeatable ones, and
 * then declares the groom the command acts on. The action column does not reach MSyntax; code that
 * needs to tell actions from modifiers reads it from guideFlags().
 */
#include "guide_flags.h"

#include "command_frame.h"

namespace quorvane::maya {

namespace {

// Short names for the argument types keep each table row on one line. `none` in both places makes
// a plain switch, while `text, text` makes a flag that takes two strings, as -renameGroup does.
constexpr MSyntax::MArgType none = MSyntax::kNoArg;
constexpr MSyntax::MArgType text = MSyntax::kString;
constexpr MSyntax::MArgType real = MSyntax::kDouble;
constexpr MSyntax::MArgType whole = MSyntax::kLong;
// Named values for the two bool columns. The compiler can't tell the columns apart, so a row with
// them swapped, `action, multi`, would still build.
constexpr bool multi = true, single = false;
// A modifier only adjusts the action it is given with: in "-fromCurves c1 -tubeRadius 0.2" just
// -fromCurves counts as an action.
constexpr bool action = true, modifier = false;

}  // namespace

// The table is built on the first call and shared by reference afterwards. Maya expects short
// names of at most three letters and long names of more than three. A new row also needs its match
// in guide_flags_test.cpp, at the same position, and an action row needs an entry in the list of
// actions there as well.
const std::vector<GuideFlag>& guideFlags() {
    static const std::vector<GuideFlag> flags = {
        {"-fromCurves", "-fc", text, none, multi, action},
        {"-fromNode", "-fnd", text, none, single, action},
        {"-density", "-dn", real, none, single, modifier},
        {"-group", "-g", text, none, single, modifier},
        {"-tubeRadius", "-tr", real, none, single, modifier},
        {"-tubeTipRadius", "-ttr", real, none, single, modifier},
        {"-generateChildren", "-gc", text, none, single, action},
        {"-name", "-n", text, none, single, modifier},
        {"-count", "-c", whole, none, single, modifier},
        {"-rootSpread", "-rs", real, none, single, modifier},
        {"-tipSpread", "-ts", real, none, single, modifier},
        {"-twist", "-tw", real, none, single, modifier},
        {"-jitter", "-j", real, none, single, modifier},
        {"-tubeScale", "-tsc", real, none, single, modifier},
        {"-seed", "-sd", whole, none, single, modifier},
        {"-removeGroup", "-rg", text, none, single, action},
        {"-renameGroup", "-rng", text, text, single, action},
        {"-addGroup", "-adg", text, none, single, action},
        {"-lock", "-lk", none, none, single, action},
        {"-unlock", "-ul", none, none, single, action},
        {"-guide", "-gid", text, none, multi, modifier},
        {"-listGroups", "-lg", none, none, single, action},
        {"-listGuides", "-lsg", text, none, single, action},
        {"-guidePoints", "-gp", text, none, single, action},
        {"-evaluated", "-ev", none, none, single, modifier},
        {"-clear", "-cl", none, none, single, action},
        {"-level", "-lv", whole, none, single, modifier},
        {"-select", "-sel", none, none, single, action},
        {"-append", "-ap", none, none, single, modifier},
        {"-deselect", "-ds", none, none, single, modifier},
        {"-toggle", "-tgl", none, none, single, modifier},
        {"-mirrorSelection", "-msl", text, none, single, action},
        {"-listSelected", "-lss", none, none, single, action},
        {"-clearSelection", "-csl", none, none, single, action},
        {"-reparent", "-rp", text, none, single, action},
        {"-promote", "-pro", text, none, single, action},
        {"-demote", "-dem", text, none, single, action},
        {"-under", "-u", text, none, single, modifier},
        {"-mirror", "-mir", text, none, single, action},
        {"-axis", "-ax", text, none, single, modifier},
        {"-center", "-ctr", real, none, single, modifier},
        {"-fromNegative", "-fn", none, none, single, modifier},
        {"-setAttribute", "-sat", text, none, single, action},
        {"-value", "-v", real, none, single, modifier},
        {"-listAttributes", "-lat", none, none, single, action},
        {"-removeAttribute", "-rat", text, none, single, action},
        {"-renameAttribute", "-rna", text, text, single, action},
        {"-resample", "-rsm", whole, none, single, action},
        {"-setGroupSegments", "-sgs", whole, none, single, action},
        {"-resetGroupSegments", "-rgs", none, none, single, action},
        {"-previewResample", "-prs", whole, none, single, action},
        {"-endPreview", "-epv", none, none, single, action},
        {"-pointCounts", "-pcn", none, none, single, action},
        {"-onlySelected", "-osl", none, none, single, modifier},
        {"-freezeOthers", "-fzo", none, none, single, modifier},
        {"-setTube", "-stb", text, none, single, action},
        {"-tube", "-tb", text, none, single, action},
        {"-tubeShapes", "-tss", none, none, single, action},
        {"-editTubeShape", "-ets", text, none, single, action},
        {"-previewTubeShape", "-pts", text, none, single, action},
        {"-tubeTargets", "-ttg", none, none, single, action},
        {"-reshape", "-rsh", text, text, multi, action},
    };
    return flags;
}

MSyntax guidesSyntax() {
    MSyntax syntax;
    for (const GuideFlag& flag : guideFlags()) {
        syntax.addFlag(flag.shortName, flag.longName, flag.first, flag.second);
        // Has to follow addFlag, since the flag must exist before it can be changed. Without it a
        // flag could be given only once per call; GuideCall::texts and the -reshape loop depend on
        // repeated uses.
        if (flag.multi) syntax.makeFlagMultiUse(flag.shortName);
    }
    // Adds the object part of the syntax, which the table does not cover: one groom, taken from
    // the active selection when none is named.
    declareGroomTarget(syntax);
    return syntax;
}

}  // namespace quorvane::maya
