// The OpenGL form of MeshCut against its CPU form, one dispatch each from
// the same strands and packed mesh.

#include "gl_cut_mesh_fixture.h"
#include "gl_kernel_rig.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace quorvane::gl::test {
namespace {

using quorvane::gpu::test::chainMesh;

// Strands from all around and inside the box, some through it, some past it.
struct Spray {
    // Three parallel lists describe the strands: the point count of each, the prefix sums that
    // start with 0 (so one entry more than there are strands), and the flat x, y, z floats.
    // Offsets count points, so an index into the floats is three times an offset.
    std::vector<uint32_t> counts;
    std::vector<uint32_t> offsets{0};
    std::vector<float> points;
    Spray() {
        for (uint32_t s = 0; s < 500; ++s) {
            // Counts run from 2 to 10 points, so each strand has at least one segment and
            // neighbouring strands differ in length. Strand 8 has 2 + 8 = 10 points, strand 9 has
            // 2 again.
            const uint32_t n = 2 + s % 9;
            counts.push_back(n);
            offsets.push_back(offsets.back() + n);
            const Vec3f root(std::sin(0.37f * s) * 3.0f, std::cos(0.11f * s) * 3.0f, std::sin(0.05f * s) * 2.0f);
            const Vec3f step(0.1f * std::sin(0.3f * s), 0.2f + 0.05f * std::cos(0.7f * s), 0.4f + 0.01f * (s % 5));
            for (uint32_t i = 0; i < n; ++i) {
                // The small wobble in x keeps most strands from being straight lines, so their
                // segments meet the mesh at differing angles.
                const Vec3f p = root + step * float(i) + Vec3f(0.02f * std::sin(float(i * s)), 0, 0);
                points.insert(points.end(), {p.x, p.y, p.z});
            }
        }
    }
};

using GlMeshCutTest = GlTest;

TEST_F(GlMeshCutTest, CutsAgainstAClosedMeshAsTheCpuDoes) {
    Spray spray;
    struct Case {
        const char* what;
        PackedMesh mesh;
        bool keepInside;
        float offset;
    };
    // The cases pair each kind of mesh with a side to keep and an offset. The wording of a case
    // matters: the check on the number of cuts looks for "deeper" in it.
    Case cases[] = {
        {"a box, inside kept", boxMesh({-1, -1.5f, -0.5f}, {1.5f, 1, 2}), true, 0.0f},
        {"a box, outside kept, with an offset", boxMesh({-1, -1.5f, -0.5f}, {1.5f, 1, 2}), false, 0.3f},
        {"a chain the stacks reach", chainMesh(10, 1.0f), true, 0.1f},
        {"a chain deeper than the stacks", chainMesh(60, 1.0f), false, 0.0f},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        DualRig rig;
        rig.bindings.in4 = kRigAux0;
        rig.put(0, spray.offsets);
        rig.put(kRigIn, spray.points);
        // The output starts at -99, a value no strand has, so a word that a kernel leaves
        // unwritten can't pass for a result.
        rig.put(kRigOut, std::vector<float>(spray.points.size(), -99.0f));
        rig.put(kRigAux0, c.mesh.words());
        rig.look.gStrandCount = static_cast<uint32_t>(spray.counts.size());
        rig.look.gFlag[0] = c.keepInside ? 1 : 0;
        // This flag tells the kernel that a mesh is bound; with 0 the strands pass through
        // unchanged, as the last test shows.
        rig.look.gFlag[1] = 1;
        rig.look.gValue[0] = c.offset;
        rig.run(gpu::kMeshCut, spray.counts.size(), 64);
        const double worst = rig.expectClose(kRigOut, spray.points.size(), 4e-6, 1e-6, c.what);
        const std::vector<float> out = DualRig::read(*rig.gl, kRigOut, spray.points.size());
        uint32_t collapsed = 0, cut = 0;
        for (std::size_t s = 0; s < spray.counts.size(); ++s) {
            // The offset counts points and the buffers hold three floats a point, hence the factor
            // 3 here and the 12 bytes a point in the memcmp below.
            const float* p = &out[3 * spray.offsets[s]];
            const float* q = &spray.points[3 * spray.offsets[s]];
            const uint32_t n = spray.counts[s];
            // A strand counts as collapsed when its last point has the x and z of its first. The
            // strands rise by at least 0.4 in z at each step, so no uncut strand meets this by
            // chance.
            collapsed += p[3 * (n - 1)] == p[0] && p[3 * (n - 1) + 2] == p[2];
            cut += std::memcmp(p, q, 12 * n) != 0;
        }
        // Agreement alone would also hold if neither engine cut anything. These counts demand that
        // some strands collapse onto their root and that others are cut part of the way along.
        if (std::string(c.what).find("deeper") == std::string::npos) {
            EXPECT_GT(collapsed, 0u);
            EXPECT_GT(cut, collapsed);
        }
        RecordProperty(std::string("worst_") + (c.keepInside ? "in" : "out"), std::to_string(worst));
    }
}

// Strands as long as the planner gives MeshCut (255 points) that reach the
// mesh only near their tips, beside short ones: each segment before the
// crossing asks the mesh, in one invocation a strand; on llvmpipe, whose
// loop cap ends an invocation's loops, strands of 1,000 points came out
// wrong and left the strands beside them unwritten.
TEST_F(GlMeshCutTest, StrandsUpToThePlannersLimitCutAsOnTheCpu) {
    // The 1-point strand has no segment to cut, and 254 and 255 sit at the upper limit. Short and
    // long strands share one dispatch, so a long one that stops early would show in its neighbours
    // too.
    const std::vector<uint32_t> counts = {1, 2, 3, 254, 255};
    std::vector<uint32_t> offsets{0};
    std::vector<float> points;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        const uint32_t n = counts[s];
        offsets.push_back(offsets.back() + n);
        for (uint32_t i = 0; i < n; ++i) {
            // A single point would divide by zero here, so it takes t = 0 and lies at x = -5.
            const float t = n > 1 ? float(i) / float(n - 1) : 0.0f;
            // x runs from -5 to -0.5 and the box begins at x = -1, so the crossing is at t = 4 /
            // 4.5, about 0.89. On the strand of 255 points that is segment 225 of 254, which
            // leaves a long run of segments that miss first.
            points.insert(points.end(), {-5.0f + 4.5f * t, 0.1f * float(s) + 0.01f * std::sin(9.0f * t), 0.5f});
        }
    }
    for (const float offset : {0.0f, 0.1f}) {
        SCOPED_TRACE(offset);
        const PackedMesh mesh = boxMesh({-1, -1.5f, -0.5f}, {1.5f, 1, 2});
        DualRig rig;
        rig.bindings.in4 = kRigAux0;
        rig.put(0, offsets);
        rig.put(kRigIn, points);
        rig.put(kRigOut, std::vector<float>(points.size(), -99.0f));
        rig.put(kRigAux0, mesh.words());
        rig.look.gStrandCount = static_cast<uint32_t>(counts.size());
        rig.look.gFlag[0] = 0;
        rig.look.gFlag[1] = 1;
        rig.look.gValue[0] = offset;
        rig.run(gpu::kMeshCut, counts.size(), 64);
        rig.expectClose(kRigOut, points.size(), 4e-6, 1e-6, "long strands");
        // At least one coordinate must differ from the input, or the agreement above would only
        // show that both engines copied the strands.
        EXPECT_NE(DualRig::read(*rig.gl, kRigOut, points.size()), points);
    }
}

TEST_F(GlMeshCutTest, WithoutAMeshOrWithOnePointStrandsPassThrough) {
    DualRig rig;
    rig.bindings.in4 = kRigAux0;
    // The first strand has four points on the z axis at 0, 0.5, 1 and 3; the second is the single
    // point (2, 2, 2).
    const std::vector<float> points = {0, 0, 0, 0, 0, 0.5f, 0, 0, 1, 0, 0, 3, 2, 2, 2};
    rig.put(0, std::vector<uint32_t>{0, 4, 5});
    rig.put(kRigIn, points);
    rig.put(kRigOut, std::vector<float>(points.size(), -99.0f));
    rig.put(kRigAux0, chainMesh(1, 0.7f).words());
    rig.look.gStrandCount = 2;
    // A mesh is bound, yet the flag says there is none, so the output must equal the input
    // exactly.
    rig.look.gFlag[1] = 0;
    rig.run(gpu::kMeshCut, 2, 64);
    EXPECT_EQ(DualRig::read(*rig.gl, kRigOut, points.size()), points);
    rig.look.gFlag[1] = 1;
    rig.look.gFlag[0] = 1;
    rig.run(gpu::kMeshCut, 2, 64);
    rig.expectSameWords(kRigOut, points.size(), "cut at 0.7");
    const std::vector<float> out = DualRig::read(*rig.gl, kRigOut, points.size());
    // Word 11 is the z of the first strand's last point (3 * 3 + 2), brought from 3 down to 0.7.
    // Word 12 is the x of the one-point strand, which must stay at 2.
    EXPECT_FLOAT_EQ(out[11], 0.7f);
    EXPECT_EQ(out[12], 2.0f);
}

}  // namespace
}  // namespace quorvane::gl::test
