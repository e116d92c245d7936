#include "guides_cmd.h"

#include <maya/M3dView.h>
#include <maya/MGlobal.h>

#include <exception>
#include <string>

namespace quorvane::maya {

namespace {

template <class Step>
MStatus guarded(const char* label, Step&& step) {
    try {
        return step();
    } catch (const std::exception& error) {
        MGlobal::displayError(MString("Quorvane ") + label + ": " + error.what());
    } catch (...) {
        MGlobal::displayError(MString("Quorvane ") + label + ": unexpected error");
    }
    return MStatus::kFailure;
}

// Guide edits change what the viewport draws without touching a plug the
// views watch, so an interactive redo or undo asks for a redraw.
MStatus refreshedAfter(const MStatus& status) {
    if (status && MGlobal::mayaState() == MGlobal::kInteractive) M3dView::scheduleRefreshAllViews();
    return status;
}

}  // namespace

MStatus GuidesCmd::body(const MArgList&) { return MStatus::kSuccess; }

MStatus GuidesCmd::doIt(const MArgList& args) {
    return guarded("GuidesCmd::doIt", [&] { return body(args); });
}

MStatus GuidesCmd::redoIt() {
    return guarded("GuidesCmd::redoIt", [&] { return refreshedAfter(modifier.doIt()); });
}

MStatus GuidesCmd::undoIt() {
    return guarded("GuidesCmd::undoIt", [&] { return refreshedAfter(modifier.undoIt()); });
}

}  // namespace quorvane::maya
