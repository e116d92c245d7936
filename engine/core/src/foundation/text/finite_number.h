#pragma once

#include <quorvane/platform/c_number.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace quorvane::detail {

// Spelled the way Python prints it, so a caller sees the value it passed.
inline std::string numberText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0.0 ? "inf" : "-inf";
    char text[32];
    quorvane::platform::snprintfC(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace quorvane::detail
