/*
 * Checks how ProceduralTimes turns a node's parameters into a frame, a rate, a density and motion
 * keys. The tests set raw values on the fixture's procedural, build the times from it and a file
 * rate, and compare exactly, since a value is meant to be taken over or replaced and not
 * approximated. The last test also runs the whole procedural, to show that a refused frame stops
 * the expansion.
 */
#include "procedural_times.h"

#include "procedural_test_support.h"

#include <quorvane/graph/frame_time.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace quorvane::arnold {
namespace {

class Times : public testing::ProceduralTest {};

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Keys above one need a finite range that runs forward: 3 keys over 0.25..-0.25 fall back to 1, as
// does an empty range. A count of 1000 stops at 255, the most an Arnold array holds, and 0 still
// gives one key.
TEST_F(Times, KeyCountsNeedAMotionRangeAndStopAt255) {
    const struct {
        int motionKeys;
        float start, end;
        unsigned keys;
    } table[] = {
        {5, 0.0f, 0.0f, 1},    {1000, -0.25f, 0.25f, 255}, {1, -0.25f, 0.25f, 1},
        {0, -0.25f, 0.25f, 1}, {3, -0.25f, 0.25f, 3},      {3, 0.25f, -0.25f, 1},
        // A range that is not finite would give key times that are not numbers.
        {3, 0.0f, kInfinity, 1}, {3, -kInfinity, 0.0f, 1}, {3, kNaN, 0.25f, 1},
    };
    for (const auto& c : table) {
        AiNodeSetInt(procedural, "motion_keys", c.motionKeys);
        AiNodeSetFlt(procedural, "motion_start", c.start);
        AiNodeSetFlt(procedural, "motion_end", c.end);
        EXPECT_EQ(ProceduralTimes(procedural, 24.0).keys, c.keys) << c.motionKeys << " " << c.start;
    }
    // Three keys over -0.25..0.25 about frame 10.
    AiNodeSetFlt(procedural, "frame", 10.0f);
    AiNodeSetInt(procedural, "motion_keys", 3);
    AiNodeSetFlt(procedural, "motion_start", -0.25f);
    AiNodeSetFlt(procedural, "motion_end", 0.25f);
    const ProceduralTimes times(procedural, 24.0);
    // The keys spread evenly with both ends included: the step is 0.5 / 2 = 0.25 frames, which
    // gives 9.75, 10 and 10.25. These are exact in binary, so equality holds.
    EXPECT_EQ(times.keyTime(0), frameToSeconds(9.75, 24.0));
    EXPECT_EQ(times.keyTime(1), frameToSeconds(10.0, 24.0));
    EXPECT_EQ(times.keyTime(2), frameToSeconds(10.25, 24.0));
    EXPECT_EQ(times.seconds(), frameToSeconds(10.0, 24.0));
}

// The fps parameter is a float, so 24000/1001 comes back rounded. Asking for that float must still
// give the file's double, or key times would drift from the file's own.
TEST_F(Times, TheFilesRateUnlessAnotherIsAsked) {
    const double ntsc = 24000.0 / 1001.0;
    const struct {
        float asked;
        double file, used;
    } table[] = {
        {0.0f, 24.0, 24.0},
        {-5.0f, 24.0, 24.0},
        {static_cast<float>(ntsc), ntsc, ntsc},  // the file's exact rate, not the float's
        {24.0f, 24.0, 24.0},
        {25.0f, 24.0, 25.0},
        {kInfinity, 24.0, 24.0},
    };
    for (const auto& c : table) {
        AiNodeSetFlt(procedural, "fps", c.asked);
        EXPECT_EQ(ProceduralTimes(procedural, c.file).fps, c.used) << c.asked;
    }
}

// A NaN compares false with both bounds, so a plain clamp would let it through; its row expects 1.
TEST_F(Times, DensityIsClampedAndNotANumberIsFull) {
    const struct {
        float asked, used;
    } table[] = {{-1.0f, 0.0f}, {3.0f, 1.0f}, {0.5f, 0.5f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    for (const auto& c : table) {
        AiNodeSetFlt(procedural, "density", c.asked);
        EXPECT_EQ(ProceduralTimes(procedural, 24.0).density, c.used) << c.asked;
    }
    // A node left at its defaults: frame 1, the file's rate, full density, and
    // two keys over a shape's default motion range 0..1.
    SetUp();
    const ProceduralTimes defaults(procedural, 30.0);
    EXPECT_EQ(defaults.frame, 1.0);
    EXPECT_EQ(defaults.fps, 30.0);
    EXPECT_EQ(defaults.density, 1.0f);
    EXPECT_EQ(defaults.keys, 2u);
    // The range becomes 0..0, so the default two keys drop to one.
    AiNodeSetFlt(procedural, "motion_end", 0.0f);
    EXPECT_EQ(ProceduralTimes(procedural, 30.0).keys, 1u);
}

TEST_F(Times, AFrameThatIsNotFiniteFailsTheNode) {
    for (const float frame : {kNaN, kInfinity, -kInfinity}) {
        // Starts each frame afresh, as the single error message expected below is counted per
        // frame.
        SetUp();
        AiNodeSetFlt(procedural, "frame", frame);
        EXPECT_THROW(ProceduralTimes(procedural, 24.0), std::runtime_error) << frame;
        AiNodeSetStr(procedural, "filename", testing::patchPath().c_str());
        std::vector<AtNode*> children;
        EXPECT_EQ(aistandin::runProcedural(procedural, &children), 0) << frame;
        EXPECT_TRUE(children.empty()) << frame;
        EXPECT_EQ(messages(aistandin::Severity::Error, "[quorvane] /obj/groom: the frame is not a finite number"), 1u)
            << frame;
    }
}

}  // namespace
}  // namespace quorvane::arnold
