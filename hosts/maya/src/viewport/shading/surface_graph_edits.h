#pragma once

// The text edits that turn Maya's hair tube surface graph into one of the
// plug-in's surface graphs; false when an anchor the graph needs is missing.

#include "surface_graphs.h"

#include <string>

namespace quorvane::maya {

bool adaptSurfaceGraph(std::string& graph, const SurfaceGraphRow& row);

// One graph input (a property referring to a node's input).
std::string graphInput(const std::string& type, const std::string& name, const std::string& ref,
                       const std::string& semantic = "", bool varying = false);
// The same as one indented line of a properties block.
std::string graphInputLine(const std::string& type, const std::string& name, const std::string& ref,
                           const std::string& semantic = "", bool varying = false);
std::string graphValue(const std::string& type, const std::string& name, const std::string& value);

}  // namespace quorvane::maya
