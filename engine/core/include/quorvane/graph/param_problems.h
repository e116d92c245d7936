#pragma once

// Params a node holds that it has no use for: a name it does not have (a
// misspelt key in a groom file) or a value of a kind its param cannot read
// (text where a number goes). The node still evaluates as it reads them;
// these words tell the user, in the words the MCP server refuses them with.

#include <string>
#include <vector>

namespace quorvane {

class Operator;

// One text per such param, in the order of the node's stored params; none
// when every param is one the node reads. nodeName names the node.
std::vector<std::string> paramProblems(const Operator& op, const std::string& nodeName);

}  // namespace quorvane
