#include "sim_fixture.h"

#include "camera_solve_cmd.h"
#include "node_scene.h"
#include "simulate_cmd.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MPlug.h>
#include <mayastandin/scene.h>

#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <sstream>

namespace quorvane::maya::testing {

void SimCommandsTest::SetUp() {
    ToolsPatchTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check
    // registration would go on over a half-built scene.
    if (HasFatalFailure()) return;
    MObject plugin;
    MFnPlugin fn(plugin, "Quorvane", "0.35.2");
    ASSERT_TRUE(fn.registerCommand(SimulateCmd::commandName, SimulateCmd::creator, SimulateCmd::newSyntax));
    ASSERT_TRUE(fn.registerCommand(CameraSolveCmd::commandName, CameraSolveCmd::creator, CameraSolveCmd::newSyntax));
}

bool SimCommandsTest::run(const std::string& command) {
    // Clearing first keeps messages of earlier commands out of errors() and warnings().
    mayastandin::clearLogs();
    return static_cast<bool>(mayastandin::runCommand(command, false));
}

std::string SimCommandsTest::result() const { return mayastandin::lastResult(); }

std::vector<double> SimCommandsTest::resultNumbers() const {
    std::vector<double> numbers;
    std::istringstream in(result());
    // Reading stops at the first token that is no number; an empty result gives an empty vector.
    for (double value; in >> value;) numbers.push_back(value);
    return numbers;
}

std::vector<std::string> SimCommandsTest::errors() const { return mayastandin::messagesOf("error"); }
std::vector<std::string> SimCommandsTest::warnings() const { return mayastandin::messagesOf("warning"); }

void SimCommandsTest::addSimulateNodes(int count) {
    nlohmann::json graph =
        quorvane::platform::parseJsonC(MFnDependencyNode(groom.shape).findPlug("graph", true).asString().asChar());
    std::string upstream = "guides";
    for (int i = 0; i < count; ++i) {
        const std::string name = "sim" + std::to_string(i);
        graph["nodes"].push_back(
            {{"name", name}, {"type", "Simulate"}, {"version", 1}, {"params", nlohmann::json::object()}});
        graph["connections"].push_back({{"from", upstream}, {"to", name}, {"input", "guides"}});
        upstream = name;
    }
    // With count 2 the chain becomes guides, sim0, sim1, interpolate. The test on "to" spares the
    // new guides to sim0 link.
    for (auto& connection : graph["connections"])
        if (connection["from"] == "guides" && connection["to"] == "interpolate") connection["from"] = upstream;
    setText(groom.shape, "graph", graph.dump());
}

}  // namespace quorvane::maya::testing
