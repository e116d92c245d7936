#pragma once

// Grooms the procedural's tests evaluate: the shipped patch example and
// variants of it with other nodes, written beside the tests.

#include "procedural_data.h"

#include <quorvane/groom/groom_file.h>

#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace quorvane::renderman::test {

inline std::string patchPath() { return std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom"; }

// The patch with its Scatter density and the nodes chained between its Width
// and Output nodes. One file per process: tests run side by side.
inline std::string patchVariant(const std::string& name, double density, const std::vector<nlohmann::json>& nodes) {
    GroomFile file = readGroomFile(patchPath());
    nlohmann::json graph = quorvane::platform::parseJsonC(file.data.graphJson);
    for (nlohmann::json& node : graph.at("nodes"))
        if (node.at("type") == "Scatter") node["params"]["density"] = density;
    nlohmann::json& connections = graph.at("connections");
    std::string from = "width";
    for (const nlohmann::json& node : nodes) {
        graph.at("nodes").push_back(node);
        connections.push_back({{"from", from}, {"to", node.at("name")}, {"input", "strands"}});
        from = node.at("name").get<std::string>();
    }
    for (nlohmann::json& c : connections)
        if (c.at("to") == "output") c["from"] = from;
    file.data.graphJson = graph.dump();
    const std::string path =
        std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + name + "_" + std::to_string(getpid()) + ".groom";
    writeGroomFile(path, file);
    return path;
}

inline nlohmann::json node(const std::string& name, const std::string& type,
                           nlohmann::json params = nlohmann::json::object()) {
    return {{"name", name}, {"type", type}, {"params", std::move(params)}};
}

inline ProceduralData dataFor(const std::string& path) {
    ProceduralData data;
    data.fileName = path;
    return data;
}

}  // namespace quorvane::renderman::test
