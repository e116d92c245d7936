// MTimer follows only the stand-in's steady clock, which moves forward only.

#include <maya/MTimer.h>
#include <mayastandin/steady_clock.h>

#include <gtest/gtest.h>

namespace {

TEST(StandinTimer, MeasuresTheAdvancedClockBetweenBeginAndEnd) {
    MTimer timer;
    EXPECT_EQ(timer.elapsedTime(), 0.0);
    timer.beginTimer();
    mayastandin::advanceSteadyClock(250'000'000);
    timer.endTimer();
    EXPECT_DOUBLE_EQ(timer.elapsedTime(), 0.25);
    // Ending again measures from the same beginning.
    mayastandin::advanceSteadyClock(250'000'000);
    timer.endTimer();
    EXPECT_DOUBLE_EQ(timer.elapsedTime(), 0.5);
    timer.clear();
    EXPECT_EQ(timer.elapsedTime(), 0.0);
}

TEST(StandinTimer, TheClockNeverGoesBack) {
    const int64_t before = mayastandin::steadyClockNanoseconds();
    mayastandin::advanceSteadyClock(-5);
    EXPECT_EQ(mayastandin::steadyClockNanoseconds(), before);
    MTimer timer;
    timer.beginTimer();
    timer.endTimer();
    EXPECT_EQ(timer.elapsedTime(), 0.0);
}

}  // namespace
