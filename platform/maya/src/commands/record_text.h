#pragma once

// How the draw recorders print numbers and points: %g, comma-separated.

#include <maya/MPoint.h>

#include <cstdio>
#include <string>

namespace mayastandin {

inline std::string recordNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

inline std::string recordPoint(const MPoint& p) {
    return recordNumber(p.x) + "," + recordNumber(p.y) + "," + recordNumber(p.z);
}

}  // namespace mayastandin
