// MTimer over the stand-in's steady clock.

#include <maya/MTimer.h>
#include <mayastandin/steady_clock.h>

#include <atomic>

namespace mayastandin {
namespace {
std::atomic<int64_t> clockNanoseconds{0};
}  // namespace

int64_t steadyClockNanoseconds() { return clockNanoseconds.load(); }

void advanceSteadyClock(int64_t nanoseconds) {
    // Zero and negative steps are ignored, so a later reading is not smaller than an earlier one.
    if (nanoseconds > 0) clockNanoseconds.fetch_add(nanoseconds);
}

}  // namespace mayastandin

void MTimer::beginTimer() {
    begin_ = mayastandin::steadyClockNanoseconds();
    begun_ = true;
    // A restarted timer reads 0 until endTimer runs again, rather than mixing the new start with
    // the old end.
    ended_ = false;
}

void MTimer::endTimer() {
    end_ = mayastandin::steadyClockNanoseconds();
    ended_ = true;
}

double MTimer::elapsedTime() const {
    if (!begun_ || !ended_) return 0.0;
    // Nanoseconds to seconds: 250,000,000 gives 0.25.
    return static_cast<double>(end_ - begin_) * 1e-9;
}

void MTimer::clear() {
    begin_ = end_ = 0;
    begun_ = ended_ = false;
}
