/*
 * Holds a position with a homogeneous w that defaults to 1, and converts to and from MVector,
 * which has no w. Adding or subtracting a vector and scaling by a number leave w as it was.
 */
#pragma once

#include <maya/MVector.h>

class MMatrix;

class MPoint {
public:
    MPoint() = default;
    MPoint(double xx, double yy, double zz = 0.0, double ww = 1.0) : x(xx), y(yy), z(zz), w(ww) {}
    MPoint(const MVector& v) : x(v.x), y(v.y), z(v.z) {}

    MPoint operator+(const MVector& v) const { return MPoint(x + v.x, y + v.y, z + v.z, w); }
    MPoint operator-(const MVector& v) const { return MPoint(x - v.x, y - v.y, z - v.z, w); }
    // Ignores both w values, and so does distanceTo; call cartesianize first on points whose w is
    // not 1.
    MVector operator-(const MPoint& p) const { return MVector(x - p.x, y - p.y, z - p.z); }
    MPoint operator*(double s) const { return MPoint(x * s, y * s, z * s, w); }
    // Row vector times matrix, the devkit's convention (translation in row 3).
    MPoint operator*(const MMatrix& m) const;
    MPoint& operator*=(const MMatrix& m) { return *this = *this * m; }
    // Exact and without dividing by w: (1, 2, 3, 1) and (2, 4, 6, 2) compare unequal.
    bool operator==(const MPoint& p) const { return x == p.x && y == p.y && z == p.z && w == p.w; }
    double distanceTo(const MPoint& p) const { return (*this - p).length(); }
    // (2, 4, 6, 2) becomes (1, 2, 3, 1). A point with w = 0 comes back unchanged, which avoids a
    // division by zero.
    MPoint cartesianize() const { return w != 0.0 && w != 1.0 ? MPoint(x / w, y / w, z / w, 1.0) : *this; }
    double operator[](unsigned int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    double& operator[](unsigned int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }

    static const MPoint origin;
    double x = 0.0, y = 0.0, z = 0.0, w = 1.0;
};

// Defined here because it reads MPoint's members, which needs the complete class.
inline MVector::MVector(const MPoint& p) : x(p.x), y(p.y), z(p.z) {}
