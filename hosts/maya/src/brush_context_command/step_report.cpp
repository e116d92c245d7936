/*
 * Times the steps of a debug stroke and writes each one as a JSON object. StepRecorder::begin sets
 * a mark, and each record measures from that mark, builds the report and sets the mark anew, so
 * begin must come before the first record. Times come from stepClockNow, which uses one
 * replaceable clock shared by the whole process.
 */
#include "step_report.h"

#include <quorvane/platform/c_number.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace quorvane::maya {

namespace {

StepClock& clockHook() {
    static StepClock clock;
    return clock;
}

}  // namespace

void setStepClock(StepClock clock) { clockHook() = std::move(clock); }

double stepClockNow() {
    if (clockHook()) return clockHook()();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(now).count();
}

std::string stepReportJson(const StepFacts& facts, double cpuMs, double gpuWaitMs) {
    // A compute time, a strand count and two clock spans fit the buffer.
    char head[224];
    quorvane::platform::snprintfC(
        head, sizeof head,
        "{\"computeMs\": %.3f, \"changedStrands\": %lld, \"cpuMs\": %.3f, \"gpuWaitMs\": %.3f, \"draw\": ",
        facts.computeMs, facts.changedStrands, cpuMs, gpuWaitMs);
    // The draw and stats texts can be of any length, so they are appended outside the fixed
    // buffer. They go in unescaped and must already be valid JSON.
    std::string text = head;
    text += facts.draw;
    text += ", \"stats\": ";
    text += facts.stats;
    text += ", \"pending\": ";
    text += facts.pending ? "true" : "false";
    text += "}";
    return text;
}

void StepRecorder::begin() {
    times_.clear();
    reports_.clear();
    mark_ = stepClockNow();
}

void StepRecorder::record(bool sync, const std::function<void()>& waitForGpu, const std::function<StepFacts()>& facts) {
    // Read before the wait, to split the step into CPU time and GPU wait. Without sync the two
    // readings follow each other directly and the wait is close to zero.
    const double t1 = stepClockNow();
    if (sync && waitForGpu) waitForGpu();
    const double t2 = stepClockNow();
    const double stepMs = t2 - mark_;
    const double cpuMs = t1 - mark_;
    times_.push_back(stepMs);
    reports_.push_back(stepReportJson(facts ? facts() : StepFacts(), cpuMs, stepMs - cpuMs));
    // The mark is read again after the facts, so gathering them counts towards neither this step
    // nor the next.
    mark_ = stepClockNow();
}

std::string stepTimesText(const std::vector<double>& times) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    // The default six digits would cut 1234.5678 to 1234.57.
    text.precision(10);
    for (size_t i = 0; i < times.size(); ++i) text << (i ? " " : "") << times[i];
    return text.str();
}

std::string stepReportsArray(const std::vector<std::string>& reports) {
    std::string text = "[";
    for (size_t i = 0; i < reports.size(); ++i) {
        if (i) text += ", ";
        text += reports[i];
    }
    return text + "]";
}

bool debugStrokeSyncWanted() {
    const char* value = std::getenv("QUORVANE_DEBUG_STROKE_SYNC");
    return value && value[0] == '1';
}

}  // namespace quorvane::maya
