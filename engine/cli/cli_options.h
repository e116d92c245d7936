#pragma once

// Reading the console program's option values: number conversions with the
// program's own messages, the frame range grammar and the frame count check.

#include <cstdint>
#include <string>

#include <quorvane/graph/frame_time.h>

namespace quorvane::cli {

// Base-10 conversions as the standard ones read (leading white space and a
// sign allowed, trailing text ignored). No digits: std::invalid_argument
// "invalid stoi argument" (stof, stod); outside the type's range:
// std::out_of_range "stoi argument out of range" (stof, stod).
int32_t toInt(const std::string& text);
float toFloat(const std::string& text);
double toDouble(const std::string& text);

// The whole text one finite decimal number, as a frame number is read
// (hexadecimal, "inf", "nan" and trailing text refused); else
// std::invalid_argument "<option> takes a decimal number".
double decimalOption(const std::string& text, const std::string& option);

// "12", "1-24", "-5", "-5--2". False for anything else, and for numbers
// that are not finite.
bool parseFrameRange(const std::string& text, double* first, double* last);

// The frame count rule is the engine's, shared with the hosts' exports.
using quorvane::checkFrameCount;
using quorvane::frameCountOf;
using quorvane::kMaxFrames;

}  // namespace quorvane::cli
