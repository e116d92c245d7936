#pragma once

// Reading the console program's option values: number conversions with the
// program's own messages, the frame range grammar and the frame count check.

#include <cstdint>
#include <string>

#include <quorvane/graph/frame_time.h>

namespace quorvane::cli {

// How every number option of every command is read: as the standard
// conversions read (whole numbers in base 10; leading white space and a sign
// allowed; trailing text ignored, so "0.5x" is 0.5). No digits: std::invalid_argument "invalid
// stoi argument" (stof, stod); outside the type's range: std::out_of_range
// "stoi argument out of range" (stof, stod). "inf" and "nan" convert: each
// command says where such a value is refused.
int32_t toInt(const std::string& text);
float toFloat(const std::string& text);
double toDouble(const std::string& text);

// A frame read by toDouble; an infinity or NaN names no frame:
// std::invalid_argument "<option> must be a finite number".
double toFrame(const std::string& text, const std::string& option);

// "12", "1-24", "-5", "-5--2". False for anything else, and for numbers
// that are not finite.
bool parseFrameRange(const std::string& text, double* first, double* last);

// The frame count rule is the engine's, shared with the hosts' exports.
using quorvane::checkFrameCount;
using quorvane::frameCountOf;
using quorvane::kMaxFrames;

}  // namespace quorvane::cli
