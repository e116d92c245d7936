/*
 * Bakes small hand-made guide frames into a scratch folder and checks what comes back or what
 * error is raised. A map of frames stands in for the simulation, so a gap in the map acts as a
 * frame not yet simulated. The cases cover refused ranges, wetness through a full round trip, a
 * dry single frame, and a file that does not exist.
 */
#include "groom_test_support.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/guides/guide.h>
#include <quorvane/groom/simulation_bake.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

using testing::ScratchFolder;

// Guide 7 of three points and guide 9 of two, shifted by the frame.
std::shared_ptr<const GuideSet> guidesAt(int32_t frame, bool wetFirst) {
    // The frame number becomes every point's x, so a test can tell from the points alone which
    // frame was read.
    auto set = std::make_shared<GuideSet>();
    const float x = static_cast<float>(frame);
    Guide& first = set->addGuide(7, {{x, 0.0f, 0.0f}, {x, 1.0f, 0.0f}, {x, 2.0f, 0.5f}});
    if (wetFirst) first.pointAttributes["wetness"] = {0.25f, 0.5f, 1.0f};
    // This guide never gets wetness, so a wet frame mixes a guide that has it with one that does
    // not.
    set->addGuide(9, {{x, 0.0f, 3.0f}, {x, 1.5f, 3.0f}});
    return set;
}

class SimulationBakeTest : public ScratchFolder {
protected:
    // Frames of the map; others are not simulated.
    static SimulatedFrames framesOf(std::map<int32_t, std::shared_ptr<const GuideSet>> frames) {
        // The map is captured by value, so the returned function stays valid after framesOf ends.
        return [frames](int32_t frame) -> std::shared_ptr<const GuideSet> {
            auto found = frames.find(frame);
            return found == frames.end() ? nullptr : found->second;
        };
    }

    // Returns the message so that a test can compare it whole; a bake that unexpectedly succeeds
    // gives "no error", which matches no expected refusal.
    static std::string refusal(const SimulatedFrames& frames, const std::string& target, int32_t first, int32_t last) {
        try {
            writeSimulationCache(frames, 24.0, "sim", target, first, last);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no error";
    }
};

TEST_F(SimulationBakeTest, RefusedRangesMakeNoFile) {
    const std::string target = path("sim.abc");
    const auto frames = framesOf({{5, guidesAt(5, false)}, {7, guidesAt(7, false)}});
    EXPECT_EQ(refusal(frames, target, 6, 5), "bake sim: no frames (6 to 5)");
    // Frame 5 is found and 6 is not, so the check stops at 6; the 7 in the message is the end of
    // the range, not another missing frame.
    EXPECT_EQ(refusal(frames, target, 5, 7), "bake sim: frame 6 is not simulated (Simulate Range to 7 first)");
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
}

TEST_F(SimulationBakeTest, WetnessReadsBackWhereWritten) {
    const std::string target = path("wet.abc");
    std::vector<std::pair<int32_t, int32_t>> calls;
    const int32_t written =
        writeSimulationCache(framesOf({{3, guidesAt(3, true)}, {4, guidesAt(4, true)}}), 24.0, "sim", target, 3, 4,
                             [&](int32_t done, int32_t total) { calls.emplace_back(done, total); });
    EXPECT_EQ(written, 2);
    // Progress counts frames done, starting at 1, so two frames report 1 of 2 and then 2 of 2.
    EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {2, 2}}));

    auto bake = readSimulationCache(target, "sim", 42);
    EXPECT_EQ(bake->file, target);
    EXPECT_EQ(bake->stamp, 42u);
    EXPECT_DOUBLE_EQ(bake->first, frameToSeconds(3, 24.0));
    EXPECT_DOUBLE_EQ(bake->last, frameToSeconds(4, 24.0));

    auto guides = bake->frameAt(frameToSeconds(4, 24.0));
    ASSERT_EQ(guides->guides.size(), 2u);
    // Frame 4 has x = 4 where frame 3 has x = 3, so reading the wrong sample would fail the points
    // comparison.
    const std::shared_ptr<const GuideSet> expected = guidesAt(4, true);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(guides->guides[i].id, expected->guides[i].id);
        EXPECT_EQ(guides->guides[i].points, expected->guides[i].points);
    }
    EXPECT_EQ(guides->guides[0].pointAttributes.at("wetness"), (std::vector<float>{0.25f, 0.5f, 1.0f}));
    // The second guide had none: it reads 0 at every point.
    EXPECT_EQ(guides->guides[1].pointAttributes.at("wetness"), (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(SimulationBakeTest, DryGuidesCarryNoWetnessAndOneFrameCoversEveryTime) {
    const std::string target = path("dry.abc");
    // Equal first and last is a valid range of one frame; only a last below first is refused.
    EXPECT_EQ(writeSimulationCache(framesOf({{12, guidesAt(12, false)}}), 24.0, "sim", target, 12, 12), 1);
    const std::vector<AlembicCurvesFrame> samples = readAlembicCurves(target, "sim");
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_DOUBLE_EQ(samples[0].seconds, frameToSeconds(12, 24.0));
    EXPECT_FALSE(samples[0].strands.pointChannel("wetness"));

    auto bake = readSimulationCache(target, "", 0);
    // A single sample yields no time range, so the reader's wide fallback bounds appear instead of
    // frame 12's time.
    EXPECT_EQ(bake->first, -1e9);
    EXPECT_EQ(bake->last, 1e9);
    auto guides = bake->frameAt(0.5);
    ASSERT_EQ(guides->guides.size(), 2u);
    // A dry bake has no channel at all, so the attribute is absent rather than filled with zeros
    // as it is for a dry guide in a wet frame.
    EXPECT_TRUE(guides->guides[0].pointAttributes.empty());
}

TEST_F(SimulationBakeTest, MissingBakeIsTheReadersError) {
    const std::string missing = path("none.abc");
    try {
        readSimulationCache(missing, "sim", 0);
        FAIL() << "no error";
    } catch (const AlembicError& error) {
        // Searching backwards from position 0 can match only at the start, so this tests the
        // message's prefix and leaves the reason after it open.
        EXPECT_EQ(std::string(error.what()).rfind("cannot read '" + missing + "': ", 0), 0u) << error.what();
    }
}

}  // namespace
}  // namespace quorvane
