#pragma once

// A long computation the user may interrupt with Esc; a test sets the check
// at which the interrupt is seen and reads the status texts shown.

#include <maya/MString.h>

class MComputation {
public:
    MComputation() = default;
    void beginComputation(bool showProgressBar = false, bool isInterruptable = true, bool useWaitCursor = true);
    void endComputation();
    bool isInterruptRequested();
    static bool getProgressBarSupported() { return false; }
    void setProgressRange(int minValue, int maxValue);
    void setProgress(int value);
    // The text beside the progress bar; false when no computation runs.
    bool setProgressStatus(const MString& status);
    int progress() const { return progress_; }

private:
    bool running_ = false;
    int progress_ = 0;
};
