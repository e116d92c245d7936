#pragma once

namespace quorvane {

// The frame of a time in seconds: a rate that is not positive or not finite
// counts as 24, and rates near an NTSC rate (base x 1000/1001) use it exactly.
double secondsToFrame(double seconds, double framesPerSecond);

// The seconds of a frame count, under the same rate rules.
double frameToSeconds(double frames, double framesPerSecond);

}  // namespace quorvane
