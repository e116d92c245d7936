#pragma once

// Frame numbers and times in seconds, converted by one rule every host
// keeps: a rate that is not positive or not finite counts as 24, and a whole
// rate slowed by 1000/1001 (23.976, 29.97, ...) is taken as that exact
// fraction, so frames and times convert back and forth without drift.

namespace quorvane {

// The rate itself when it is above 0 and finite, else 24.
double validFramesPerSecond(double framesPerSecond);

// The whole rate N when the rate is N x 1000/1001, else 0.
double ntscBaseRate(double framesPerSecond);

// The rate made valid and exact: 23.976 gives 24000/1001.
double exactFramesPerSecond(double framesPerSecond);

// The time in seconds of a (possibly fractional) frame number.
double frameToSeconds(double frame, double framesPerSecond);

// The (fractional) frame number of a time; the inverse of frameToSeconds.
double secondsToFrame(double seconds, double framesPerSecond);

}  // namespace quorvane
