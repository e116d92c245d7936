#pragma once

// The progress bar of a multi-frame export, with cancel on Esc: one per
// command run, ended when it goes away.

#include <maya/MComputation.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

namespace quorvane::maya {

class ExportProgress {
public:
    ExportProgress(const MString& command, unsigned frames) : command_(command), frames_(frames) {}
    ~ExportProgress() { end(); }
    ExportProgress(const ExportProgress&) = delete;
    ExportProgress& operator=(const ExportProgress&) = delete;

    // Opens the interruptible progress bar over the frames and shows frame 0.
    void begin();
    void end();
    bool open() const { return open_; }
    // At the check before frame i: moves the bar and the status to it.
    void showFrame(unsigned i);
    bool escPressed() { return open_ && computation_.isInterruptRequested(); }
    // "<command>: cancelled (Esc) after i of N frames", failed.
    MStatus cancelled(unsigned i) const;

private:
    MString command_;
    unsigned frames_ = 0;
    bool open_ = false;
    MComputation computation_;
};

}  // namespace quorvane::maya
