#pragma once

// The plug changes one command makes, done and undone as one step. Maya's
// modifier says that one of its edits failed but not which, so each change
// is a modifier of its own: the command's error names the plug the scene
// refused and gives Maya's reason.

#include <maya/MDGModifier.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <functional>
#include <memory>
#include <vector>

namespace quorvane::maya {

class SceneChanges {
public:
    // Queue a change of the plug (a connection changes its destination);
    // one Maya refuses to queue fails with "could not set <node.attribute>:
    // <reason>" and queues nothing.
    MStatus setValue(const MPlug& plug, const MObject& data);
    MStatus setString(const MPlug& plug, const MString& value);
    MStatus setInt(const MPlug& plug, int value);
    MStatus connect(const MPlug& source, const MPlug& destination);
    MStatus disconnect(const MPlug& source, const MPlug& destination);

    // Makes the changes not made yet, in the order queued, all or none: the
    // first that fails takes back itself and those made before it, and its
    // status says "could not set <node.attribute>: <reason>".
    MStatus doIt();
    // Takes back every change made, the last first; the first failure is
    // the status, named as doIt names it.
    MStatus undoIt();

    bool empty() const { return changes_.empty(); }

private:
    struct Change {
        MPlug plug;
        std::unique_ptr<MDGModifier> modifier;
    };
    MStatus queue(const MPlug& plug, const std::function<MStatus(MDGModifier&)>& edit);

    std::vector<Change> changes_;
    size_t made_ = 0;
};

// A command's changes made, or undone; a failure is also shown as the
// command's error line "<command>: could not set <node.attribute>: <reason>".
MStatus makeChanges(SceneChanges& changes, const MString& command);
MStatus undoChanges(SceneChanges& changes, const MString& command);

}  // namespace quorvane::maya
