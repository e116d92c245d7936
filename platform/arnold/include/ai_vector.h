/*
 * Float vectors of three and two components, zero by default, stored in arrays as raw bytes.
 */
#pragma once

struct AtVector {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    AtVector() = default;
    AtVector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};

struct AtVector2 {
    float x = 0.0f, y = 0.0f;
    AtVector2() = default;
    AtVector2(float x_, float y_) : x(x_), y(y_) {}
};
