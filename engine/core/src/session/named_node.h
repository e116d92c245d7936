#pragma once

// The node a host names, looked up in the graph the session built: shared by
// the views and the scalp history, which both take node paths from hosts.

#include <quorvane/graph/graph_document.h>
#include <quorvane/nodes/graph_edit.h>

#include <cstdint>
#include <map>
#include <string>

namespace quorvane {

// The node a host names, through the renames of the graph's building; 0
// when the graph has none of that name.
inline uint32_t findNamed(const GraphDocument& graph, const std::map<std::string, std::string>& renames,
                          const std::string& name) {
    const auto found = graph.names.find(resolveRenamedNode(renames, name));
    return found == graph.names.end() ? 0 : found->second;
}

}  // namespace quorvane
