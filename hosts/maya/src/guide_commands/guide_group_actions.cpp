// The group and hierarchy edits of the guide command, and its resample
// previews. Edits change the call's hierarchy copy only; the command commits.

#include "guide_actions.h"
#include "guide_ids.h"
#include "count_result.h"

#include "command_frame.h"
#include "groom_shape.h"

#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MPxCommand.h>

#include <quorvane/guides/guide_hierarchy.h>

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvane::maya {

namespace {

// The most guides one -generateChildren call makes, over all its parents.
constexpr size_t kMaxGeneratedChildren = 100000;

// Shared by the actions that look a group up by name, so an unknown name gives the same text
// whichever flag held it. Callers get here when findGroup returned 0, the value this code takes as
// "no such group".
MStatus noGroup(const std::string& name) { return refuse("no guide group named " + name); }

// No guide of the group (0: every root group) on the source side of the
// plane, but some on the other: the mirror would only remove guides.
bool planeBeyondEveryGuide(const GuideHierarchy& h, int32_t group, int axis, float center, int32_t sign) {
    // Becomes true once a guide is found wholly on the side that the mirror would clear.
    bool other = false;
    for (const GuideGroup& g : h.groups) {
        // With group 0, nested groups are passed over here and only groups whose parent is 0 are
        // looked at.
        if (group != 0 ? g.id != group : g.parent != 0) continue;
        for (uint64_t id : h.guidesInGroup(g.id)) {
            const HierarchyGuide* guide = h.findGuide(id);
            if (!guide || guide->points.empty()) continue;
            const int32_t side = guide->sideOfPlane(axis, center);
            // One guide on the source side is enough: the mirror then has something to copy, and
            // no warning is due.
            if (side == sign) return false;
            // A guide that is on neither side leaves the flag as it is. A group without guides, or
            // with guides of that kind alone, therefore ends in false and gives no warning.
            other = other || side == -sign;
        }
    }
    return other;
}

bool hasAttribute(const GuideHierarchy& hierarchy, const std::string& name) {
    // The names are held in a local so that begin and end below belong to the same vector.
    const std::vector<std::string> names = hierarchy.attributeNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Checks the name, then the -under group, and adds the group last, so a refusal leaves the
// hierarchy untouched. Without -under, parent stays 0 and the new group is a root group.
MStatus addGroup(GuideCall& call) {
    GuideHierarchy& h = *call.hierarchy;
    const std::string name = call.text("-addGroup");
    if (name.empty()) return refuse("a guide group needs a name");
    // Flags address groups by name, so a second group of the same name could not be told apart
    // from the first.
    if (h.findGroup(name) != 0) return refuse("a guide group named " + name + " exists");
    int32_t parent = 0;
    if (call.has("-under")) {
        const std::string under = call.text("-under");
        parent = h.findGroup(under);
        if (parent == 0) return noGroup(under);
    }
    h.addGroup(name, parent);
    return MStatus::kSuccess;
}

MStatus removeGroup(GuideCall& call) {
    const std::string name = call.text("-removeGroup");
    const int32_t group = call.hierarchy->findGroup(name);
    if (group == 0) return noGroup(name);
    call.hierarchy->removeGroup(group);
    return MStatus::kSuccess;
}

// Takes two arguments of one flag: index 0 is the present name, index 1 the new one. Only the
// present name is looked up here.
MStatus renameGroup(GuideCall& call) {
    const std::string name = call.text("-renameGroup", 0);
    const int32_t group = call.hierarchy->findGroup(name);
    if (group == 0) return noGroup(name);
    call.hierarchy->renameGroup(group, call.text("-renameGroup", 1));
    return MStatus::kSuccess;
}

MStatus promote(GuideCall& call) {
    const std::string name = call.text("-promote");
    const int32_t group = call.hierarchy->findGroup(name);
    if (group == 0) return noGroup(name);
    call.hierarchy->promoteGroup(group);
    return MStatus::kSuccess;
}

// Moves a group below the one given by -under. Both names are resolved first, and an unknown
// -demote name is reported before a missing or unknown parent.
MStatus demote(GuideCall& call) {
    const std::string name = call.text("-demote");
    const std::string under = call.text("-under");
    const int32_t group = call.hierarchy->findGroup(name);
    // A missing -under and an unknown -under name both give 0, so one refusal below serves both.
    // When the flag is missing, its text ends after "named".
    const int32_t parent = call.has("-under") ? call.hierarchy->findGroup(under) : 0;
    if (group == 0) return noGroup(name);
    if (parent == 0) return refuse("-demote needs -under <group>; no group named " + under);
    call.hierarchy->demoteGroup(group, parent);
    return MStatus::kSuccess;
}

// Settles the parents, the group and the numbers in that order, and calls the engine last. Parents
// come from -guide, else from the selection under -onlySelected, else they are all guides of the
// named group.
MStatus generateChildren(GuideCall& call) {
    GuideHierarchy& h = *call.hierarchy;
    std::string groupName = call.text("-generateChildren");
    // Tells "no parents asked for", which means the whole group, from "asked for but none found",
    // which is refused.
    const bool given = call.has("-guide") || call.has("-onlySelected");
    std::vector<uint64_t> parents;
    if (call.has("-guide")) {
        parents = idsFromStrings(call.texts("-guide"));
    } else if (call.has("-onlySelected")) {
        parents = call.selection;
    }
    if (given && parents.empty()) return refuse("select the guides that should get children");
    if (groupName.empty() && given) {
        // front() needs a parent to exist: the refusal above has already dealt with an empty list
        // whenever given is true.
        const HierarchyGuide* first = h.findGuide(parents.front());
        if (!first) return refuse("no guide " + std::to_string(parents.front()));
        // If the guide's group cannot be found, groupName stays empty and the lookup below
        // decides.
        const GuideGroup* group = h.group(first->group);
        if (group) groupName = group->name;
    }
    const int32_t group = h.findGroup(groupName);
    if (group == 0) return noGroup(groupName);
    // An unknown guide ID gets the same refusal as a guide of another group. When the group text
    // was empty, the first parent set the group, so it is a later one that can fail here.
    for (uint64_t id : parents) {
        const HierarchyGuide* guide = h.findGuide(id);
        if (!guide || guide->group != group)
            return refuse("the chosen parents must all be in one group (" + groupName + ")");
    }
    const int count = flagInt(call.args, "-count", 5);
    if (count < 1 || count > 1000) return refuse("-count must be between 1 and 1000");
    // The count is per parent: a group of thousands of parents would make
    // millions of guides, past what the hierarchy (and memory) holds.
    const size_t parentCount = given ? parents.size() : h.guidesInGroup(group).size();
    // For example, 101 parents x 1000 make 101000 and are refused, while 101 x 990 make 99990 and
    // pass. This runs after the range check on count, so the cast cannot turn a negative count
    // into a huge one.
    if (parentCount * static_cast<size_t>(count) > kMaxGeneratedChildren)
        return refuse("-generateChildren makes at most " + std::to_string(kMaxGeneratedChildren) +
                      " guides at once, not " + std::to_string(parentCount) + " parents x -count " +
                      std::to_string(count));
    ChildGenerationParams params;
    params.count = static_cast<uint64_t>(count);
    // Pairs each flag with the field it fills and its default. A new float parameter needs one
    // more row, and the loop below then gives it the same finite check.
    const std::pair<const char*, std::pair<float*, double>> numbers[] = {
        {"-rootSpread", {&params.root_spread, 0.8}},
        {"-tipSpread", {&params.tip_spread, 1.0}},
        {"-twist", {&params.twist, 0.0}},
        {"-jitter", {&params.jitter, 0.1}},
        {"-tubeScale", {&params.child_tube_scale, 0.35}},
    };
    for (const auto& [flag, target] : numbers) {
        // An empty optional means that the number is not finite as a float. That covers nan and
        // inf, and also 1e39, which is past the largest float.
        const std::optional<float> value = finiteFlag(call, flag, target.second);
        if (!value) return refuseNotFinite(flag);
        *target.first = *value;
    }
    // A negative seed is widened with its sign before it becomes unsigned: -1 turns into
    // 18446744073709551615, so it stays distinct from 1.
    params.seed = static_cast<uint64_t>(static_cast<int64_t>(flagInt(call.args, "-seed", 0)));
    const std::string childName = call.has("-name") ? call.text("-name") : groupName + "_children";
    int32_t children = 0;
    try {
        // A null parent list asks for children of the whole group. The list is passed only when
        // the caller chose parents, and by then it is known not to be empty.
        children = h.generateChildren(group, childName, params, given ? &parents : nullptr);
    } catch (const std::bad_alloc&) {
        // The engine takes room for every child first and changes nothing.
        return refuse("-generateChildren: not enough memory for " + std::to_string(parentCount) + " parents x -count " +
                      std::to_string(count) + " children");
    } catch (const std::invalid_argument& e) {
        // Children past what the process can take are refused by the engine
        // before any is made.
        return refuse(e.what());
    }
    // Counts the guides of the group that the engine returned, so the result is what was made and
    // not parents x count worked out again.
    setCountResult(h.guidesInGroup(children).size());
    return MStatus::kSuccess;
}

// Targets are the -guide IDs or the selection. An empty list is refused before the new parent's ID
// is read, and the result is the number of targets passed on.
MStatus reparent(GuideCall& call) {
    const std::vector<uint64_t> targets = explicitTargets(call, *call.hierarchy);
    if (targets.empty()) return refuse("-reparent: give -guide IDs or select guides");
    call.hierarchy->reparent(targets, parseGuideId(call.text("-reparent")));
    setCountResult(targets.size());
    return MStatus::kSuccess;
}

// Every -guide is checked before any is changed, so a bad one later in the
// list leaves the earlier ones as they were (nothing is committed anyway).
MStatus lockOrUnlock(GuideCall& call, bool lock) {
    GuideHierarchy& h = *call.hierarchy;
    const std::vector<std::string> texts = call.texts("-guide");
    for (const std::string& text : texts) {
        const HierarchyGuide* guide = h.findGuide(parseGuideId(text));
        if (!guide) return refuse("no guide " + text);
        // Parent 0 marks a primary guide. The rule holds for unlocking too, as both commands share
        // this loop.
        if (guide->parent == 0) return refuse("guide " + text + " is a primary guide; only children lock");
    }
    // The second pass starts once the whole list has passed, so the IDs parsed here are known to
    // exist and to be children.
    for (const std::string& text : texts) {
        if (lock) {
            h.lock(parseGuideId(text));
        } else {
            h.unlock(parseGuideId(text));
        }
    }
    return MStatus::kSuccess;
}

MStatus lock(GuideCall& call) { return lockOrUnlock(call, true); }
MStatus unlock(GuideCall& call) { return lockOrUnlock(call, false); }

MStatus clear(GuideCall& call) {
    // The scale is read before the hierarchy is replaced, as the assignment below would lose it.
    // Guides, groups and attributes go, and the scale is put back.
    const float scale = call.hierarchy->groomScale;
    *call.hierarchy = GuideHierarchy();
    call.hierarchy->setGroomScale(scale);
    return MStatus::kSuccess;
}

// Mirrors one group, or every group when the name is "*". Group, axis and centre are checked in
// that order, so the first bad one is the one reported.
MStatus mirror(GuideCall& call) {
    GuideHierarchy& h = *call.hierarchy;
    const std::string name = call.text("-mirror");
    const bool all = name == "*";
    // 0 stands for "all" here and for "not found" from findGroup, so the check below also looks at
    // the all flag.
    const int32_t group = all ? 0 : h.findGroup(name);
    if (!all && group == 0) return noGroup(name);
    const int axis = parseAxis(call.has("-axis") ? call.text("-axis") : "x");
    if (axis < 0) return refuse("-axis takes x, y or z");
    // A plane at NaN puts every guide on the far side, where the mirror
    // deletes them.
    const std::optional<float> center = finiteFlag(call, "-center", 0.0);
    if (!center) return refuseNotFinite("-center");
    // The positive side is the source unless -fromNegative is given. The same choice is passed to
    // the check below as sign 1 or -1.
    const bool fromPositive = !call.has("-fromNegative");
    // This has to run before the mirror, which changes the guides that it looks at. It only warns:
    // the edit still goes ahead.
    if (planeBeyondEveryGuide(h, all ? 0 : group, axis, *center, fromPositive ? 1 : -1))
        MGlobal::displayWarning(
            "quorvaneGuides: the mirror plane lies beyond every guide: none is on its source side, and the guides on "
            "the other side are removed");
    const std::vector<uint64_t> made =
        all ? h.mirrorAll(axis, *center, fromPositive) : h.mirrorGroup(group, axis, *center, fromPositive);
    MPxCommand::setResult(idTexts(made));
    return MStatus::kSuccess;
}

MStatus setAttribute(GuideCall& call) {
    const std::string name = call.text("-setAttribute");
    if (name.empty() || !call.has("-value")) return refuse("-setAttribute needs a name and -value");
    const std::optional<float> value = finiteFlag(call, "-value", 0.0);
    if (!value) return refuseNotFinite("-value");
    const std::vector<uint64_t> targets = explicitTargets(call, *call.hierarchy);
    uint64_t missing = 0;
    // All targets are checked before the first is written. allExist hands back the ID to name in
    // the refusal.
    if (!allExist(*call.hierarchy, targets, missing)) return refuse("no guide " + std::to_string(missing));
    for (uint64_t id : targets) call.hierarchy->setAttribute(id, name, *value);
    setCountResult(targets.size());
    return MStatus::kSuccess;
}

MStatus removeAttribute(GuideCall& call) {
    const std::string name = call.text("-removeAttribute");
    if (!hasAttribute(*call.hierarchy, name)) return refuse("no guide attribute named " + name);
    call.hierarchy->removeAttribute(name);
    return MStatus::kSuccess;
}

MStatus renameAttribute(GuideCall& call) {
    const std::string from = call.text("-renameAttribute", 0);
    const std::string to = call.text("-renameAttribute", 1);
    // The old name is checked first, so an unknown attribute is reported even if the new name is
    // empty as well.
    if (!hasAttribute(*call.hierarchy, from)) return refuse("no guide attribute named " + from);
    if (to.empty()) return refuse("-renameAttribute needs a new name");
    call.hierarchy->renameAttribute(from, to);
    return MStatus::kSuccess;
}

// Shared by -resample and -previewResample. It works on the signed int, so negative numbers fail
// here before either caller casts to unsigned.
bool segmentsInRange(int n) { return n >= 1 && n <= 256; }

// Rebuilds the target guides with n segments and keeps the groups' own segment counts in step
// where a whole group or the whole groom is meant. The result is the number that the engine's
// resample returns.
MStatus resample(GuideCall& call) {
    GuideHierarchy& h = *call.hierarchy;
    const int n = flagInt(call.args, "-resample", 0);
    if (!segmentsInRange(n)) return refuse("-resample takes 1 to 256 segments");
    const std::vector<uint64_t> targets = targetsOrAll(call, h);
    if (targets.empty()) return refuse("the groom has no guides to resample");
    const bool groupWide = usesWholeGroom(call);
    const auto segments = static_cast<uint32_t>(n);
    // With -group, that group's count is set. Otherwise the counts of all groups change only if
    // the whole groom is meant; for single guides they stay as they are.
    if (call.has("-group")) {
        const int32_t group = h.findGroup(call.text("-group"));
        if (group != 0) h.setGroupSegments(group, segments);
    } else if (groupWide) {
        // The loop runs over a copy of the groups because its body calls a method that changes the
        // hierarchy owning the list.
        for (const GuideGroup& group : std::vector<GuideGroup>(h.groups)) h.setGroupSegments(group.id, segments);
    }
    setCountResult(h.resample(targets, segments, groupWide));
    return MStatus::kSuccess;
}

// Gives 0 both when -group is missing and when it names no group, so each caller needs a single
// check.
int32_t namedGroup(const GuideCall& call) {
    return call.has("-group") ? call.hierarchy->findGroup(call.text("-group")) : 0;
}

MStatus setGroupSegments(GuideCall& call) {
    const int32_t group = namedGroup(call);
    if (group == 0) return refuse("-setGroupSegments needs -group, a guide group of the groom");
    // A negative count must not wrap into a valid one: the engine refuses it as it refuses 257.
    const int n = flagInt(call.args, "-setGroupSegments", 0);
    call.hierarchy->setGroupSegments(group, n < 0 ? 257u : static_cast<uint32_t>(n));
    return MStatus::kSuccess;
}

MStatus resetGroupSegments(GuideCall& call) {
    const int32_t group = namedGroup(call);
    if (group == 0) return refuse("-resetGroupSegments needs -group, a guide group of the groom");
    // A count below 1 is read as a group without guides. Otherwise the count goes back to the
    // caller as the result.
    const int32_t count = call.hierarchy->resetGroupSegments(group);
    if (count < 1) return refuse("the group has no guides");
    MPxCommand::setResult(static_cast<int>(count));
    return MStatus::kSuccess;
}

MStatus notAGroom() { return refuse("not a groom"); }

// Resamples a copy and hands it to the shape as its preview. It does not touch call.hierarchy, so
// there is nothing for the command to commit.
MStatus previewResample(GuideCall& call) {
    if (!call.shape) return notAGroom();
    const int n = flagInt(call.args, "-previewResample", 0);
    if (!segmentsInRange(n)) return refuse("-previewResample takes 1 to 256 segments");
    std::shared_ptr<const GuideHierarchy> root = call.shape->rootGuides();
    if (!root) return refuse("the groom has no guides");
    // The shape shares its root guides as const, so the resample needs a hierarchy of its own to
    // write to.
    auto copy = std::make_shared<GuideHierarchy>(*root);
    const uint32_t rebuilt = copy->resample(targetsOrAll(call, *copy), static_cast<uint32_t>(n), usesWholeGroom(call));
    if (const MStatus shown = call.shape->setPreviewHierarchy(copy, true); !shown)
        return refuse(shown.errorString().asChar());
    // Set after the shape has taken the preview, so a refused preview reports no count.
    setCountResult(rebuilt);
    return MStatus::kSuccess;
}

// A null hierarchy takes the preview away.
MStatus endPreview(GuideCall& call) {
    if (!call.shape) return notAGroom();
    if (const MStatus shown = call.shape->setPreviewHierarchy(nullptr, true); !shown)
        return refuse(shown.errorString().asChar());
    return MStatus::kSuccess;
}

// Returns the segments of each target guide, read from the stored hierarchy and not from a
// preview.
MStatus pointCounts(GuideCall& call) {
    if (!call.shape) return notAGroom();
    std::string error;
    std::shared_ptr<const GuideHierarchy> stored = call.shape->storedHierarchy(&error);
    if (!stored) return refuse(error);
    MIntArray counts;
    for (uint64_t id : targetsOrAll(call, *stored)) {
        // A guide of 4 points counts 3 segments. An empty one counts 0, because size() - 1 on an
        // unsigned 0 would wrap. Targets that are not found are skipped, which makes the array
        // shorter than the target list.
        if (const HierarchyGuide* guide = stored->findGuide(id))
            counts.append(guide->points.empty() ? 0 : static_cast<int>(guide->points.size() - 1));
    }
    MPxCommand::setResult(counts);
    return MStatus::kSuccess;
}

}  // namespace

const std::vector<GuideAction>& groupEditActions() {
    // Built on the first call and returned by reference from then on. The kind has to suit the
    // handler: those marked shape check call.shape themselves, while those marked edit use
    // call.hierarchy without a null check.
    static const std::vector<GuideAction> actions = {
        {"-endPreview", ActionKind::shape, endPreview},
        {"-pointCounts", ActionKind::shape, pointCounts},
        {"-previewResample", ActionKind::shape, previewResample},
        {"-addGroup", ActionKind::edit, addGroup},
        {"-removeGroup", ActionKind::edit, removeGroup},
        {"-renameGroup", ActionKind::edit, renameGroup},
        {"-promote", ActionKind::edit, promote},
        {"-demote", ActionKind::edit, demote},
        {"-generateChildren", ActionKind::edit, generateChildren},
        {"-reparent", ActionKind::edit, reparent},
        {"-lock", ActionKind::edit, lock},
        {"-unlock", ActionKind::edit, unlock},
        {"-clear", ActionKind::edit, clear},
        {"-mirror", ActionKind::edit, mirror},
        {"-setAttribute", ActionKind::edit, setAttribute},
        {"-removeAttribute", ActionKind::edit, removeAttribute},
        {"-renameAttribute", ActionKind::edit, renameAttribute},
        {"-resample", ActionKind::edit, resample},
        {"-setGroupSegments", ActionKind::edit, setGroupSegments},
        {"-resetGroupSegments", ActionKind::edit, resetGroupSegments},
    };
    return actions;
}

}  // namespace quorvane::maya
