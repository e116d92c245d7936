#pragma once

// Which strand channels reach, are written by and are read by each node of a
// graph, found from the graph JSON and the node types' declarations alone:
// nothing is evaluated.

#include <string>
#include <vector>

namespace quorvane {

// The report as compact JSON: node name -> {"incoming", "overwrites",
// "reads", "writes"}. guideMaps are the maps painted on the guides, which a
// Guides node turns into channels. GraphError "the graph is not a JSON
// object" for a text that is neither blank nor an object.
std::string graphChannels(const std::string& graphJson, const std::vector<std::string>& guideMaps);

}  // namespace quorvane
