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

// The whole frame a sample belongs to: a run by a step below 1 makes
// several samples of each whole frame, and they are of one version of every
// file read. floor(frame + 1e-6): a sample a rounding below a whole frame
// (1 + 3 x 1/3) is of that frame.
double wholeFrameOf(double frame);

// Most frames one run (an export, a console render) may make.
constexpr double kMaxFrames = 1000000.0;

// The number of frames from first to last by step, floor((last - first) /
// step + 1e-6) + 1 in double (the 1e-6 absorbs rounding: 1 to 2 by 0.1 makes
// 11). NaN when an input is NaN.
double frameCountOf(double first, double last, double step);

// std::invalid_argument "the frame range makes more than 1000000 frames: use
// a larger step" when the count is above kMaxFrames; with nanFails also when
// it is NaN.
void checkFrameCount(double first, double last, double step, bool nanFails);

}  // namespace quorvane
