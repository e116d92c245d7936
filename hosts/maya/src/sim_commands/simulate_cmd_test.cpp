#include "sim_fixture.h"

#include "simulate_cmd.h"

#include "foundation/threads/machine_memory.h"
#include "groom_shape.h"

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MSelectionList.h>
#include <maya/MPlug.h>
#include <mayastandin/scene.h>

#include <quorvane/session/groom_session.h>
#include <quorvane/groom/simulation_bake.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::maya::testing {
namespace {

using SimulateTest = SimCommandsTest;

TEST_F(SimulateTest, AGroomWithoutSimulateNodesReportsNothing) {
    ASSERT_TRUE(run("quorvaneSimulate -status groom1"));
    EXPECT_EQ(result(), "[]");
    ASSERT_TRUE(run("quorvaneSimulate"));
    EXPECT_EQ(result(), "[]") << "the selection, and the status by default";
    ASSERT_TRUE(run("quorvaneSimulate -nodes groom1Shape"));
    EXPECT_EQ(result(), "");
    EXPECT_TRUE(errors().empty());
}

// A bake's path is bytes: one in a folder whose name is not UTF-8 is shown
// with a replacement character, not a JSON error.
TEST(SimulationStatusJson, ABakeInAFolderWhoseNameIsNotUtf8IsShown) {
    SimulationStatus record;
    record.node = "Simulate";
    record.bakedFile = "/caches/caf\xe9/sim.qvsim";
    const nlohmann::json status = nlohmann::json::parse(simulationStatusJson({record}));
    EXPECT_EQ(status[0]["bakedFile"], "/caches/caf\xef\xbf\xbd/sim.qvsim");
}

TEST_F(SimulateTest, RefusalsNameWhatIsWrong) {
    addSimulateNodes(1);
    const struct {
        std::string command, error;
    } cases[] = {
        {"quorvaneSimulate -bake /tmp/never.abc groom1", "quorvaneSimulate: no Simulate node '' makes the groom"},
        {"quorvaneSimulate -bake /tmp/never.abc -node other groom1",
         "quorvaneSimulate: no Simulate node 'other' makes the groom"},
        {"quorvaneSimulate -node sim0 -bake /tmp/never.abc groom1", "quorvaneSimulate: bake sim0: no frames (1 to 0)"},
        {"quorvaneSimulate groom1Scalp", "quorvaneSimulate: groom1ScalpShape is not a quorvaneShape"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(run(c.command)) << c.command;
        ASSERT_EQ(errors().size(), 1u) << c.command;
        EXPECT_EQ(errors()[0], c.error) << c.command;
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/never.abc"));
    // A node without a DAG path names no groom.
    EXPECT_FALSE(run("quorvaneSimulate time1"));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "quorvaneSimulate: name a quorvaneShape");
}

TEST_F(SimulateTest, StepsStatusStampsAndBakes) {
    addSimulateNodes(2);
    ASSERT_TRUE(run("quorvaneSimulate -nodes groom1"));
    EXPECT_EQ(result(), "sim0 sim1") << "upstream first";
    ASSERT_TRUE(run("quorvaneSimulate -stamp -node nobody groom1"));
    EXPECT_EQ(result(), "0000000000000000");
    ASSERT_TRUE(run("quorvaneSimulate -stamp groom1"));
    EXPECT_EQ(result(), "0000000000000000");
    ASSERT_TRUE(run("quorvaneSimulate -stamp -node sim0 groom1"));
    const std::string stamp = result();
    ASSERT_EQ(stamp.size(), 16u);
    EXPECT_NE(stamp, "0000000000000000");

    // The first action in the order wins: stepping, not baking.
    const std::string file = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/sim106_bake.abc";
    std::filesystem::remove(file);
    ASSERT_TRUE(run("quorvaneSimulate -toFrame 5 -node sim0 -bake " + file + " groom1"));
    EXPECT_EQ(result(), "5");
    EXPECT_FALSE(std::filesystem::exists(file));

    ASSERT_TRUE(run("quorvaneSimulate groom1"));
    const std::string status = result();
    ASSERT_TRUE(run("quorvaneSimulate -status groom1"));
    EXPECT_EQ(result(), status);
    EXPECT_EQ(status, simulationStatusJson(shape->session().simulationStatus()));
    const nlohmann::json records = nlohmann::json::parse(status);
    ASSERT_EQ(records.size(), 2u);
    const char* keys[] = {"bakeStale", "baked", "bakedFile", "bakedLast", "bytes",      "frames",
                          "live",      "node",  "ranges",    "stamp",     "startFrame", "stepMs"};
    std::string keyOrder;
    for (const auto& item : records[0].items()) keyOrder += item.key() + " ";
    EXPECT_EQ(keyOrder,
              "bakeStale baked bakedFile bakedFirst bakedLast bytes frames live node ranges stamp "
              "startFrame stepMs ");
    for (const char* key : keys) EXPECT_TRUE(records[1].contains(key)) << key;
    EXPECT_EQ(records[0]["node"], "sim0");
    EXPECT_EQ(records[0]["stamp"], stamp);
    EXPECT_EQ(records[0]["ranges"], nlohmann::json::parse("[[1,5]]"));
    EXPECT_EQ(records[0]["frames"], 5);
    EXPECT_EQ(status.find(' '), std::string::npos) << "compact";

    // The bake defaults to the node's cached range and answers the stamp.
    ASSERT_TRUE(run("quorvaneSimulate -node sim0 -bake " + file + " groom1")) << errors().at(0);
    EXPECT_EQ(result(), stamp);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(run("quorvaneSimulate -node sim0 -startFrame 3 -endFrame 9 -bake " + file + " groom1"));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].rfind("quorvaneSimulate: bake sim0: frame 6 is not simulated", 0), 0u) << errors()[0];

    // Dropping every node's frames keeps an attached bake.
    GroomSession& session = shape->session();
    session.setBakedSimulation("sim1", readSimulationCache(file, "sim0", 0));
    ASSERT_TRUE(run("quorvaneSimulate -invalidate groom1"));
    EXPECT_EQ(result(), "");
    for (const SimulationStatus& record : shape->simulationStatus()) {
        EXPECT_TRUE(record.ranges.empty()) << record.node;
        EXPECT_EQ(record.frames, 0u) << record.node;
    }
    EXPECT_NE(session.bakedSimulation("sim1"), nullptr);
    std::filesystem::remove(file);
}

// Stepping and invalidating tell Maya to show the result through brushTick:
// a change of it the node refuses fails the command by the plug's name.
TEST_F(SimulateTest, ARefusedTickFailsTheCommandNamingThePlug) {
    addSimulateNodes(1);
    MPlug tick = MFnDependencyNode(groom.shape).findPlug("brushTick", true);
    ASSERT_TRUE(tick.setLocked(true));
    for (const std::string flags : {"-toFrame 3", "-invalidate"}) {
        mayastandin::clearLogs();
        EXPECT_FALSE(run("quorvaneSimulate " + flags + " groom1")) << flags;
        const std::vector<std::string> errors = mayastandin::messagesOf("error");
        EXPECT_EQ(errors, std::vector<std::string>{"quorvaneSimulate: could not set groom1Shape.brushTick: the "
                                                   "attribute 'groom1Shape.brushTick' is locked"})
            << flags;
    }
    ASSERT_TRUE(tick.setLocked(false));
}

TEST_F(SimulateTest, SteppingProblemsAreWarningsNotFailures) {
    addSimulateNodes(1);
    ASSERT_TRUE(run("quorvaneSimulate -toFrame 3 groom1"));
    EXPECT_EQ(result(), "3");
    ASSERT_TRUE(run("quorvaneSimulate -toFrame 1 groom1"));
    for (const std::string& warning : warnings()) EXPECT_EQ(warning.rfind("Quorvane: ", 0), 0u) << warning;
}

// Every stepped frame is cached: a frame far past the start, whose frames
// no machine holds, is refused before its first frame by what memory holds,
// and Esc stops a long run between frames.
TEST_F(SimulateTest, SteppingIsBoundedAndInterruptible) {
    addSimulateNodes(1);
    // In a child that an alarm stops: unbounded, the step would run for days.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        const bool stepped = run("quorvaneSimulate -toFrame 2000000000 groom1") && result() == "0";
        const std::vector<std::string> said = warnings();
        const bool refused = said.size() == 1 &&
                             said[0].find("simulation: simulating to frame 2000000000") != std::string::npos &&
                             said[0].find(" needs ") != std::string::npos;
        std::_Exit(stepped && refused && shape->simulationStatus().at(0).ranges.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused by what memory holds, at once";

    mayastandin::setInterruptAt(3);
    ASSERT_TRUE(run("quorvaneSimulate -toFrame 50 groom1"));
    mayastandin::setInterruptAt(0);
    EXPECT_EQ(result(), "3");
    EXPECT_EQ(warnings(), std::vector<std::string>{"Quorvane: the simulation was stopped after 3 frames"});
    EXPECT_EQ(shape->simulationStatus().at(0).ranges, (std::vector<std::pair<int32_t, int32_t>>{{1, 3}}));
    EXPECT_EQ(mayastandin::openComputations(), 0);
    ASSERT_TRUE(run("quorvaneSimulate -toFrame 6 groom1"));
    EXPECT_EQ(result(), "3") << "on from where it stopped";
}

// Every stepped frame stays cached: a stepping the process cannot hold is
// refused before its first frame, by the command and by a time change of
// the shape alike, naming the frame, and the shape steps on afterwards.
TEST_F(SimulateTest, ASteppingPastWhatMemoryHoldsIsRefusedBeforeItsFirstFrame) {
    addSimulateNodes(1);
    const auto lastErrorText = [&] {
        return std::string(MPlug(groom.shape, GroomShape::lastError).asString().asChar());
    };
    const struct {
        const char* entry;
        double frame;
        std::function<std::string()> step;
    } entries[] = {
        {"quorvaneSimulate -toFrame", 50000,
         [&] {
             EXPECT_TRUE(run("quorvaneSimulate -toFrame 50000 groom1"));
             EXPECT_EQ(result(), "0");
             return warnings().empty() ? std::string() : warnings().front();
         }},
        {"a time change", 3e9,
         [&] {
             MAnimControl::setCurrentTime(MTime(3e9, MTime::kFilm));
             MPlug(groom.shape, GroomShape::outStrandCount).asInt();
             return lastErrorText();
         }},
    };
    for (const auto& entry : entries) {
        // The patch's nine guides of eight points keep about 3 KB a frame.
        detail::MachineMemoryForTesting machine(uint64_t(64) << 20);
        MAnimControl::setCurrentTime(MTime(1.0, MTime::kFilm));
        MPlug(groom.shape, GroomShape::outStrandCount).asInt();
        const std::string said = entry.step();
        EXPECT_NE(said.find("simulation: simulating to frame "), std::string::npos) << entry.entry << ": " << said;
        EXPECT_NE(said.find(" needs "), std::string::npos) << entry.entry << ": " << said;
        EXPECT_LE(shape->simulationStatus().at(0).frames, 1u) << entry.entry;
        ASSERT_TRUE(run("quorvaneSimulate -toFrame 4 groom1")) << entry.entry;
        EXPECT_EQ(shape->simulationStatus().at(0).ranges, (std::vector<std::pair<int32_t, int32_t>>{{1, 4}}))
            << entry.entry;
        ASSERT_TRUE(run("quorvaneSimulate -invalidate groom1"));
    }
}

// A playback range reaching past the frames an int32 holds still holds the
// simulated frames: the groom asks not to be cached, as for any range that
// reaches its Simulate node's start.
TEST_F(SimulateTest, APlaybackRangePastTheInt32FramesStillNeedsTheSimulation) {
    addSimulateNodes(1);
    const double ends[][2] = {{1.0, 3e9}, {-3e9, 3e9}, {-3e9, 1.0}, {1.0, 1e15}};
    for (const auto& end : ends) {
        ASSERT_TRUE(MAnimControl::setMinMaxTime(MTime(end[0], MTime::kFilm), MTime(end[1], MTime::kFilm)));
        MEvaluationNode node;
        MNodeCacheSetupInfo disabling, setup;
        MObjectArray monitored;
        shape->getCacheSetup(node, disabling, setup, monitored);
        EXPECT_FALSE(setup.preferences[MNodeCacheSetupInfo::kWantToCacheByDefault]) << end[0] << " to " << end[1];
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
