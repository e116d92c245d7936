// The OpenGL form of Collide against its CPU form: the same strands and two
// surfaces as field tables; the GL form's two dispatches (touched flags,
// then smoothing and a second walk) against the CPU form's one.

#include "gl_kernel_rig.h"

#include "collision/test_meshes.h"

#include <quorvane/collision/distance_field.h>

#include <cmath>
#include <vector>

namespace quorvane::gl::test {
namespace {

constexpr int32_t kTables = kRigAux2;
constexpr float kOffset = 0.01f;
constexpr float kDepth = 0.05f;

// The scalp (the plane z = 0) and a collider (a ball resting above it), as
// field tables one after the other; the collider's first word.
std::vector<uint32_t> twoSurfaces(uint32_t& second) {
    static const auto plane = quorvane::testing::plane(-1.0f, 1.0f, 8);
    static const auto ball = quorvane::testing::sphere(0.15f, 12, 16, Vec3f(0.1f, 0.0f, 0.25f));
    static const MeshDistanceField planeField{plane, 1.0f / 64.0f, 0.125f, 4};
    static const MeshDistanceField ballField{ball, 1.0f / 64.0f, 0.125f, 4};
    std::vector<uint32_t> w(*planeField.kernelData(kOffset, 0.1f));
    second = static_cast<uint32_t>(w.size());
    const auto b = ballField.kernelData(kOffset, 0.1f);
    w.insert(w.end(), b->begin(), b->end());
    return w;
}

// Strands rising from under the plane through the ball's space, leaning.
struct Brush {
    std::vector<uint32_t> offsets{0};
    std::vector<float> points;
    uint32_t strands = 0;
    Brush() {
        for (int s = 0; s < 150; ++s) add(s, 2 + s % 11);
    }
    // Strands of these many points each.
    explicit Brush(const std::vector<uint32_t>& counts) {
        for (std::size_t s = 0; s < counts.size(); ++s) add(static_cast<int>(s), counts[s]);
    }
    void add(int s, uint32_t n) {
        const float x = -0.3f + 0.004f * s, y = 0.1f * std::sin(0.7f * s);
        for (uint32_t i = 0; i < n; ++i) {
            const float t = n > 1 ? float(i) / float(n - 1) : 0.0f;
            points.insert(points.end(), {x + 0.3f * t, y + 0.02f * std::sin(5.0f * t + s), -0.02f + 0.5f * t});
        }
        offsets.push_back(offsets.back() + n);
        ++strands;
    }
};

using GlCollideTest = GlTest;

// The brush, the two surfaces and Collide's words for `passes` passes: the
// ball is a collider, the scalp not.
void putCollide(DualRig& rig, const Brush& brush, uint32_t passes) {
    uint32_t second = 0;
    const std::vector<uint32_t> tables = twoSurfaces(second);
    rig.bindings.in6 = kTables;
    rig.put(0, brush.offsets);
    rig.put(kRigIn, brush.points);
    rig.put(kRigOut, std::vector<float>(brush.points.size(), -7.0f));
    rig.put(kTables, tables);
    gpu::Look& L = rig.look;
    L.gStrandCount = brush.strands;
    L.gValue[0] = kOffset;
    L.gValue[1] = kDepth;
    L.gValue[2] = std::max(kOffset, kDepth) * 1.001f + 1e-6f;
    L.gFlag[0] = passes;
    L.gFlag[2] = 2;
    L.gAux[0] = second;  // the second surface's tables
    L.gAux[1] = 2;
}

// Strands as long as the planner gives Collide for its passes (72 points
// for one, 36 for two, 18 for four) through the ball, beside short ones:
// every pass walks a strand in one invocation, and on llvmpipe, whose loop
// cap ends an invocation's walks, a strand of a few hundred points comes out
// wrong, and so do the strands beside it.
TEST_F(GlCollideTest, StrandsUpToThePlannersLimitPushAsOnTheCpu) {
    for (const auto& [passes, longest] : {std::pair{1u, 72u}, {2u, 36u}, {4u, 18u}}) {
        SCOPED_TRACE(passes);
        Brush brush({1, 2, 3, longest, longest - 1, longest});
        DualRig rig;
        putCollide(rig, brush, passes);
        rig.run(gpu::kCollide, brush.strands, 64);
        rig.expectClose(kRigOut, brush.points.size(), 4e-6, 2e-6, "points");
        EXPECT_NE(DualRig::read(*rig.gl, kRigOut, brush.points.size()), brush.points);
    }
}

TEST_F(GlCollideTest, TwoFieldSurfacesPushAsOnTheCpu) {
    Brush brush;
    for (const float softness : {0.0f, 0.1f}) {
        SCOPED_TRACE(softness);
        DualRig rig;
        putCollide(rig, brush, 4);
        rig.put(kRigOut2, std::vector<uint32_t>(brush.strands, 9u));
        gpu::Look& L = rig.look;
        L.gValue2[1] = softness;
        if (softness > 0.0f) rig.bindings.out2 = kRigOut2;
        rig.run(gpu::kCollide, brush.strands, 64);
        if (softness > 0.0f) {
            rig.expectSameWords(kRigOut2, brush.strands, "touched flags");
            // The GL form's second dispatch: the touched strands smoothed and walked again.
            rig.gl->upload(kRigAux0, DualRig::read<uint32_t>(*rig.gl, kRigOut2, brush.strands).data(),
                           brush.strands * 4, true);
            gpu::KernelBindings b = rig.bindings;
            b.out2 = -1;
            b.in4 = kRigAux0;
            gpu::Look again = L;
            again.gFlag[1] = 1;
            const uint32_t groups = (brush.strands + 63) / 64;
            again.gDispatch[0] = groups;
            rig.gl->setConstants(&again, 1, sizeof(gpu::Look));
            rig.gl->dispatch(gpu::kCollide, 0, b, groups, 1);
            const std::vector<uint32_t> flags = DualRig::read<uint32_t>(*rig.cpu, kRigOut2, brush.strands);
            uint32_t touched = 0;
            for (uint32_t f : flags) touched += f;
            EXPECT_GT(touched, 10u);
            EXPECT_LT(touched, brush.strands);
        }
        const double worst = rig.expectClose(kRigOut, brush.points.size(), 4e-6, 2e-6, "points");
        const std::vector<float> in = brush.points, out = DualRig::read(*rig.gl, kRigOut, brush.points.size());
        EXPECT_NE(out, in);
        // Everything above the scalp, less a rounding of its offset.
        for (std::size_t i = 2; i < out.size(); i += 3)
            if (in[i] != out[i]) {
                EXPECT_GT(out[i], -kDepth) << i;
            }
        RecordProperty(softness > 0.0f ? "soft_worst" : "hard_worst", std::to_string(worst));
    }
}

TEST_F(GlCollideTest, ASecondDispatchSkipsStrandsItsFlagsLeaveUntouched) {
    Brush brush;
    uint32_t second = 0;
    const std::vector<uint32_t> tables = twoSurfaces(second);
    DualRig rig;
    rig.bindings.in6 = kTables;
    rig.bindings.in4 = kRigAux0;
    rig.put(0, brush.offsets);
    rig.put(kRigIn, brush.points);
    const std::vector<float> marked(brush.points.size(), -7.0f);
    rig.put(kRigOut, marked);
    rig.put(kTables, tables);
    rig.put(kRigAux0, std::vector<uint32_t>(brush.strands, 0u));
    rig.look.gStrandCount = brush.strands;
    rig.look.gFlag[0] = 4;
    rig.look.gFlag[1] = 1;
    rig.look.gFlag[2] = 2;
    rig.look.gAux[0] = second;
    rig.look.gAux[1] = 2;
    rig.look.gValue2[1] = 0.1f;
    rig.run(gpu::kCollide, brush.strands, 64);
    EXPECT_EQ(DualRig::read(*rig.gl, kRigOut, brush.points.size()), marked);
    rig.expectSameWords(kRigOut, brush.points.size(), "second dispatch, nothing touched");
}

}  // namespace
}  // namespace quorvane::gl::test
