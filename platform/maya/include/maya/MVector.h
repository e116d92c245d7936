/*
 * Provides a three-component double vector whose arithmetic returns new values; normalize() is the
 * one named method that changes the object. The operators carry the products: * is a scale, a dot
 * product or a matrix transform depending on its operand, and ^ is the cross product.
 */
#pragma once

#include <cmath>

class MMatrix;

class MVector {
public:
    MVector() = default;
    MVector(double xx, double yy, double zz = 0.0) : x(xx), y(yy), z(zz) {}
    explicit MVector(const class MPoint& point);

    double length() const { return std::sqrt(x * x + y * y + z * z); }
    // A zero-length vector comes back unchanged, which avoids dividing by zero.
    MVector normal() const {
        const double l = length();
        return l > 0.0 ? MVector(x / l, y / l, z / l) : *this;
    }
    MVector& normalize() { return *this = normal(); }
    MVector operator+(const MVector& o) const { return MVector(x + o.x, y + o.y, z + o.z); }
    MVector operator-(const MVector& o) const { return MVector(x - o.x, y - o.y, z - o.z); }
    MVector operator-() const { return MVector(-x, -y, -z); }
    MVector operator*(double s) const { return MVector(x * s, y * s, z * s); }
    MVector operator/(double s) const { return MVector(x / s, y / s, z / s); }
    double operator*(const MVector& o) const { return x * o.x + y * o.y + z * o.z; }
    // The order of operands sets the sign: (1,0,0)^(0,1,0) gives (0,0,1), and swapping them gives
    // (0,0,-1).
    MVector operator^(const MVector& o) const {
        return MVector(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
    }
    // Row vector times matrix: directions ignore the translation row.
    MVector operator*(const MMatrix& m) const;
    bool operator==(const MVector& o) const { return x == o.x && y == o.y && z == o.z; }
    // Any index above 1 reads z; nothing is range-checked.
    double operator[](unsigned int i) const { return i == 0 ? x : i == 1 ? y : z; }
    double& operator[](unsigned int i) { return i == 0 ? x : i == 1 ? y : z; }

    double x = 0.0, y = 0.0, z = 0.0;
};

inline MVector operator*(double s, const MVector& v) { return v * s; }
