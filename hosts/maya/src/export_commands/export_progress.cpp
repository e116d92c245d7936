/*
 * Drives Maya's computation bar for an export. Once begin has opened it, showFrame moves it and
 * end closes it; while it is closed both return at once, so the destructor's end does nothing
 * after an explicit one.
 */
#include "export_progress.h"

#include "command_frame.h"

namespace quorvane::maya {

void ExportProgress::begin() {
    computation_.beginComputation(true, true, true);
    computation_.setProgressRange(0, static_cast<int>(frames_));
    open_ = true;
    showFrame(0);
}

void ExportProgress::end() {
    if (!open_) return;
    open_ = false;
    computation_.endComputation();
}

void ExportProgress::showFrame(unsigned i) {
    if (!open_) return;
    computation_.setProgress(static_cast<int>(i));
    MString status("Quorvane: writing frame ");
    // The index starts at 0 and the text at 1: i = 0 with 3 frames reads "writing frame 1 of 3".
    status += i + 1;
    status += " of ";
    status += frames_;
    status += " (Esc cancels)";
    computation_.setProgressStatus(status);
}

MStatus ExportProgress::cancelled(unsigned i) const {
    MString message("cancelled (Esc) after ");
    message += i;
    message += " of ";
    message += frames_;
    message += " frames";
    return reportCommandError(command_, message);
}

}  // namespace quorvane::maya
