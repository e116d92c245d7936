#pragma once

// Reading the console program's option values: number conversions with the
// program's own messages, the frame range grammar and the frame count check.

#include <cstdint>
#include <string>

namespace quorvane::cli {

// Base-10 conversions as the standard ones read (leading white space and a
// sign allowed, trailing text ignored). No digits: std::invalid_argument
// "invalid stoi argument" (stof, stod); outside the type's range:
// std::out_of_range "stoi argument out of range" (stof, stod).
int32_t toInt(const std::string& text);
float toFloat(const std::string& text);
double toDouble(const std::string& text);

// "12", "1-24", "-5", "-5--2". False for anything else, and for numbers
// that are not finite.
bool parseFrameRange(const std::string& text, double* first, double* last);

// Most frames one run may write.
constexpr double kMaxFrames = 1000000.0;

// The number of frames of a run, floor((last - first) / step + 1e-6) + 1,
// computed in double. NaN when an input is NaN.
double frameCountOf(double first, double last, double step);

// std::invalid_argument "the frame range makes more than 1000000 frames: use
// a larger step" when the count is above kMaxFrames; with nanFails also when
// it is NaN.
void checkFrameCount(double first, double last, double step, bool nanFails);

}  // namespace quorvane::cli
