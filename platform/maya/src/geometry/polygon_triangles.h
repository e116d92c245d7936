#pragma once

// A polygon's triangles as Maya gives them: inside the polygon, so a concave
// face is split by its inside, not fanned across its notch.

#include <maya/MFloatPoint.h>

#include <array>
#include <vector>

namespace mayastandin {

// The n - 2 triangles of a polygon of n corners, as corner positions 0 .. n - 1
// in the polygon's own winding. The fan from corner 0 where it stays inside (every
// convex polygon); otherwise ears clipped in the polygon's plane. A polygon with
// no area or one that crosses itself has no inside and keeps the fan.
std::vector<std::array<int, 3>> polygonTriangles(const std::vector<MFloatPoint>& corners);

}  // namespace mayastandin
