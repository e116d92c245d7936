// A frame far past a Simulate node's start asks every frame between to be
// stepped and cached: each way the console program and the server step a
// simulation refuses that before the first frame, naming the frame.

#include "commands.h"
#include "foundation/text/test_files.h"
#include "mcp_test_support.h"
#include "open_grooms.h"

#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

using nlohmann::json;

// The example's groom with its guides simulated before they shape the strands.
std::string simulatedPatch() {
    json groom = json::parse(quorvane::testing::readTestFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom"));
    json& graph = groom["graph"];
    graph["nodes"].push_back({{"name", "sim"}, {"type", "Simulate"}, {"params", json::object()}});
    for (json& link : graph["connections"])
        if (link["from"] == "guides") link["from"] = "sim";
    graph["connections"].push_back({{"from", "guides"}, {"input", "guides"}, {"to", "sim"}});
    return groom.dump();
}

class FarSimulationFrame : public testing::ToolScratch {};

TEST_F(FarSimulationFrame, EveryWayOfSteppingRefusesItBeforeTheFirstFrame) {
    const std::string groomFile = path("sim.groom");
    quorvane::testing::writeTestFile(groomFile, simulatedPatch());
    const std::string refusal = "simulating to frame 2147483647 (Simulate 'sim' ";
    const auto console = [](const std::vector<std::string>& args) {
        std::ostringstream out, err;
        const int status = runCli(args, out, err);
        return std::to_string(status) + " " + err.str();
    };
    const auto said = [](const json& answer) { return answer.dump(); };

    ASSERT_FALSE(call("open_groom", {{"path", "sim.groom"}, {"name", "s"}}).contains("error"));
    // Each entry's answer for a frame far on, and for a near frame.
    const struct {
        const char* entry;
        std::function<std::string(const std::string& frame)> step;
    } entries[] = {
        {"eval",
         [&](const std::string& frame) { return console({"eval", groomFile, "-o", path("out.abc"), "-f", frame}); }},
        {"bake-scales",
         [&](const std::string& frame) { return console({"bake-scales", groomFile, "-o", path("maps"), "-f", frame}); }},
        {"mcp evaluate",
         [&](const std::string& frame) {
             return said(call("evaluate", {{"groom", "s"}, {"frame", std::stod(frame)}}));
         }},
        {"mcp render_preview",
         [&](const std::string& frame) {
             tools_->impl().grooms.at("s").frame = std::stod(frame);
             return said(call("render_preview", {{"groom", "s"}, {"size", 64}}));
         }},
        {"mcp export",
         [&](const std::string& frame) {
             return said(call("export", {{"groom", "s"}, {"path", "out.usda"}, {"frames", std::stod(frame)}}));
         }},
    };
    for (const auto& entry : entries) {
        const std::string far = entry.step("3e9");
        EXPECT_NE(far.find(refusal), std::string::npos) << entry.entry << ": " << far.substr(0, 600);
        const std::string near = entry.step("3");
        EXPECT_EQ(near.find("simulating to frame"), std::string::npos) << entry.entry << ": " << near.substr(0, 600);
    }
    // Nothing was stepped past the near frames.
    const auto status = groom("s").scene->session->simulationStatus();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_LE(status[0].frames, 3u);
}

}  // namespace
}  // namespace quorvane::cli
