#pragma once

// A groom graph with extra nodes between its width and output nodes, as the
// render tests build variants of the example groom.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quorvane::testing {

// The graph with `chain` between "width" and what it fed, in order; each
// node takes the one before on "strands" unless it names another "input".
inline nlohmann::json graphThrough(nlohmann::json graph, const std::vector<nlohmann::json>& chain) {
    std::string last = "width";
    for (nlohmann::json node : chain) {
        const std::string name = node["name"];
        const std::string input = node.value("input", "strands");
        node.erase("input");
        for (nlohmann::json& c : graph["connections"])
            if (c["from"] == last) c["from"] = name;
        graph["connections"].push_back({{"from", last}, {"input", input}, {"to", name}});
        graph["nodes"].push_back(node);
        last = name;
    }
    return graph;
}

}  // namespace quorvane::testing
