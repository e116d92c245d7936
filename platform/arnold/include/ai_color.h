/*
 * A colour of three floats, black by default, passed by value.
 */
#pragma once

struct AtRGB {
    float r = 0.0f, g = 0.0f, b = 0.0f;
    AtRGB() = default;
    AtRGB(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}
};
