#pragma once

// Questions about the colour nodes feeding a graph's output, shared by the
// hair look and the statistics.

#include <string>
#include <vector>

namespace quorvane {

struct GraphDocument;
class Operator;

// The first node of the type met walking from the output; null when none.
const Operator* activeNode(const GraphDocument& graph, const std::string& type, std::string* path = nullptr);
// The Blend nodes whose two inputs are coloured by different colour nodes.
std::vector<std::string> colorBlendNodes(const GraphDocument& graph);
bool isColorNodeType(const std::string& type);

}  // namespace quorvane
