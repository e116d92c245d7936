#include "scene_changes.h"

#include "command_frame.h"
#include "groom_shape.h"

namespace quorvane::maya {

namespace {

MStatus named(const MPlug& plug, const MStatus& status) {
    if (status) return status;
    return MStatus(MStatus::kFailure, MString(plugChangeFailure(plug, status).c_str()));
}

}  // namespace

MStatus SceneChanges::queue(const MPlug& plug, const std::function<MStatus(MDGModifier&)>& edit) {
    auto modifier = std::make_unique<MDGModifier>();
    const MStatus queued = named(plug, edit(*modifier));
    if (!queued) return queued;
    changes_.push_back({plug, std::move(modifier)});
    return queued;
}

MStatus SceneChanges::setValue(const MPlug& plug, const MObject& data) {
    return queue(plug, [&](MDGModifier& m) { return m.newPlugValue(plug, data); });
}

MStatus SceneChanges::setString(const MPlug& plug, const MString& value) {
    return queue(plug, [&](MDGModifier& m) { return m.newPlugValueString(plug, value); });
}

MStatus SceneChanges::setInt(const MPlug& plug, int value) {
    return queue(plug, [&](MDGModifier& m) { return m.newPlugValueInt(plug, value); });
}

MStatus SceneChanges::connect(const MPlug& source, const MPlug& destination) {
    return queue(destination, [&](MDGModifier& m) { return m.connect(source, destination); });
}

MStatus SceneChanges::disconnect(const MPlug& source, const MPlug& destination) {
    return queue(destination, [&](MDGModifier& m) { return m.disconnect(source, destination); });
}

MStatus SceneChanges::doIt() {
    for (; made_ < changes_.size(); ++made_) {
        Change& change = changes_[made_];
        const MStatus status = change.modifier->doIt();
        if (status) continue;
        // What the failed modifier did before its refusal goes too.
        change.modifier->undoIt();
        undoIt();
        return named(change.plug, status);
    }
    return MStatus::kSuccess;
}

MStatus SceneChanges::undoIt() {
    MStatus first = MStatus::kSuccess;
    while (made_ > 0) {
        Change& change = changes_[--made_];
        const MStatus status = change.modifier->undoIt();
        if (!status && first) first = named(change.plug, status);
    }
    return first;
}

MStatus makeChanges(SceneChanges& changes, const MString& command) {
    const MStatus status = changes.doIt();
    if (!status) MGlobal::displayError(command + ": " + status.errorString());
    return status;
}

MStatus undoChanges(SceneChanges& changes, const MString& command) {
    const MStatus status = changes.undoIt();
    if (!status) MGlobal::displayError(command + ": " + status.errorString());
    return status;
}

}  // namespace quorvane::maya
