// The selection actions and the queries of the guide command.

#include "guide_actions.h"
#include "guide_ids.h"

#include "command_frame.h"
#include "groom_shape.h"

#include <maya/MDoubleArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnStringArrayData.h>
#include <maya/MIntArray.h>
#include <maya/MPxCommand.h>
#include <maya/MStringArray.h>

#include <quorvane/display/display.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_picking.h>
#include <quorvane/tools/guide_solo.h>

#include <algorithm>

namespace quorvane::maya {

namespace {

MStatus noGuide(uint64_t id) { return refuse("no guide " + std::to_string(id)); }

// -append wins over -deselect, which wins over -toggle.
SelectionMode selectionModeOf(const GuideCall& call) {
    // Tested in order of precedence, so a call with both -append and -deselect adds. With none of
    // the three flags the picks replace the selection.
    if (call.has("-append")) return SelectionMode::Add;
    if (call.has("-deselect")) return SelectionMode::Deselect;
    if (call.has("-toggle")) return SelectionMode::Toggle;
    return SelectionMode::Replace;
}

// Puts the new selection (and with -freezeOthers the frozen rest) into the
// command's changes, even when nothing changed, so the call is one undo step.
MStatus writeSelection(GuideCall& call, const std::vector<uint64_t>& picked) {
    // The picks are checked before anything is queued, so one unknown ID refuses the whole call
    // and the selection stays as it was. Only the picks are checked, not the IDs already in the
    // selection.
    uint64_t missing = 0;
    if (!allExist(*call.hierarchy, picked, missing)) return noGuide(missing);
    const std::vector<uint64_t> chosen = call.has("-clearSelection")
                                             ? std::vector<uint64_t>()
                                             : combineSelection(call.selection, picked, selectionModeOf(call));
    // The combined selection is what gets stored and returned. With 0 and 1 selected, -toggle on 0
    // and 3 stores 1 and 3.
    const MStringArray texts = idTexts(chosen);
    MFnStringArrayData data;
    const MObject value = data.create(texts);
    MFnDependencyNode node(call.node);
    const MPlug selection = node.findPlug("guideSelection", true);
    // The value goes through call.changes, not straight to the plug, so that undo can restore the
    // old selection together with any frozen guides.
    const MStatus queued = call.changes.setValue(selection, value);
    if (!queued) return refuse(queued.errorString().asChar());
    // The solo follows the combined selection, not the picks, so a guide toggled out is frozen
    // with the rest. An empty selection lifts the freeze from all guides. The guide data is
    // rewritten only if applySolo returns true, and evaluate runs before toJson so that the text
    // is written from the evaluated hierarchy.
    if (call.has("-freezeOthers") && applySolo(*call.hierarchy, chosen, "freeze")) {
        call.hierarchy->evaluate(call.scalp.get());
        const MStatus frozen = call.changes.setString(call.guideData, call.hierarchy->toJson().c_str());
        if (!frozen) return refuse(frozen.errorString().asChar());
    }
    MPxCommand::setResult(texts);
    return MStatus::kSuccess;
}

// Without -guide, -group or -level the targets are the current selection. A bare -select therefore
// rewrites it unchanged, while -toggle or -deselect alone empties it.
MStatus select(GuideCall& call) { return writeSelection(call, explicitTargets(call, *call.hierarchy)); }

// Mirrors the targets across the axis and hands the guides found to writeSelection, so the mode
// flags work here too: -append keeps the current selection beside the mirrored guides. A missing
// -center means 0, and one that is not finite is refused. The 1e30f is the match distance, large
// enough that a mirror image is found however far off it lies.
MStatus mirrorSelectionAction(GuideCall& call) {
    const int axis = parseAxis(call.text("-mirrorSelection"));
    if (axis < 0) return refuse("-mirrorSelection takes x, y or z");
    const std::optional<float> center = finiteFlag(call, "-center", 0.0);
    if (!center) return refuseNotFinite("-center");
    const std::vector<uint64_t> picked =
        mirrorSelection(*call.hierarchy, explicitTargets(call, *call.hierarchy), axis, *center, 1e30f);
    return writeSelection(call, picked);
}

MStatus clearSelection(GuideCall& call) { return writeSelection(call, {}); }

// Gives the stored selection as it stands, without checking that its guides still exist.
MStatus listSelected(GuideCall& call) {
    MPxCommand::setResult(idTexts(call.selection));
    return MStatus::kSuccess;
}

MStatus listGroups(GuideCall& call) {
    MPxCommand::setResult(groupLines(*call.hierarchy, transformNameOf(call.node)));
    return MStatus::kSuccess;
}

MStatus listGuides(GuideCall& call) {
    const std::string name = call.text("-listGuides");
    const int32_t group = call.hierarchy->findGroup(name);
    // Group ID 0 means that no group has the name, which is an error here, whereas -select -group
    // with an unknown name just selects nothing. A group that exists but holds no guides gives an
    // empty result.
    if (group == 0) return refuse("no guide group named " + name);
    MPxCommand::setResult(idTexts(call.hierarchy->guidesInGroup(group)));
    return MStatus::kSuccess;
}

MStatus listAttributes(GuideCall& call) {
    MStringArray names;
    for (const std::string& name : call.hierarchy->attributeNames()) names.append(name.c_str());
    MPxCommand::setResult(names);
    return MStatus::kSuccess;
}

MStatus guidePoints(GuideCall& call) {
    const std::string text = call.text("-guidePoints");
    // A shared pointer keeps the chosen hierarchy alive while guide points into it, which matters
    // for the frame's hierarchy, held by nothing else here.
    std::shared_ptr<const GuideHierarchy> source = call.hierarchy;
    if (call.has("-evaluated") && call.shape) {
        // Without a shape, or when the frame has no guides, -evaluated falls back to the stored
        // hierarchy and reports no error.
        std::shared_ptr<const GuideHierarchy> frame = call.shape->frameGuides();
        if (frame && !frame->guides.empty()) source = frame;
    }
    const HierarchyGuide* guide = source->findGuide(parseGuideId(text));
    if (!guide) return refuse("no guide " + text);
    MDoubleArray points;
    // The result is flat, three numbers for each point in order, so a guide of 5 points gives 15.
    for (const Vec3f& p : guide->points) {
        points.append(p.x);
        points.append(p.y);
        points.append(p.z);
    }
    MPxCommand::setResult(points);
    return MStatus::kSuccess;
}

}  // namespace

// Builds one line for each group: name, parent's name, depth, number of guides, color and
// segments, parted by bars. A top group leaves the parent empty, as in primary||0|9| and then the
// color. The palette is seeded from the transform's name, so one name gives the same seed on each
// call.
MStringArray groupLines(const GuideHierarchy& hierarchy, const std::string& transformName) {
    const auto palette = guideGroupPalette(hierarchy, paletteSeed(transformName));
    MStringArray lines;
    for (const GuideGroup& group : hierarchy.groups) {
        const GuideGroup* parent = group.parent ? hierarchy.group(group.parent) : nullptr;
        Vec3f color{0.0f, 0.0f, 0.0f};
        // A color set on the group wins over the palette's, and a group with neither stays black.
        if (group.hasColor) {
            color = group.color;
        } else if (auto found = palette.find(group.id); found != palette.end()) {
            color = found->second;
        }
        const std::string line = group.name + "|" + (parent ? parent->name : "") + "|" +
                                 std::to_string(hierarchy.groupDepth(group.id)) + "|" +
                                 std::to_string(hierarchy.guidesInGroup(group.id).size()) + "|" + hexColor(color) +
                                 "|" + std::to_string(group.segments);
        lines.append(line.c_str());
    }
    return lines;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The flag in each row is also the one its handler reads its argument from, so the
// two must change together.
const std::vector<GuideAction>& selectionActions() {
    static const std::vector<GuideAction> actions = {
        {"-listSelected", ActionKind::query, listSelected},
        {"-select", ActionKind::selection, select},
        {"-mirrorSelection", ActionKind::selection, mirrorSelectionAction},
        {"-clearSelection", ActionKind::selection, clearSelection},
        {"-listAttributes", ActionKind::query, listAttributes},
        {"-listGroups", ActionKind::query, listGroups},
        {"-listGuides", ActionKind::query, listGuides},
        {"-guidePoints", ActionKind::query, guidePoints},
    };
    return actions;
}

}  // namespace quorvane::maya
