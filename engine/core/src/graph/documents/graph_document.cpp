/*
 * Looks up node ids, input slots and names for a graph document, throwing GraphError for an
 * unknown node name, an unknown input or a missing output.
 */
#include <quorvane/graph/graph_document.h>

#include <quorvane/graph/graph_error.h>

#include <vector>

namespace quorvane {

uint32_t GraphDocument::nodeId(const std::string& name) const {
    const auto found = names.find(name);
    if (found == names.end()) throw GraphError("unknown node '" + name + "'");
    return found->second;
}

uint32_t GraphDocument::outputNode() const {
    // Id 0 means that no output node is set.
    if (output == 0) throw GraphError("the document has no output node");
    return output;
}

std::size_t inputIndex(const Graph& graph, uint32_t id, const std::string& port) {
    const std::vector<PortSpec> specs = graph.inputSpecs(id);
    // The position in the spec list is the slot number, and the first match wins.
    for (std::size_t slot = 0; slot < specs.size(); ++slot)
        if (specs[slot].name == port) return slot;
    throw GraphError(graph.operatorOf(id).typeName() + " has no input '" + port + "'");
}

std::string GraphDocument::nodeName(uint32_t id) const {
    return names.firstNameOf(id);
}

}  // namespace quorvane
