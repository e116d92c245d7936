#pragma once

// The shipped example's groom with its guides simulated, for tests of a groom
// whose bake or guide cache names what its file may not hold.

#include "foundation/text/test_files.h"

#include <quorvane/platform/json.h>
#include <quorvane/platform/json_parse.h>

#include <string>

namespace quorvane::cli::testing {

// The groom's text: a Simulate node "sim" between the guides and what read
// them, its bake and the guide cache given as `bake` and `guides` name them
// (none for null).
inline std::string simulatedPatchGroom(const nlohmann::json& bake, const nlohmann::json& guides) {
    nlohmann::json groom = platform::parseJsonC(
        quorvane::testing::readTestFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom"));
    nlohmann::json& graph = groom["graph"];
    graph["nodes"].push_back({{"name", "sim"}, {"type", "Simulate"}, {"params", nlohmann::json::object()}});
    for (nlohmann::json& link : graph["connections"])
        if (link["from"] == "guides") link["from"] = "sim";
    graph["connections"].push_back({{"from", "guides"}, {"input", "guides"}, {"to", "sim"}});
    if (!bake.is_null()) groom["simCaches"] = {{"sim", bake}};
    if (!guides.is_null()) groom["guideCache"] = guides;
    return groom.dump();
}

}  // namespace quorvane::cli::testing
