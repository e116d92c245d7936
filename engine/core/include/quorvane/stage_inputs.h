#pragma once

// What a node takes from its input values before it runs: the strands it
// needs, and whether its previous result may be patched in place of a rebuild.

#include <quorvane/node_value.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class StrandSet;

// The strands of input i; GraphError "<name>: strands input not connected"
// for input 0, "<name>: input <i> is not connected" for another, when the
// value is missing or holds anything but strands.
std::shared_ptr<const StrandSet> requireStrands(const std::vector<NodeValue>& inputs, std::size_t index,
                                                const std::string& nodeName);
std::shared_ptr<const StrandSet> requireStrands(const std::vector<NodeValue>& inputs, const std::string& nodeName);

// The previous output's strands when they match strands in strand and point
// counts; null otherwise.
std::shared_ptr<const StrandSet> reusableOutput(const NodeValue& previous, const StrandSet& strands);

}  // namespace quorvane
