/*
 * Checks the jiggle code from its parts up to the whole: spring weights against a separate fine
 * integration, the choice of history frames with and without a loop, triangle frames, and the
 * combined motion of a small scalp. The helpers build a unit quad, a parameter set and histories
 * whose frames are shifted copies of the quad. The expected values come from hand-placed positions
 * or from springReference, which shares no code with the weights.
 */
#include <quorvane/graph/frame_time.h>
#include <quorvane/motion/jiggle_motion.h>
#include <quorvane/graph/param.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/graph/scalp_history_query.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quorvane {
namespace {

// A unit square shifted by dx along x; in the loop tests the shift also tells which frame a set of
// points stands for.
std::vector<Vec3f> quadPoints(float dx) {
    return {Vec3f(dx, 0.0f, 0.0f), Vec3f(1.0f + dx, 0.0f, 0.0f), Vec3f(1.0f + dx, 1.0f, 0.0f), Vec3f(dx, 1.0f, 0.0f)};
}

std::shared_ptr<const ScalpMesh> quad(float dx = 0.0f) {
    return std::make_shared<ScalpMesh>(quadPoints(dx), std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
}

ParamSet jiggleParams(int64_t history, bool loop = false, int64_t loopStart = 1, int64_t loopEnd = 49) {
    ParamSet p;
    p.set("history", ParamValue{history});
    p.set("frequency", ParamValue{2.0});
    p.set("damping", ParamValue{0.3});
    p.set("loop", ParamValue{loop});
    p.set("loopStart", ParamValue{loopStart});
    p.set("loopEnd", ParamValue{loopEnd});
    return p;
}

// The relative offset of a mass whose anchor moves straight between the
// frames' positions, integrated finely frame by frame from rest on the anchor.
double springReference(const std::vector<double>& anchor, double step, double frequency, double damping) {
    const double w = 6.283185307179586 * frequency;
    const int sub = 4096;
    const double h = step / sub;
    double z = anchor[0];
    // The mass starts with the velocity of the anchor's first segment, the same start the weights
    // assume. This reads anchor[1], so at least two positions are needed.
    double zv = (anchor[1] - anchor[0]) / step;
    for (std::size_t j = 0; j + 1 < anchor.size(); ++j) {
        const double av = (anchor[j + 1] - anchor[j]) / step;
        // Time restarts with every segment, because acc measures the anchor's position from
        // anchor[j].
        double t0 = 0.0;
        for (int i = 0; i < sub; ++i, t0 += h) {
            // Works on the mass's absolute position with the anchor moving under it, whereas
            // jiggleSpringWeights keeps relative values and adds a velocity jump at each frame.
            // Agreement therefore also checks those jumps.
            auto acc = [&](double t, double pz, double pv) {
                const double a = anchor[j] + av * t;
                return -w * w * (pz - a) - 2.0 * damping * w * (pv - av);
            };
            const double k1x = zv, k1v = acc(t0, z, zv);
            const double k2x = zv + 0.5 * h * k1v, k2v = acc(t0 + 0.5 * h, z + 0.5 * h * k1x, zv + 0.5 * h * k1v);
            const double k3x = zv + 0.5 * h * k2v, k3v = acc(t0 + 0.5 * h, z + 0.5 * h * k2x, zv + 0.5 * h * k2v);
            const double k4x = zv + h * k3v, k4v = acc(t0 + h, z + h * k3x, zv + h * k3v);
            z += h / 6.0 * (k1x + 2 * k2x + 2 * k3x + k4x);
            zv += h / 6.0 * (k1v + 2 * k2v + 2 * k3v + k4v);
        }
    }
    return z - anchor.back();
}

TEST(JiggleSpringWeights, MatchAFinelyIntegratedSpringFollowingTheAnchor) {
    const double step = 1.0 / 24.0;
    const struct {
        int32_t n;
        double frequency;
        double damping;
    } cases[] = {{6, 2.0, 0.3}, {12, 0.7, 0.0}, {4, 5.0, 1.4}};
    for (const auto& c : cases) {
        const std::vector<double> w = jiggleSpringWeights(c.n, step, c.frequency, c.damping);
        ASSERT_EQ(w.size(), static_cast<std::size_t>(c.n) + 1);
        EXPECT_EQ(w[0], 0.0);
        for (int32_t k = 1; k <= c.n; ++k) {
            // A unit pulse k frames before the present isolates one weight: for n = 6 and k = 2
            // only anchor[4] is 1, and the final offset is w[2].
            std::vector<double> anchor(static_cast<std::size_t>(c.n) + 1, 0.0);
            anchor[static_cast<std::size_t>(c.n - k)] = 1.0;
            EXPECT_NEAR(w[static_cast<std::size_t>(k)], springReference(anchor, step, c.frequency, c.damping), 1e-7)
                << "n " << c.n << " k " << k;
        }
    }
}

TEST(JiggleSpringWeights, OneFrameGivesNoLag) {
    const std::vector<double> w = jiggleSpringWeights(1, 1.0 / 24.0, 2.0, 0.3);
    ASSERT_EQ(w.size(), 2u);
    // Two positions make a single straight segment. The mass already moves at that segment's
    // speed, so nothing pulls it off the anchor and the weight is exactly 0.
    EXPECT_EQ(w[1], 0.0);
    JiggleMotionInputs inputs{quad(), makeScalpHistory(1.0 / 24.0, {quadPoints(0.5f)}, {}), 10.0, 24.0};
    JiggleScalpMotion motion;
    jiggleScalpMotion(jiggleParams(1), inputs, {}, motion);
    EXPECT_EQ(motion.frameCount, 1);
    // The earlier frame is 0.5 away, yet with a weight of 0 that distance leaves no offset.
    for (const Vec3f& v : motion.vertexOffsets) EXPECT_EQ(v, Vec3f(0.0f, 0.0f, 0.0f));
}

TEST(JiggleHistoryFrames, LoopReadsFramesBeforeTheStartFromTheEndByTime) {
    const auto scalp = quad();
    const double rate = 24.0;
    // Regular: frames 2 and 1; extra: 48 (a little off) and 47, then 10 (never asked for).
    std::vector<std::vector<Vec3f>> frames = {quadPoints(2.0f), quadPoints(1.0f), quadPoints(48.0f), quadPoints(47.0f),
                                              quadPoints(10.0f)};
    // The three times belong to the last three frames, which leaves two regular ones. The first is
    // 5e-5 s off, within the 1e-4 s allowed.
    const auto history =
        makeScalpHistory(1.0 / rate, frames, {frameToSeconds(48.0, rate) + 5e-5, frameToSeconds(47.0, rate), 10.0});
    ASSERT_EQ(history->regularFrameCount(), 2u);
    // From frame 3 the steps back are 2, 1, then 0 and -1, which wrap to 48 and 47. The next is
    // 46, which has no entry, so the list stops at four although 12 were asked for.
    const auto got = jiggleHistoryFrames(jiggleParams(12, true), *history, *scalp, 3.0, rate);
    ASSERT_EQ(got.size(), 4u);  // frame 46 is missing
    EXPECT_EQ(got[0], &history->frames[0]);
    EXPECT_EQ(got[1], &history->frames[1]);
    EXPECT_EQ(got[2], &history->frames[2]);
    EXPECT_EQ(got[3], &history->frames[3]);

    // A time further off than 1e-4 s is not the frame.
    const auto off = makeScalpHistory(1.0 / rate, frames, {frameToSeconds(48.0, rate) + 2e-4, 1.0, 1.5});
    // Frame 48 is not matched, so the search ends after frames 2 and 1.
    EXPECT_EQ(jiggleHistoryFrames(jiggleParams(12, true), *off, *scalp, 3.0, rate).size(), 2u);

    // No loop when the range is empty or the frame is before it: the regular frames only.
    EXPECT_EQ(jiggleHistoryFrames(jiggleParams(12, true, 49, 1), *history, *scalp, 3.0, rate).size(), 2u);
    // Frame 3 lies before the loop start of 5, so nothing wraps; the third step back, frame 0, is
    // neither regular nor among the times.
    EXPECT_EQ(jiggleHistoryFrames(jiggleParams(12, true, 5, 49), *history, *scalp, 3.0, rate).size(), 2u);
}

TEST(JiggleHistoryFrames, LoopFrameMapping) {
    // The loop from 1 to 49 is 48 frames long, so 0 becomes 0 + 48 = 48 and -47 becomes 1.
    EXPECT_EQ(loopedFrame(0.0, 3.0, 1.0, 49.0), 48.0);
    EXPECT_EQ(loopedFrame(-1.0, 3.0, 1.0, 49.0), 47.0);
    EXPECT_EQ(loopedFrame(-47.0, 3.0, 1.0, 49.0), 1.0);
    EXPECT_EQ(loopedFrame(2.0, 3.0, 1.0, 49.0), 2.0);
    EXPECT_EQ(loopedFrame(0.0, 0.5, 1.0, 49.0), 0.0);   // evaluated before the loop
    EXPECT_EQ(loopedFrame(0.0, 3.0, 49.0, 49.0), 0.0);  // empty loop
}

TEST(JiggleHistoryFrames, AnotherPointCountEndsTheHistory) {
    const auto scalp = quad();
    std::vector<Vec3f> shorter = quadPoints(3.0f);
    shorter.pop_back();
    const auto history = makeScalpHistory(1.0 / 24.0, {quadPoints(1.0f), shorter, quadPoints(3.0f)}, {});
    // The third frame has the right point count again but lies behind the short one, so it is not
    // reached.
    EXPECT_EQ(jiggleHistoryFrames(jiggleParams(12), *history, *scalp, 10.0, 24.0).size(), 1u);
    EXPECT_EQ(jiggleHistoryDepth(jiggleParams(12), JiggleMotionInputs{scalp, history, 10.0, 24.0}), 1);
    EXPECT_EQ(jiggleHistoryDepth(jiggleParams(12), JiggleMotionInputs{nullptr, history, 10.0, 24.0}), 0);
    EXPECT_EQ(jiggleHistoryDepth(jiggleParams(12), JiggleMotionInputs{scalp, nullptr, 10.0, 24.0}), 0);
    JiggleScalpMotion motion;
    // A leftover value shows that the output is reset even when the scalp is null.
    motion.frameCount = 7;
    jiggleScalpMotion(jiggleParams(12), JiggleMotionInputs{nullptr, history, 10.0, 24.0}, {}, motion);
    EXPECT_EQ(motion.frameCount, 0);
    EXPECT_TRUE(motion.vertexOffsets.empty());
}

TEST(JiggleScalpMotion, DegenerateTrianglesOnlyTranslate) {
    Matrix3d m;
    EXPECT_FALSE(triangleFrame(Vec3f(0, 0, 0), Vec3f(0, 0, 0), Vec3f(0, 1, 0), m));          // first edge 0
    EXPECT_FALSE(triangleFrame(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(2, 0, 0), m));          // no area
    // Both edges of 1e-7 pass the length limit of 1e-12, but their cross product is 1e-14, so the
    // area test is the one that fails.
    EXPECT_FALSE(triangleFrame(Vec3f(0, 0, 0), Vec3f(1e-7f, 0, 0), Vec3f(0, 1e-7f, 0), m));  // area below 1e-12
    // Edge lengths 2 and 3 drop out through normalisation.
    ASSERT_TRUE(triangleFrame(Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(0, 3, 0), m));
    const Matrix3d identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(m, identity);

    // Triangle 1 is flat: every vertex moves, only triangle 0 turns.
    auto scalp =
        std::make_shared<ScalpMesh>(std::vector<Vec3f>{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(2, 0, 0)},
                                    std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 1, 3}});
    std::vector<std::vector<Vec3f>> frames;
    for (int k = 1; k <= 6; ++k) {
        // Frame k back is turned by 0.05 * k radians about z and raised by 0.1 * k. The rise is
        // what moves vertex 0, which sits on the axis and would not move by turning.
        const float a = 0.05f * static_cast<float>(k);
        std::vector<Vec3f> f;
        for (const Vec3f& p : scalp->points)
            f.push_back(Vec3f(p.x * std::cos(a) - p.y * std::sin(a), p.x * std::sin(a) + p.y * std::cos(a), 0.1f * k));
        frames.push_back(f);
    }
    JiggleMotionInputs inputs{scalp, makeScalpHistory(1.0 / 24.0, frames, {}), 10.0, 24.0};
    JiggleScalpMotion motion;
    jiggleScalpMotion(jiggleParams(12), inputs, {}, motion);
    // 12 frames were asked for but the history holds 6.
    EXPECT_EQ(motion.frameCount, 6);
    ASSERT_EQ(motion.triangleHasTurn.size(), 2u);
    EXPECT_EQ(motion.triangleHasTurn[0], 1);
    EXPECT_EQ(motion.triangleHasTurn[1], 0);
    // An unturned triangle keeps a zero matrix, which fits a turn stored as a deviation from the
    // identity.
    EXPECT_EQ(motion.triangleTurns[1], Matrix3d{});
    for (const Vec3f& v : motion.vertexOffsets) EXPECT_GT(std::fabs(v.z), 0.0f);

    // A mask leaves unselected triangles and their corners at zero.
    jiggleScalpMotion(jiggleParams(12), inputs, {0, 1}, motion);
    EXPECT_EQ(motion.triangleHasTurn[0], 0);
    EXPECT_EQ(motion.vertexOffsets[2], Vec3f(0.0f, 0.0f, 0.0f));
    EXPECT_NE(motion.vertexOffsets[3], Vec3f(0.0f, 0.0f, 0.0f));
}

TEST(JiggleScalpMotion, VertexLagIsTheWeightedSumOfEarlierOffsets) {
    const auto scalp = quad();
    const auto history = makeScalpHistory(1.0 / 24.0, {quadPoints(0.25f), quadPoints(0.5f), quadPoints(0.0f)}, {});
    const auto frames = jiggleHistoryFrames(jiggleParams(12), *history, *scalp, 10.0, 24.0);
    // The count must be 3 to match the frames found; weights built for another history length can
    // differ for the same k.
    const std::vector<double> w = jiggleSpringWeights(3, 1.0 / 24.0, 2.0, 0.3);
    const Vec3f lag = jiggleVertexOffset(frames, *scalp, w, 2);
    // The frame three steps back equals the present one, so w[3] has no part in the sum. Shifts of
    // 0.25 and 0.5 are exact in float, which allows an exact comparison.
    EXPECT_EQ(lag.x, static_cast<float>(w[1] * 0.25 + w[2] * 0.5));
    EXPECT_EQ(lag.y, 0.0f);
}

}  // namespace
}  // namespace quorvane
