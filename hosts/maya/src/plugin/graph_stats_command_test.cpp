#include "node_scene.h"
#include "plugin_commands_fixture.h"

#include <quorvane/session/part_lines.h>

#include <quorvane/platform/json.h>

#include "foundation/text/comma_locale.h"

#include <cmath>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::maya {
namespace {

using testing::PluginCommandsTest;
using GraphStats = PluginCommandsTest;

// Scalp, a uvGrid Scatter of rows x columns, then a Resample to the points.
std::string gridGraph(int rows, int columns, int segments) {
    std::ostringstream text;
    text << R"({"nodes": [{"name": "scalp", "type": "Scalp", "version": 1, "params": {"input": "scalp"}},)"
         << R"( {"name": "scatter", "type": "Scatter", "version": 1, "params": {"layout": "uvGrid", "gridRows": )"
         << rows << R"(, "gridColumns": )" << columns << R"(, "gridRandom": 0}},)"
         << R"( {"name": "resample", "type": "Resample", "version": 1, "params": {"segments": )" << segments << "}},"
         << R"( {"name": "output", "type": "Output", "version": 1, "params": {}}],)"
         << R"( "connections": [{"from": "scalp", "input": "scalp", "to": "scatter"},)"
         << R"( {"from": "scatter", "input": "strands", "to": "resample"},)"
         << R"( {"from": "resample", "input": "strands", "to": "output"}], "output": "output", "version": 1})";
    return text.str();
}

std::vector<double> numbers(const std::string& command) {
    const MStatus status = mayastandin::runCommand(command);
    EXPECT_TRUE(status) << command;
    std::vector<double> values;
    std::istringstream in(mayastandin::lastResult());
    for (double v; in >> v;) values.push_back(v);
    return values;
}

TEST_F(GraphStats, PointsAreTheShownStrandsPoints) {
    testing::setText(groom.shape, "graph", gridGraph(2, 5, 4));
    const std::vector<double> values = numbers("quorvaneGraphStats -points groom1Shape");
    ASSERT_EQ(values.size(), 150u);
    const auto strands = shape->shownStrands();
    ASSERT_EQ(strands->strandCount(), 10u);
    for (size_t i = 0; i < strands->pointCount(); ++i) {
        EXPECT_EQ(values[i * 3], strands->positions()[i].x);
        EXPECT_EQ(values[i * 3 + 2], strands->positions()[i].z);
    }
    // No instances on these strands.
    EXPECT_TRUE(numbers("quorvaneGraphStats -instances groom1").empty());
}

TEST_F(GraphStats, OverlaysOfAGroomWithoutPartsFlowOrClumps) {
    EXPECT_EQ(answer("quorvaneGraphStats -overlays groom1Shape"),
              R"({"parts": [], "pins": [], "directions": [], "sinks": [], "clumpCenters": []})");
}

TEST_F(GraphStats, OverlaysWriteNonFinitePointsAsNull) {
    PartLines parts;
    parts.lines = {{Vec3f{0.5f, 1.0f, -2.0f}, Vec3f{std::nanf(""), 0.0f, 1.0f}}, {Vec3f{0.1f, 0.2f, 0.3f}}};
    GroomFrame frame;
    frame.view.clumpCenters =
        std::make_shared<std::vector<Vec3f>>(std::vector<Vec3f>{{INFINITY, 1.0f, 2.0f}, {1.0f, 2.0f, 3.0f}});
    const std::string text = overlaysJson(&parts, nullptr, &frame);
    EXPECT_EQ(text,
              R"({"parts": [[[0.5, 1, -2], [null, 0, 1]], [[0.100000001, 0.200000003, 0.300000012]]], "pins": [], )"
              R"("directions": [], "sinks": [], "clumpCenters": [[null, 1, 2], [1, 2, 3]]})");
    const nlohmann::json parsed = nlohmann::json::parse(text);
    EXPECT_TRUE(parsed["parts"][0][1][0].is_null());
    EXPECT_EQ(parsed["clumpCenters"][1][2], 3.0);
}

// A host with a decimal comma in force (as a Qt tool puts one) gets the
// same JSON: in a child process, where the locale is set.
TEST_F(GraphStats, OverlaysAreTheSameJsonUnderACommaLocale) {
    std::string why;
    ASSERT_FALSE(quorvane::testing::commaLocaleFolder(&why).empty()) << why;
    PartLines parts;
    parts.lines = {{Vec3f{0.5f, 1.25f, -2.0f}}};
    const std::string expected = overlaysJson(&parts, nullptr, nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!quorvane::testing::enterCommaLocale().empty()) ::_exit(2);
        ::_exit(overlaysJson(&parts, nullptr, nullptr) == expected ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "the comma locale could not be set in the child";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the overlays' numbers changed with the locale: " << expected;
}

TEST_F(GraphStats, FrameInfoWithoutAFrameStillShowsTheCounters) {
    FrameCounters counters;
    counters.evaluations = 7;
    counters.backgroundEvaluations = 2;
    counters.pending = true;
    counters.commitMs = 1.25;
    counters.commits = 3;
    counters.chained = 1;
    counters.settledBy = "quorvaneGraphStats";
    EXPECT_EQ(frameInfoJson(nullptr, counters),
              R"({"seconds": 0.000000, "live": false, "liveEvaluation": 0, "version": 0, "strands": 0, )"
              R"("evaluations": 7, "backgroundEvaluations": 2, "pending": true, "commitMs": 1.250, )"
              R"("commits": 3, "chained": 1, "settledBy": "quorvaneGraphStats"})");
}

TEST_F(GraphStats, FrameInfoOfTheLiveFrame) {
    testing::setText(groom.shape, "graph", gridGraph(2, 5, 4));
    const nlohmann::json info = nlohmann::json::parse(answer("quorvaneGraphStats -frameInfo groom1"));
    const auto frame = shape->currentFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(info["strands"], 10);
    EXPECT_EQ(info["live"], true);
    EXPECT_EQ(info["liveEvaluation"], frame->evaluationNumber);
    EXPECT_EQ(info["version"], frame->evaluationStamp);
    EXPECT_EQ(info["evaluations"], shape->live().evaluationCount);
    EXPECT_EQ(info["backgroundEvaluations"], 0);
    EXPECT_EQ(info["pending"], false);
    EXPECT_EQ(info["commits"], 0);
    EXPECT_EQ(info["settledBy"], "");
}

TEST_F(GraphStats, TheFirstFlagOfTheOrderAnswers) {
    const std::vector<double> count = numbers("quorvaneGraphStats -frameInfo -evaluations groom1Shape");
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(count[0], static_cast<double>(shape->live().evaluationCount));
    EXPECT_GE(count[0], 1.0);
    EXPECT_EQ(answer("quorvaneGraphStats -points -hairLook groom1Shape"), shape->hairLookJson());
    // The hair shading report, with the density grid's (still empty) under "grid".
    const nlohmann::json shading =
        nlohmann::json::parse(answer("quorvaneGraphStats -drawTimes -hairShading groom1Shape"));
    EXPECT_EQ(shading["grid"], nlohmann::json::object());
    EXPECT_TRUE(shading["draws"].is_number());
    EXPECT_EQ(shading["linking"].size(), 5u);
    EXPECT_TRUE(shading["lights"].is_array());
    const nlohmann::json times = nlohmann::json::parse(answer("quorvaneGraphStats -drawTimes groom1Shape"));
    EXPECT_TRUE(times["computeMs"].is_number());
    // The viewport's timing report: nothing drawn yet.
    EXPECT_EQ(times["draw"]["items"], nlohmann::json::object());
    EXPECT_EQ(times["draw"]["shaders"], nlohmann::json::object());
    EXPECT_EQ(answer("quorvaneGraphStats groom1Shape"), shape->graphStats());
}

TEST_F(GraphStats, HairShadingPutsTheGridLast) {
    ViewportStatsHooks& hooks = viewportStatsHooks();
    const ViewportStatsHooks saved = hooks;
    hooks.hairLightingStats = [] { return std::string(R"({"lights": 2})"); };
    hooks.hairGridStats = [](GroomShape&) { return std::string(R"({"cells": 64})"); };
    EXPECT_EQ(answer("quorvaneGraphStats -hairShading groom1Shape"), R"({"lights": 2, "grid": {"cells": 64}})");
    hooks = saved;
}

TEST_F(GraphStats, NamesThatAreNotAGroomShape) {
    struct Case {
        std::string command, error;
    };
    const std::vector<Case> cases = {
        {"quorvaneGraphStats -frameInfo nope", "quorvaneGraphStats: name a quorvaneShape"},
        {"quorvaneGraphStats -frameInfo", "quorvaneGraphStats: name a quorvaneShape"},
        {"quorvaneGraphStats -bogus groom1", "quorvaneGraphStats: name a quorvaneShape"},
        {"quorvaneGraphStats -frameInfo groom1Scalp", "quorvaneGraphStats: groom1Scalp is not a quorvaneShape"},
    };
    for (const Case& c : cases) {
        mayastandin::clearLogs();
        EXPECT_FALSE(mayastandin::runCommand(c.command)) << c.command;
        const auto shown = errors();
        ASSERT_FALSE(shown.empty()) << c.command;
        EXPECT_EQ(shown.back(), c.error) << c.command;
    }
    // A DG node has no DAG path: a failure without a message of its own.
    mayastandin::clearLogs();
    EXPECT_FALSE(mayastandin::runCommand("quorvaneGraphStats time1"));
    EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace quorvane::maya
