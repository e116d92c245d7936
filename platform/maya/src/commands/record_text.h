#pragma once

// How the draw recorders print numbers and points: %g, comma-separated.

#include <quorvane/platform/c_number.h>

#include <maya/MPoint.h>

#include <cstdio>
#include <string>

namespace mayastandin {

inline std::string recordNumber(double v) {
    char text[32];
    quorvane::platform::snprintfC(text, sizeof text, "%g", v);
    return text;
}

inline std::string recordPoint(const MPoint& p) {
    return recordNumber(p.x) + "," + recordNumber(p.y) + "," + recordNumber(p.z);
}

}  // namespace mayastandin
