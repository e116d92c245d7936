#include "guides_cmd.h"

#include "command_frame.h"
#include "scene_changes.h"

#include <maya/M3dView.h>
#include <maya/MGlobal.h>

namespace quorvane::maya {

namespace {

// Guide edits change what the viewport draws without touching a plug the
// views watch, so an interactive redo or undo asks for a redraw.
MStatus refreshedAfter(const MStatus& status) {
    if (status && MGlobal::mayaState() == MGlobal::kInteractive) M3dView::scheduleRefreshAllViews();
    return status;
}

}  // namespace

MStatus GuidesCmd::body(const MArgList&) { return MStatus::kSuccess; }

MStatus GuidesCmd::doIt(const MArgList& args) {
    return runGuarded("GuidesCmd::doIt", [&] { return body(args); });
}

MStatus GuidesCmd::redoIt() {
    return runGuarded("GuidesCmd::redoIt", [&] { return refreshedAfter(makeChanges(changes, kName)); });
}

MStatus GuidesCmd::undoIt() {
    return runGuarded("GuidesCmd::undoIt", [&] { return refreshedAfter(undoChanges(changes, kName)); });
}

}  // namespace quorvane::maya
