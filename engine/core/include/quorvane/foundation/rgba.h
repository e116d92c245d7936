#pragma once

namespace quorvane {

// A colour with alpha, four 32-bit floats: the per-corner value of a mesh's
// colour sets.
struct Rgba {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    constexpr Rgba() = default;
    constexpr Rgba(float rIn, float gIn, float bIn, float aIn) : r(rIn), g(gIn), b(bIn), a(aIn) {}
};

static_assert(sizeof(Rgba) == 4 * sizeof(float), "Rgba must be four packed floats");

inline bool operator==(const Rgba& x, const Rgba& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
inline bool operator!=(const Rgba& x, const Rgba& y) { return !(x == y); }

}  // namespace quorvane
