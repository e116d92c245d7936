#pragma once

#include <quorvane/nodes/graph_edit.h>

#include <nlohmann/json.hpp>
#include <quorvane/platform/json_take_apart.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// The graph's JSON (map-backed, so its text lists keys sorted) and the node
// paths the edit's renames, groups and ungroups moved, in order.
struct GraphEdit::State {
    State() = default;
    State(const State&) = default;
    State& operator=(const State&) = default;
    // An edit dropped while a shortage unwinds frees its graph without the
    // library's destructor, which allocates.
    ~State() { quorvane::platform::takeApartJson(graph); }

    nlohmann::json graph;
    std::vector<std::pair<std::string, std::string>> moved;
};

}  // namespace quorvane
