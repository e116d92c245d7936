/*
 * Simulates three small guides, bakes the frames to an Alembic file and checks how the bake is
 * read back, refused or lost. Frames go from simulateTo through framesOf into
 * writeSimulationCache; they return through setBakedSimulation on a session, or through a groom
 * file's simCaches when a GroomScene is built from it. A frame can be baked only while it is
 * simulated under the session's current settings, so each test calls simulateTo before it bakes.
 */
#include "groom_test_support.h"

#include <quorvane/graph/frame_time.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/groom/simulation_bake.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::ScratchFolder;

// The guides feed sim, which is also the output, so strands and views depend on the simulation.
// The rain is what gives the points their wetness.
const char* const kGraph =
    "{\"nodes\": [{\"name\": \"g\", \"type\": \"Guides\"}, {\"name\": \"sim\", \"type\": \"Simulate\", \"params\": "
    "{\"groomedUnderGravity\": false, \"windSpeed\": 40, \"rain\": 0.6, \"cacheMode\": \"cached\"}}], "
    "\"connections\": [{\"from\": \"g\", \"to\": \"sim\", \"input\": \"guides\"}], \"output\": \"sim\"}";

// Three guides with ids 10 to 12, each of five points along z: guide 11 runs from (1, 0, 0) to (1,
// 0, 4). Sessions built from separate calls start from equal data, so their frames can be
// compared.
GroomData groomData() {
    GroomData data;
    data.graphJson = kGraph;
    auto guides = std::make_shared<GuideSet>();
    for (int g = 0; g < 3; ++g) {
        std::vector<Vec3f> points;
        for (int j = 0; j < 5; ++j) points.emplace_back(static_cast<float>(g), 0.0f, static_cast<float>(j));
        guides->addGuide(static_cast<uint64_t>(10 + g), points);
    }
    data.guides = guides;
    return data;
}

// The returned function refers to the session and copies only the node's name, so the session must
// outlive it.
SimulatedFrames framesOf(const GroomSession& session, const std::string& node) {
    return [&session, node](int32_t frame) { return session.simulatedFrame(node, frame); };
}

// Gives the message of a refused bake, or "no error" when the file was written. An exception that
// is not a runtime_error passes through and fails the test.
std::string bakeRefusal(const GroomSession& session, const std::string& target, int32_t first, int32_t last) {
    try {
        writeSimulationCache(framesOf(session, "sim"), session.framesPerSecond(), "sim", target, first, last);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// Stricter than comparing floats: 0 and -0 differ here, while a NaN equals another of the same
// bits. Sizes are compared first, so memcmp stays within both vectors.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class SessionBakeTest : public ScratchFolder {};

// The groom whose node sim reads the session's frames 2 to 4, baked at the
// target with the stamp.
GroomFile bakedGroom(const GroomSession& session, const std::string& target, uint64_t stamp) {
    // The session must already be simulated to frame 4, or the write throws before a groom is
    // made.
    writeSimulationCache(framesOf(session, "sim"), 24.0, "sim", target, 2, 4);
    GroomFile file;
    file.data = groomData();
    file.framesPerSecond = 24.0;
    file.simCaches["sim"] = SimCacheRef{target, "sim", stamp};
    return file;
}

TEST_F(SessionBakeTest, ABakeReadIntoAnotherSessionGivesItsFramesBitForBit) {
    GroomSession first(groomData());
    first.setFramesPerSecond(24.0);
    ASSERT_TRUE(first.simulateTo(10).errors.empty());
    const std::string target = path("sim.abc");
    // Both ends of the range are baked, so frames 1 to 10 count as ten.
    EXPECT_EQ(writeSimulationCache(framesOf(first, "sim"), 24.0, "sim", target, 1, 10), 10);

    GroomSession second(groomData());
    second.setFramesPerSecond(24.0);
    second.setBakedSimulation("sim", readSimulationCache(target, "sim", first.simulationStamp("sim")));
    ViewRequest request;
    request.time = frameToSeconds(5, 24.0);
    second.view(request);
    const NodeValue value = second.evaluateNode("sim", 1.0f, request.time);
    const auto shown = guidesFromValue(&value);
    const auto simulated = first.simulatedFrame("sim", 5);
    ASSERT_TRUE(shown && simulated);
    ASSERT_EQ(shown->guides.size(), simulated->guides.size());
    for (std::size_t g = 0; g < shown->guides.size(); ++g) {
        const Guide& a = shown->guides[g];
        const Guide& b = simulated->guides[g];
        EXPECT_EQ(a.id, b.id);
        ASSERT_EQ(a.points.size(), b.points.size());
        EXPECT_EQ(std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(Vec3f)), 0) << g;
        EXPECT_TRUE(sameBits(a.pointAttributes.at("wetness"), b.pointAttributes.at("wetness"))) << g;
        // Shows that the wetness compared above is real data at the guide's last point and not
        // zeros on both sides.
        EXPECT_GT(b.pointAttributes.at("wetness").back(), 0.0f);
    }
    const SimulationStatus status = second.simulationStatus().at(0);
    EXPECT_TRUE(status.baked);
    EXPECT_EQ(status.bakedFirst, 1);
    EXPECT_EQ(status.bakedLast, 10);
    EXPECT_EQ(status.frames, 0u);  // nothing simulated here
}

TEST_F(SessionBakeTest, FramesOfOldSettingsAreNotBaked) {
    GroomSession session(groomData());
    session.simulateTo(3);
    // The 11 characters replaced are exactly the rain entry, from its opening quote to the 6. If
    // kGraph no longer held that text, find would give npos and replace would throw, so the test
    // cannot go on with unchanged settings.
    session.setGraphJson(std::string(kGraph).replace(std::string(kGraph).find("\"rain\": 0.6"), 11, "\"rain\": 0.7"));
    const std::string target = path("stale.abc");
    // All three frames were simulated, but under the old rain, so the bake stops at the first one
    // asked for.
    EXPECT_EQ(bakeRefusal(session, target, 1, 3), "bake sim: frame 1 is not simulated (Simulate Range to 3 first)");
    EXPECT_FALSE(std::filesystem::exists(target));
    session.simulateTo(3);
    EXPECT_EQ(bakeRefusal(session, target, 1, 3), "no error");
}

TEST_F(SessionBakeTest, ARunawaySimulationBakesNoFile) {
    GroomSession session(groomData());
    // Hand-made settings no graph text can hold.
    const GraphDocument* graph = session.evaluationGraph();
    const_cast<Operator&>(graph->graph.operatorOf(graph->nodeId("sim")))
        .params()
        .set("windSpeed", ParamValue{std::nan("")});
    EXPECT_FALSE(session.simulateTo(3).errors.empty());
    const std::string target = path("nan.abc");
    // Frame 2 is the one named, so frame 1 was still there to bake and the NaN wind cost the run
    // its next frame.
    EXPECT_EQ(bakeRefusal(session, target, 1, 3), "bake sim: frame 2 is not simulated (Simulate Range to 3 first)");
    EXPECT_FALSE(std::filesystem::exists(target));
    // The bake had accepted frame 1 before it failed, so a partly written temporary file must not
    // stay behind either.
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
}

TEST_F(SessionBakeTest, TheSceneAttachesTheGroomFilesBakes) {
    GroomSession session(groomData());
    session.simulateTo(4);
    const std::string target = path("scene.abc");
    GroomFile file = bakedGroom(session, target, 77);
    // An entry that names no file must leave its node without a bake and not stop the scene from
    // being built.
    file.simCaches["unbaked"] = SimCacheRef{};
    GroomScene scene(file);
    const auto bake = scene.session->bakedSimulation("sim");
    ASSERT_TRUE(bake);
    EXPECT_EQ(bake->file, target);
    // The stamp comes through as the groom file gave it, though 77 was not taken from the session.
    EXPECT_EQ(bake->stamp, 77u);
    EXPECT_EQ(scene.session->bakedSimulation("unbaked"), nullptr);
    ASSERT_TRUE(scene.session->simulationFeed);
}

// What another program does to a bake a scene has attached.
enum class BakeChange { Removed, CutToNothing, OverwrittenInPlace };

TEST_F(SessionBakeTest, ABakeThatCannotBeReadRefusesTheStrandsNamingIt) {
    GroomSession baking(groomData());
    baking.simulateTo(4);
    for (const BakeChange change : {BakeChange::Removed, BakeChange::CutToNothing, BakeChange::OverwrittenInPlace}) {
        SCOPED_TRACE(static_cast<int>(change));
        // The path is the same in each pass, and bakedGroom writes the bake anew there, so damage
        // from one change does not reach the next.
        const std::string target = path("bake.abc");
        GroomScene scene(bakedGroom(baking, target, 0));
        const double four = frameToSeconds(4, 24);
        ViewRequest request;
        request.time = four;
        EXPECT_NO_THROW(scene.strandsAt(four, 1.0f));
        EXPECT_TRUE(scene.view(request).errors.empty());

        if (change == BakeChange::Removed) {
            // Read on from the file the bake holds open, as it was baked.
            ASSERT_TRUE(std::filesystem::remove(target));
            EXPECT_NO_THROW(scene.strandsAt(four, 1.0f));
            EXPECT_TRUE(scene.view(request).errors.empty());
            continue;
        }
        if (change == BakeChange::CutToNothing) {
            // Truncating changes the very file the bake holds open, unlike removal, which takes
            // away only its name.
            std::filesystem::resize_file(target, 0);
        } else {
            // Written again in place with bytes that are no archive, as a
            // copy over it that has not finished does.
            std::FILE* out = std::fopen(target.c_str(), "r+b");
            // The mode r+b neither creates nor empties the file: 64 bytes at its start are
            // overwritten and the rest stays.
            ASSERT_NE(out, nullptr);
            const std::string junk(64, 'x');
            ASSERT_EQ(std::fwrite(junk.data(), 1, junk.size(), out), junk.size());
            std::fclose(out);
        }
        try {
            scene.strandsAt(four, 1.0f);
            ADD_FAILURE() << "the strands without the bake were given";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("cannot read '" + target + "'"), std::string::npos)
                << error.what();
        }
        // The same failure is reported in two ways: strandsAt throws, while view returns and lists
        // it among its errors, prefixed with "simulation: ".
        const ViewResult& view = scene.view(request);
        ASSERT_FALSE(view.errors.empty());
        EXPECT_EQ(view.errors.front().rfind("simulation: cannot read '" + target + "'", 0), 0u) << view.errors.front();
    }
}

}  // namespace
}  // namespace quorvane
