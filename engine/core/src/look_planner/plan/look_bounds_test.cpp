/*
 * Checks the box lookBounds predicts for a stage plan over a set of base strands. Each test builds
 * a plan by hand, with stages in order and, where a stage needs more data, an entry of the same
 * index in inputs, then compares the result with a box worked out on paper. The cases cover a run
 * that leaves positions alone, stages that widen the box by a margin, and a mirror that brings in
 * a second set of strands. The factor passed to lookBounds scales how far stages may move points,
 * so the expected margins grow with it.
 */
#include "quorvane/look/look_bounds.h"

#include <gtest/gtest.h>

#include <cstring>

#include "graph/core_test_operators.h"
#include "quorvane/look/look_stage.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using gpu::StageKind;

gpu::Stage stageOf(StageKind kind) {
    gpu::Stage s;
    s.kind = kind;
    return s;
}

// Two strands from x 0..2, y 0..1 (see makeStrands), z 0.
std::shared_ptr<const StrandSet> base() { return coretest::makeStrands(3, 2); }

// A failed ASSERT_TRUE leaves this helper but not the calling test, so a loop that calls it goes
// on to its next case.
void expectBox(const PreviewBounds& b, Vec3f lo, Vec3f hi, float tolerance = 1e-6f) {
    ASSERT_TRUE(b.valid);
    EXPECT_NEAR(b.minimum[0], lo.x, tolerance);
    EXPECT_NEAR(b.minimum[1], lo.y, tolerance);
    EXPECT_NEAR(b.minimum[2], lo.z, tolerance);
    EXPECT_NEAR(b.maximum[0], hi.x, tolerance);
    EXPECT_NEAR(b.maximum[1], hi.y, tolerance);
    EXPECT_NEAR(b.maximum[2], hi.z, tolerance);
}

TEST(LookBounds, EmptyBaseAndWidthOnlyRuns) {
    gpu::StagePlan plan;
    plan.stages = {stageOf(StageKind::Width)};
    const PreviewBounds empty = lookBounds(plan, StrandSet(), 1.0f);
    EXPECT_FALSE(empty.valid);
    // The memcmp covers the whole struct, so an invalid result must equal a default one in its
    // unused corners too, not just in its valid flag.
    const PreviewBounds zero;
    EXPECT_EQ(std::memcmp(&empty, &zero, sizeof zero), 0);

    expectBox(lookBounds(plan, *base(), 1.0f), Vec3f(0, 0, 0), Vec3f(2, 1, 0));
}

TEST(LookBounds, StageMargins) {
    struct Case {
        const char* what;
        gpu::Stage stage;
        float longest;
        float margin;  // at factor 1, on every face
    };
    // Only a negative strength pushes strands outward, by up to slot 4 (0.25). The same stage with
    // a positive strength must add no margin.
    gpu::Stage repel = stageOf(StageKind::Clump);
    repel.setFloat(0, -0.5f);
    repel.setFloat(4, 0.25f);
    gpu::Stage pull = repel;
    pull.setFloat(0, 0.5f);
    gpu::Stage flyaway = stageOf(StageKind::Flyaway);
    flyaway.setFloat(9, 0.5f);  // lengthen
    flyaway.setFloat(0, 0.2f);  // stray
    gpu::Stage noise = stageOf(StageKind::Noise);
    noise.setFloat(0, -0.4f);
    // The margin follows the size of the strength, not its sign, times the highest ramp value: 1.5
    // * 0.4 * 2 = 1.2.
    noise.ramp.keys = {{0.0f, 0.0f}, {1.0f, 2.0f}};
    const Case cases[] = {
        {"negative clump strength", repel, 0.0f, 0.25f},
        {"positive clump strength", pull, 0.0f, 0.0f},
        {"flyaway", flyaway, 3.0f, 1.5f * 3.0f + 3.598076f * 0.2f},
        {"noise", noise, 0.0f, 1.5f * 0.4f * 2.0f},
        {"gravity", stageOf(StageKind::Gravity), 2.5f, 2.5f},
        {"flow", stageOf(StageKind::Flow), 2.5f, 5.0f},
        {"bend without a longest strand: the base's", stageOf(StageKind::Bend), 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        gpu::StagePlan plan;
        plan.stages = {c.stage};
        plan.inputs.resize(1);
        // A longest of 0 means none was given. The bend case then falls back to the base strands,
        // which run from y 0 to 1, hence its margin of 1.
        plan.inputs[0].longest = c.longest;
        const float m = c.margin;
        SCOPED_TRACE(c.what);
        expectBox(lookBounds(plan, *base(), 1.0f), Vec3f(-m, -m, -m), Vec3f(2 + m, 1 + m, m), 1e-5f);
        // A larger factor holds the smaller box.
        const PreviewBounds one = lookBounds(plan, *base(), 1.0f), two = lookBounds(plan, *base(), 2.0f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(two.minimum[k], one.minimum[k]);
            EXPECT_GE(two.maximum[k], one.maximum[k]);
        }
    }
}

TEST(LookBounds, AMirrorsBranchIsMirroredAndWidenedByItsLongestMove) {
    // The branch's strands span x 1 to 2; one image was moved by 0.5.
    auto branchStrands = coretest::makeStrands(2, 2, 1.0f);
    auto run = std::make_shared<gpu::BranchRun>();
    run->strands = branchStrands;
    auto table = std::make_shared<std::vector<uint32_t>>(16, 0u);
    (*table)[8 + 1] = 3;
    // The length of this move is sqrt(0.09 + 0.16) = 0.5, the widening at factor 1. It is copied
    // bit for bit because the table holds uint32_t words.
    const float move[3] = {0.0f, 0.3f, 0.4f};
    std::memcpy(table->data() + 8 + 4, move, sizeof move);

    gpu::StagePlan plan;
    gpu::Stage mirror = stageOf(StageKind::Mirror);
    mirror.setInt(4, 0);
    mirror.setFloat(0, 0.0f);
    plan.stages = {mirror};
    plan.inputs.resize(1);
    plan.inputs[0].branch = run;
    plan.inputs[0].layout = table;
    auto small = coretest::makeStrands(1, 2, 1.5f);  // x 1.5, y 0..1
    for (float factor : {1.0f, 2.0f}) {
        const float w = 0.5f * factor;
        SCOPED_TRACE(factor);
        // Reflected through x = 0 the branch spans -2 to -1, so the low side is -2 - w. The high x
        // stays 2 at both factors: the image ends at -1 + w, at most 0, and the unmirrored branch
        // reaches 2 without widening.
        expectBox(lookBounds(plan, *small, factor), Vec3f(-2.0f - w, -w, -w), Vec3f(2.0f, 1.0f + w, w), 1e-5f);
    }
}

}  // namespace
}  // namespace quorvane
