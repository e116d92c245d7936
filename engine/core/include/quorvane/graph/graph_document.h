#pragma once

// A graph together with what its JSON form adds: the names its nodes carry,
// the output node, editor positions and the editor's own data kept as text.

#include <quorvane/graph/graph.h>
#include <quorvane/graph/node_names.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace quorvane {

// A node's place in the node editor.
struct NodePosition {
    double x = 0.0;
    double y = 0.0;
};

struct GraphDocument {
    Graph graph;
    // Every node read from JSON has exactly one entry.
    NodeNames names;
    // The node whose result is the groom; 0 until read or set.
    uint32_t output = 0;
    // Keyed by node name, not id.
    std::map<std::string, NodePosition> positions;
    // Editor data the engine keeps without reading: compact JSON or empty.
    std::string backdrops;
    std::string pins;

    // GraphError "unknown node '<name>'" when no node has the name.
    uint32_t nodeId(const std::string& name) const;
    // The first name in name order that carries the id; empty when none.
    std::string nodeName(uint32_t id) const;
    // The output node's id; GraphError "the document has no output node"
    // when there is none, for every caller that runs or reads the output.
    uint32_t outputNode() const;
};

// The slot of the node's input port of that name among Graph::inputSpecs
// (operator inputs, then exposed params); the first match wins. GraphError
// "<type> has no input '<port>'" when none matches.
std::size_t inputIndex(const Graph& graph, uint32_t id, const std::string& port);

}  // namespace quorvane
