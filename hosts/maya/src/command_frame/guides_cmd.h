#pragma once

// The guide command's guarded steps. Its body (the guide edits it gathers
// into its scene changes) is the editing tools'; this class is what every step
// runs inside: an exception is shown and fails the step instead of reaching
// Maya, and a redo or undo that changed the scene refreshes the views.

#include "scene_changes.h"

#include <maya/MArgList.h>
#include <maya/MPxCommand.h>
#include <maya/MStatus.h>

namespace quorvane::maya {

class GuidesCmd : public MPxCommand {
public:
    static constexpr const char* kName = "quorvaneGuides";

    static void* creator() { return new GuidesCmd; }

    MStatus doIt(const MArgList& args) override;
    MStatus redoIt() override;
    MStatus undoIt() override;
    // Only a call that queued changes goes on the undo queue.
    bool isUndoable() const override { return undoable; }

protected:
    // Gathers the command's edits into `changes`; nothing here.
    virtual MStatus body(const MArgList& args);

    SceneChanges changes;
    bool undoable = false;
};

}  // namespace quorvane::maya
