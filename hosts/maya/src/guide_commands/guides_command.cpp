#include "guides_command.h"

#include "command_frame.h"
#include "groom_lookup.h"
#include "groom_shape.h"
#include "guide_actions.h"
#include "guide_call.h"
#include "guide_flags.h"
#include "guide_reading.h"
#include "node_settings.h"
#include "scalp_reading.h"

#include <maya/MArgDatabase.h>
#include <maya/MFnDependencyNode.h>

#include <quorvane/guides/guide_hierarchy.h>

namespace quorvane::maya {

namespace {

const GuideAction* findAction(const std::string& flag) {
    for (const auto* family : {&selectionActions(), &groupEditActions(), &tubeActions(), &curveActions()}) {
        for (const GuideAction& action : *family) {
            if (flag == action.flag) return &action;
        }
    }
    return nullptr;
}

// An empty text is an empty hierarchy; any other is parsed, scaled and
// evaluated on the scalp. Null, with the "guideData: " text, when it does
// not parse.
std::shared_ptr<GuideHierarchy> readGuideData(const std::string& text, const std::shared_ptr<const ScalpMesh>& scalp,
                                              float scale, std::string& error) {
    if (text.empty()) {
        auto empty = std::make_shared<GuideHierarchy>();
        empty->setGroomScale(scale);
        return empty;
    }
    return buildHierarchy(text, scalp, &error, scale);
}

}  // namespace

MSyntax GuidesCommand::newSyntax() { return guidesSyntax(); }

MStatus GuidesCommand::body(const MArgList& argList) {
    MStatus status;
    MArgDatabase args(syntax(), argList, &status);
    if (!status) return status;
    MDagPath path;
    if (!resolveGroomShape(status, guidesCommandName, args, path)) return MStatus::kFailure;

    const char* chosen = nullptr;
    int actions = 0;
    for (const GuideFlag& flag : guideFlags()) {
        if (flag.action && args.isFlagSet(flag.longName)) {
            ++actions;
            chosen = flag.longName;
        }
    }
    if (actions != 1) return refuse("give exactly one action flag");
    // Names and texts end in guideData, which is JSON: one that is not UTF-8
    // is refused here rather than failing the store with the writer's error.
    for (const GuideFlag& flag : guideFlags()) {
        if (flag.first != MSyntax::kString) continue;
        const unsigned texts = flag.second == MSyntax::kString ? 2 : 1;
        if (flagNotUtf8(args, {{flag.longName, texts}})) return refuse(notUtf8Text(flag.longName));
    }
    const GuideAction* action = findAction(chosen);
    if (!action) return refuse(std::string(chosen) + " is not available in this build");

    GuideCall call{args, path.node(), nullptr, changes};
    call.shape = dynamic_cast<GroomShape*>(MFnDependencyNode(call.node).userNode());
    call.selection = readGuideSelection(call.node);

    // What the loaded shape serves itself, before guideData is read.
    if (action->kind == ActionKind::shape) return action->run(call);
    if (call.shape && std::string(chosen) == "-listGroups") {
        // The shape keeps no hierarchy for an empty text and names no error
        // then; that groom has no groups, which the guideData copy says.
        std::string error;
        std::shared_ptr<const GuideHierarchy> stored = call.shape->storedHierarchy(&error);
        if (!stored && !error.empty()) return refuse(error);
        if (stored) {
            MPxCommand::setResult(groupLines(*stored, transformNameOf(call.node)));
            return MStatus::kSuccess;
        }
    }

    call.guideData = MFnDependencyNode(call.node).findPlug("guideData", true);
    call.scalp = readCombinedScalp(call.node);
    std::string error;
    call.hierarchy = readGuideData(call.guideData.asString().asChar(), call.scalp, readGroomScale(call.node), error);
    if (!call.hierarchy) return refuse(error);

    if (!action->run(call)) return MStatus::kFailure;
    switch (action->kind) {
        case ActionKind::selection:
            undoable = true;
            return redoIt();
        case ActionKind::edit:
            return call.unchanged ? MStatus::kSuccess : commit(call);
        default:
            return MStatus::kSuccess;
    }
}

MStatus GuidesCommand::commit(GuideCall& call) {
    const MStatus queued = call.changes.setString(call.guideData, storedText(*call.hierarchy, call.scalp.get()).c_str());
    if (!queued) return refuse(queued.errorString().asChar());
    undoable = true;
    return redoIt();
}

}  // namespace quorvane::maya
