#pragma once

// The steady clock MTimer reads in the stand-in. It starts at 0, never goes
// back and is not touched by reset(): tests move it explicitly. Tests only.

#include <cstdint>

namespace mayastandin {

int64_t steadyClockNanoseconds();
// Moves the clock on; a negative step is refused (the clock is steady).
void advanceSteadyClock(int64_t nanoseconds);

}  // namespace mayastandin
