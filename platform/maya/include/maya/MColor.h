/*
 * Holds four float channels, opaque black by default.
 */
#pragma once

class MColor {
public:
    enum MColorType { kRGB, kHSV, kCMY, kCMYK };
    MColor() = default;
    MColor(float rr, float gg, float bb, float aa = 1.0f) : r(rr), g(gg), b(bb), a(aa) {}
    /* Compares exactly, alpha included, so colours that differ by rounding are unequal. */
    bool operator==(const MColor& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
    bool operator!=(const MColor& c) const { return !(*this == c); }
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
};
