#pragma once

// The guide command's guarded steps. Its body (the guide edits it gathers
// into the modifier) is the editing tools'; this class is what every step
// runs inside: an exception is shown and fails the step instead of reaching
// Maya, and a redo or undo that changed the scene refreshes the views.

#include <maya/MArgList.h>
#include <maya/MDGModifier.h>
#include <maya/MPxCommand.h>
#include <maya/MStatus.h>

namespace quorvane::maya {

class GuidesCmd : public MPxCommand {
public:
    static void* creator() { return new GuidesCmd; }

    MStatus doIt(const MArgList& args) override;
    MStatus redoIt() override;
    MStatus undoIt() override;
    // Only a call that put changes into the modifier goes on the undo queue.
    bool isUndoable() const override { return undoable; }

protected:
    // Gathers the command's edits into `modifier`; nothing here.
    virtual MStatus body(const MArgList& args);

    MDGModifier modifier;
    bool undoable = false;
};

}  // namespace quorvane::maya
