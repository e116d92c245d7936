#pragma once

// Fixed views over the flat test scalp (the plane y = 0), both looking down -y
// on a 200 × 200 port.

#include <quorvane/tools/tool_view.h>

#include <array>

namespace quorvane::testing {

// Pixel x = 10·x + 100, pixel y = 100 − 10·z; the near plane is y = 10.
inline std::array<double, 16> topOrthoMatrix() {
    std::array<double, 16> m{};
    m[0] = 0.1;
    m[9] = -0.1;
    m[6] = -0.1;
    m[15] = 1.0;
    return m;
}

// A 90-degree perspective camera at (0, 5, 0), near 0.1, far 100.
inline std::array<double, 16> topPerspectiveMatrix() {
    const double a = 100.1 / -99.9, b = -20.0 / 99.9;
    std::array<double, 16> m{};
    m[0] = 1.0;
    m[9] = -1.0;
    m[6] = a;
    m[14] = -5.0 * a + b;
    m[7] = -1.0;
    m[15] = 5.0;
    return m;
}

inline ToolView topOrthoView() { return ToolView(topOrthoMatrix(), 200.0, 200.0); }
inline ToolView topPerspectiveView() { return ToolView(topPerspectiveMatrix(), 200.0, 200.0); }

}  // namespace quorvane::testing
