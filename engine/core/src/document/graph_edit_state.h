#pragma once

#include <quorvane/nodes/graph_edit.h>

#include <quorvane/platform/json.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// The graph's JSON (map-backed, so its text lists keys sorted) and the node
// paths the edit's renames, groups and ungroups moved, in order.
struct GraphEdit::State {
    nlohmann::json graph;
    std::vector<std::pair<std::string, std::string>> moved;
};

}  // namespace quorvane
