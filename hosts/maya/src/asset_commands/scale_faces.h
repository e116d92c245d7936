#pragma once

// Which scale each triangle of a scales mesh belongs to.

#include <quorvane/scales/scales.h>

#include <cstdint>
#include <vector>

namespace quorvane::maya {

// One entry per triangle: the scale whose triangle range holds it, 0 for a
// triangle in none.
std::vector<int> triangleScales(const ScaleMesh& mesh);

}  // namespace quorvane::maya
