#pragma once

// Graph JSON refitted to a groom scale: every param that measures something
// (a length, a width, a density, an amount per length) and the host controls
// that drive such params scale with it. Units come from the node specs, a
// Script node's own declarations or the inner param a Compound exposes.

#include <map>
#include <optional>
#include <string>

namespace quorvane {

// "length" and "width" scale by r, "density" by 1 / r^2, "perLength" by
// 1 / r; every other unit word has no factor.
std::optional<double> unitFactor(const std::string& unit, double ratio);

// The graph with its measuring params scaled; the text as it is for a scale
// without effect (not finite, not positive, within 1e-9 of 1) or text that is
// not a graph object. A blank text stands for the default graph.
std::string scaleGraphJson(const std::string& graphText, double scale);

// Control name to factor for the controls that drive measuring params or
// measuring Expression variables; the first unit met wins. Empty for a scale
// without effect or text that is not a graph.
std::map<std::string, double> controlScaleFactors(const std::string& graphText, double scale);

}  // namespace quorvane
