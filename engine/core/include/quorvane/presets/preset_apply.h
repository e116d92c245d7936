#pragma once

// A preset reaching a groom's graph: its graph and controls fitted to the
// groom's size, and its control values written into a graph's carriers.

#include <optional>
#include <string>

namespace quorvane {

// The preset's graph fitted to size, its own fields dropped, its object
// backdrops kept as the last key; compact.
std::string presetGraphJson(const std::string& presetText, std::optional<double> size);

// The preset's "controls" fitted to size, compact; "{}" when it has none.
std::string presetControlsJson(const std::string& presetText, std::optional<double> size);

// The graph with each control's value ("ctl_" + name in controlsText)
// written into the Control nodes, Expression variables and "paramControls"
// that name it; compact. A carrier whose control is missing or of the wrong
// kind stays as it is. std::runtime_error when the graph is not a JSON object.
std::string applyPresetControlsToGraph(const std::string& graphText, const std::string& controlsText);

}  // namespace quorvane
