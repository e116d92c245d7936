#pragma once

// The step reports of a debug stroke: after each tool step, the time it took
// on the CPU, the time spent waiting for the GPU, and what the shape and the
// viewport did, as one JSON object per step. Host-free: the caller hands in
// the shape's and viewport's facts and the wait.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvane::maya {

// The steady clock in milliseconds the reports read; tests replace it
// (an empty function restores the steady clock).
using StepClock = std::function<double()>;
void setStepClock(StepClock clock);
double stepClockNow();

struct StepFacts {
    double computeMs = 0.0;         // the shape's last compute
    long long changedStrands = -1;  // -1: all or not recorded
    std::string draw = "{}";        // the viewport's update timings
    std::string stats = "{}";       // the graph statistics, "{}" while pending
    bool pending = false;
};

// "{"computeMs": ..., "changedStrands": ..., "cpuMs": ..., "gpuWaitMs": ...,
// "draw": <draw>, "stats": <stats>, "pending": true|false}".
std::string stepReportJson(const StepFacts& facts, double cpuMs, double gpuWaitMs);

// Keeps the step times and reports of one debug stroke in the caller's
// vectors.
class StepRecorder {
public:
    StepRecorder(std::vector<double>& times, std::vector<std::string>& reports) : times_(times), reports_(reports) {}

    // Clears both lists; the first step is timed from now.
    void begin();
    // Ends a step: with sync, waits for the GPU through `waitForGpu`; then
    // appends the step time and the report of the facts read afterwards.
    void record(bool sync, const std::function<void()>& waitForGpu, const std::function<StepFacts()>& facts);

private:
    std::vector<double>& times_;
    std::vector<std::string>& reports_;
    double mark_ = 0.0;
};

// The step times in milliseconds separated by single spaces.
std::string stepTimesText(const std::vector<double>& times);
// The reports as one JSON array.
std::string stepReportsArray(const std::vector<std::string>& reports);

// QUORVANE_DEBUG_STROKE_SYNC's switch: on when its first character is '1'.
bool debugStrokeSyncWanted();

}  // namespace quorvane::maya
