/*
 * Gives the guide actions their shared ground: reading flags from the parsed arguments, reporting
 * a refusal, choosing the target guides and turning the edited hierarchy back into text. Target
 * choice runs through selectedBy, which tries the selector flags in a fixed order and tells its
 * callers whether one was given. That answer is kept apart from the list of IDs, so a selector
 * that matches nothing does not widen to the selection or to the whole groom.
 */
#include "guide_call.h"

#include "command_frame.h"
#include "guide_ids.h"
#include "guides_cmd.h"

#include <maya/MArgList.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_selection.h>

#include <cmath>

namespace quorvane::maya {

const char* const guidesCommandName = GuidesCmd::kName;

std::string GuideCall::text(const char* flag, unsigned int index) const {
    MString value;
    args.getFlagArgument(flag, index, value);
    return value.asChar();
}

std::vector<std::string> GuideCall::texts(const char* flag) const {
    std::vector<std::string> values;
    const unsigned int uses = args.numberOfFlagUses(flag);
    for (unsigned int use = 0; use < uses; ++use) {
        MArgList list;
        // A use whose arguments can't be read is left out, so the result can be shorter than the
        // number of uses.
        if (args.getFlagArgumentList(flag, use, list)) values.push_back(list.asString(0).asChar());
    }
    return values;
}

MStatus refuse(const std::string& message) { return reportCommandError(guidesCommandName, message.c_str()); }

std::optional<float> finiteFlag(const GuideCall& call, const char* flag, double fallback) {
    return finiteFlagFloat(call.args, flag, fallback);
}

MStatus refuseNotFinite(const char* flag) { return refuse(notFiniteText(flag)); }

namespace {

bool hasSelector(const GuideCall& call) { return call.has("-guide") || call.has("-group") || call.has("-level"); }

// Selectors 1 to 3; false when none is given.
bool selectedBy(const GuideCall& call, const GuideHierarchy& hierarchy, std::vector<uint64_t>& ids) {
    // The first selector given wins and the rest are ignored: with both -guide and -group, only
    // the -guide IDs count.
    if (call.has("-guide")) {
        ids = idsFromStrings(call.texts("-guide"));
    } else if (call.has("-group")) {
        ids = guidesAt(hierarchy, -1, call.text("-group"));
        // An empty name would mean every guide to guidesAt; it names no group.
        if (call.text("-group").empty()) ids.clear();
    } else if (call.has("-level")) {
        ids = guidesAt(hierarchy, flagInt(call.args, "-level", -1), "");
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::vector<uint64_t> explicitTargets(const GuideCall& call, const GuideHierarchy& hierarchy) {
    std::vector<uint64_t> ids;
    // The selection stands in only when no selector was given. With -group "" the list stays empty
    // even if guides are selected.
    if (!selectedBy(call, hierarchy, ids)) ids = call.selection;
    return ids;
}

std::vector<uint64_t> targetsOrAll(const GuideCall& call, const GuideHierarchy& hierarchy) {
    std::vector<uint64_t> ids;
    // Returns even when the list is empty, so a selector without matches does not fall through to
    // every guide.
    if (selectedBy(call, hierarchy, ids)) return ids;
    if (!call.selection.empty()) return call.selection;
    for (const HierarchyGuide& guide : hierarchy.guides) ids.push_back(guide.id);
    return ids;
}

bool usesWholeGroom(const GuideCall& call) { return !hasSelector(call) && call.selection.empty(); }

// Stops at the first unknown ID. An empty list passes, and `missing` is written only on a false
// return.
bool allExist(const GuideHierarchy& hierarchy, const std::vector<uint64_t>& ids, uint64_t& missing) {
    for (uint64_t id : ids) {
        if (!hierarchy.findGuide(id)) {
            missing = id;
            return false;
        }
    }
    return true;
}

std::string storedText(GuideHierarchy& hierarchy, const ScalpMesh* scalp) {
    // Evaluates the caller's hierarchy in place, before the text is made, so the stored JSON holds
    // the evaluated state.
    hierarchy.evaluate(scalp);
    if (hierarchy.guides.empty() && hierarchy.groups.empty()) return "";
    return hierarchy.toJson();
}

}  // namespace quorvane::maya
