#pragma once

// Numbers as a file or a renderer's argument text writes them, whatever
// locale the host process has chosen: a host that called setlocale for its
// users' language would otherwise read "12.5" as 12 under a decimal comma.

namespace quorvane {
namespace platform {

// strtof in the C locale: the same sign, exponent, hex, inf and nan forms
// and leading blanks, with '.' as the decimal point.
float strtofC(const char* text, char** end);

}  // namespace platform
}  // namespace quorvane
