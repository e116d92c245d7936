/*
 * Holds single-precision points and vectors, with conversions from the double-precision MPoint and
 * MVector.
 */
#pragma once

#include <maya/MPoint.h>

class MFloatPoint {
public:
    MFloatPoint() = default;
    MFloatPoint(float xx, float yy, float zz = 0.0f, float ww = 1.0f) : x(xx), y(yy), z(zz), w(ww) {}
    /* Implicit, so an MPoint can be passed where an MFloatPoint is wanted; w is carried over, not
       divided out. */
    MFloatPoint(const MPoint& p)
        : x(static_cast<float>(p.x)),
          y(static_cast<float>(p.y)),
          z(static_cast<float>(p.z)),
          w(static_cast<float>(p.w)) {}
    /* Exact and per component: (2, 0, 0, 2) differs from (1, 0, 0, 1). */
    bool operator==(const MFloatPoint& p) const { return x == p.x && y == p.y && z == p.z && w == p.w; }
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

class MFloatVector {
public:
    MFloatVector() = default;
    MFloatVector(float xx, float yy, float zz = 0.0f) : x(xx), y(yy), z(zz) {}
    MFloatVector(const MVector& v)
        : x(static_cast<float>(v.x)), y(static_cast<float>(v.y)), z(static_cast<float>(v.z)) {}
    bool operator==(const MFloatVector& v) const { return x == v.x && y == v.y && z == v.z; }
    float x = 0.0f, y = 0.0f, z = 0.0f;
};
