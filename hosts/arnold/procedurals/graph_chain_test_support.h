#pragma once

// A groom graph with extra nodes between its width and output nodes, as the
// render tests build variants of the example groom.

#include <quorvane/platform/json.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

// A graph node of `type` named `name`, in the file's form.
inline nlohmann::json graphNode(const std::string& name, const char* type,
                                nlohmann::json params = nlohmann::json::object()) {
    return {{"name", name}, {"type", type}, {"version", 1}, {"params", std::move(params)}};
}

// Feathers on the strands (shafts in, barbs per shaft; 0: shafts only).
inline nlohmann::json propagateNode(int barbs) {
    nlohmann::json node =
        graphNode("propagate", "Propagate", {{"count", barbs}, {"segments", 2}, {"shaftWidth", 0.05}});
    node["input"] = "shafts";
    return node;
}

// A node for every kind of child a groom hands the renderer: feathers (their
// rachis), rigid instances of the prototype "leaf" and scales.
inline std::vector<nlohmann::json> childrenChain() {
    return {propagateNode(4), graphNode("instance", "Instance", {{"prototype", "leaf"}, {"probability", 0.5}}),
            graphNode("scales", "Scales", {{"showStrands", true}})};
}
// The groom file's stored prototypes for that chain: "leaf", one triangle.
inline nlohmann::json leafPrototypes() {
    return {{"leaf", {{"points", {0, 0, 0, 1, 0, 0, 0, 1, 0}}, {"triangles", {0, 1, 2}}}}};
}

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
