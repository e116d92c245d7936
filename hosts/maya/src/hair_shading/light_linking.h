#pragma once

// The lights Maya's light linking keeps off a groom: from the scene's light
// linker nodes ("ignore" and "link" entries for the shape, its transform and
// its shading groups) and the default light set.

#include <maya/MDagPath.h>

#include <vector>

namespace quorvane::maya {

// The ignored lights' paths in depth-first walk order; empty for an invalid
// path. Records its figures in the hair shading statistics' "linking".
std::vector<MDagPath> ignoredLightsOf(const MDagPath& shapePath);

}  // namespace quorvane::maya
