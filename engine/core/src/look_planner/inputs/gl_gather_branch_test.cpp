// Cull, Split and Mirror stages whose input a drag makes anew, planned with
// their gather tables and run on the OpenGL engine against the CPU engine
// and the CPU's evaluation at the dragged value: the taken strands, the
// mirror images about the plane the node names, and images moved onto the
// scalp.

#ifdef QUORVANE_WITH_LOOK_GL

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "look_gl/gl_test_support.h"
#include "look_planner/look_planner_test_graph.h"
#include "quorvane/graph/eval_context.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/look/dragged_runs.h"
#include "quorvane/look/gpu_look_inputs.h"
#include "quorvane/look/look_branch.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_engine.h"
#include "quorvane/look/look_fields.h"
#include "quorvane/look/look_gl.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/strand_layout.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// A square scalp of side 10 tilted about x, so that an image mirrored in z
// lands off it and reattaching moves it back.
std::shared_ptr<const ScalpMesh> tiltedSquare() {
    // The height is z = 0.2 * y, so the four corners lie in one plane and both triangles share a
    // normal.
    auto mesh = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {10, 0, 0}, {10, 10, 2}, {0, 10, 2}},
                                            std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    // One uv for each triangle corner, six in all, in the order of the triangles' vertices.
    mesh->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return mesh;
}

// `reattached` marks a case that must show at least one image moved onto the scalp; it does not
// set the node's own parameter, which is listed in `params`.
struct Case {
    const char* type;
    std::vector<std::pair<const char*, ParamValue>> params;
    bool reattached = false;
};

// Sets of different size give 1e30, which no tolerance below accepts, so a missing strand cannot
// pass as a small gap.
double largestGap(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
    if (a.size() != b.size()) return 1e30;
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, gl::test::distanceOf(a[i], b[i]));
    return worst;
}

class GlGatherBranchTest : public gl::test::GlTest {};

// Each case compares three results for the same dragged value: the plan on the CPU engine, the
// same plan on OpenGL, and a fresh evaluation of the graph. The CPU engine stands in the middle,
// so a failure tells whether the plan or the OpenGL run is off.
TEST_F(GlGatherBranchTest, TakenMirroredAndMovedStrandsAgreeWithTheCpu) {
    const std::string mode = "add";
    // The x mirror about 5 sends x to 10 - x, which maps the square onto itself. The z mirror
    // about 0.5 sends z to 1 - z: a root at y = 10, z = 2 lands at z = -1, well off the scalp, so
    // reattaching has something to do.
    const Case cases[] = {
        {"Cull", {{"keep", ParamValue{0.6}}}},
        {"Split", {{"select", ParamValue{0.5}}}},
        {"Mirror",
         {{"axis", ParamValue{std::string("x")}},
          {"offset", ParamValue{5.0}},
          {"mode", ParamValue{mode}},
          {"reattach", ParamValue{false}}}},
        {"Mirror",
         {{"axis", ParamValue{std::string("z")}},
          {"offset", ParamValue{0.5}},
          {"mode", ParamValue{mode}},
          {"reattach", ParamValue{true}}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.reattached ? ", reattached" : ""));
        TestDoc t;
        const std::shared_ptr<const ScalpMesh> scalp = tiltedSquare();
        const uint32_t grow = t.standingHair(t.meshNode("mesh", scalp));
        const uint32_t noise = t.real("noise", "Noise");
        t.params(noise).set("amplitude", ParamValue{0.2});
        const uint32_t gather = t.real("gather", c.type);
        for (const auto& p : c.params) t.params(gather).set(p.first, p.second);
        const uint32_t top = t.real("top", "Noise");
        t.params(top).set("amplitude", ParamValue{0.1});
        t.link(grow, noise);
        t.link(noise, gather);
        t.link(gather, top);
        // Has to be set before the evaluation: the gather table is read from the cached input and
        // result of a node in the middle of the graph.
        t.doc.graph.setCacheIntermediates(true);
        ExternalInputs externals;
        externals.set("scalp", NodeValue{scalp}, 1);
        EvalContext context;
        context.externals = &externals;
        t.doc.graph.evaluateOutputs(top, context);
        LookChain chain;
        std::string why;
        ASSERT_TRUE(lookChainFrom(t.doc, top, chain, why)) << why;
        ASSERT_EQ(chain.stages.size(), 2u);
        // The noise being dragged stays outside the chain; the gather node is its first stage and
        // takes the noise's strands as they arrive.
        ASSERT_EQ(chain.indexOf(gather), 0);

        // Planned from the caches before the drag, with the drag's value.
        gpu::LookInputsRequest request;
        request.done = {noise};
        request.scalp = scalp.get();
        request.scalpShared = scalp;
        // The graph itself still holds 0.2 at this point; 0.7 reaches the plan only through this
        // argument.
        const DraggedParams dragged{{"noise", {{"amplitude", 0.7}}}};
        gpu::StagePlan plan;
        ASSERT_TRUE(bindLookStages(t.doc, chain, dragged, plan, why)) << why;
        gpu::LookFields fields;
        ASSERT_TRUE(readLookFields(t.doc, chain, scalp.get(), fields, why)) << why;
        plan.mappedValues = fields.stages;
        gpu::LookInputs inputs;
        // The records are written into the plan that is also passed in, so the stages must have
        // been bound before this call.
        ASSERT_TRUE(inputs.read(t.doc, chain, plan, request, plan.inputs, why)) << why;
        std::shared_ptr<const StrandSet> start, output;
        ASSERT_TRUE(runBaseStrands(t.doc, chain, start, output, why)) << why;
        ASSERT_TRUE(start);
        std::size_t moved = 0;
        // Counts entries whose mode word is 3, an image that was also moved; a stage without a
        // table counts as none.
        if (const std::vector<uint32_t>* table = plan.inputs.at(0).layout.get())
            for (std::size_t e = 0; e + 8 <= table->size(); e += 8) moved += (*table)[e + 1] == 3;
        // Without this check the reattached case could pass while no image was moved at all.
        if (c.reattached) {
            EXPECT_GT(moved, 0u) << "no image was moved onto the scalp";
        }

        // Both engines get the same start strands and the same plan, so a gap between them comes
        // from the engines alone.
        auto runOn = [&](gpu::LookEngine& engine) {
            engine.uploadStrands(start, scalp.get());
            engine.runPlan(plan, false, gpu::LookOutputs{});
            return engine.readPoints();
        };
        auto cpuEngine = gpu::makeCpuLookEngine();
        auto gl = gpu::makeGLLookEngine();
        const std::vector<Vec3f> cpu = runOn(*cpuEngine);
        const std::vector<Vec3f> got = runOn(*gl);
        gl->resetRun();

        // The graph takes the dragged value only after both runs. Set earlier, it would let the
        // caches already hold the answer the plan is meant to reach from the old ones.
        t.params(noise).set("amplitude", ParamValue{0.7});
        t.doc.graph.evaluateOutputs(top, context);
        const std::vector<Vec3f> evaluated = cachedStrands(t.doc.graph, top)->positions();
        std::printf(
            "[ %s ] %zu points, %zu images moved: GL against the CPU engine %.3g, CPU engine against the "
            "evaluation %.3g\n",
            c.type, got.size(), moved, largestGap(got, cpu), largestGap(cpu, evaluated));
        EXPECT_LE(largestGap(cpu, evaluated), 1e-5);
        // Scaled by the size of the groom: 1e-5 * 14 allows a gap of 0.00014, while the CPU engine
        // above must stay within 0.00001 of the evaluation.
        EXPECT_LE(largestGap(got, cpu), 1e-5 * 14.0);  // the groom spans about 14
    }
}

}  // namespace
}  // namespace quorvane

#endif
