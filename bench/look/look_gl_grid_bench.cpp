// The OpenGL engine's volume and surface kernels on the machine's driver
// (llvmpipe here, itself on the CPU, so the ratios are for information): a
// Static stage (grid layout, splat, solve, walk) and a SelfCollide stage
// over 100,000 strands of 16 points, and Collide's dispatches over the same
// points against two field-table surfaces, each against the CPU engine and
// a memcpy of the point bytes, in the same run; a Flow stage over a scalp
// likewise.

#include "bench_memcpy.h"

#include "look_gl/headless_gl_context.h"

#include <quorvane/collision/distance_field.h>
#include <quorvane/session/flow.h>
#include <quorvane/ops/flow_inputs.h>
#include <quorvane/collision/hair_grid.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_kernel.h>
#include <quorvane/look/look_params.h>
#include <quorvane/graph/param.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace quorvane;

// Runs volume, collision and flow work through an OpenGL and a CPU engine on identical inputs.
// Three function-static setups hold those inputs: gridPlan and flowSetup carry planned stages that
// runStage and runFlow pass to runPlan, while runCollide skips the planner and fills buffers,
// constants and bindings itself. Each runner makes an untimed pass before its loop and calls
// finish() in every iteration. The strand and point counts here feed the geometry, the item rates
// and the memcpy size, so all of them stay comparable.
constexpr std::size_t kStrands = 100000;
constexpr std::size_t kPoints = 16;

gl::HeadlessGlContext& context() {
    static gl::HeadlessGlContext c;
    return c;
}

// The OpenGL cases call this before making an engine, and return at once on false, since the skip
// is already recorded.
bool ready(benchmark::State& state) {
    if (!context().valid() || !context().makeCurrent()) {
        state.SkipWithError(("no OpenGL context: " + context().why()).c_str());
        return false;
    }
    return true;
}

// A packed tuft of strands standing on z = 0, leaning and waving a little.
std::shared_ptr<const StrandSet> tuft(float spacing) {
    auto set = std::make_shared<StrandSet>();
    // The side is 317, the square root of 100,000 rounded up. Strand 317 therefore starts row 1,
    // and the last row, 315, is only partly filled.
    const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(double(kStrands))));
    std::vector<Vec3f> p(kPoints);
    for (std::size_t i = 0; i < kStrands; ++i) {
        const float x = 0.8f + spacing * float(i % side), y = 0.8f + spacing * float(i / side);
        for (std::size_t k = 0; k < kPoints; ++k) {
            const float t = 0.1f * float(k);
            // The waves are not zero at t = 0, so roots shift by up to 0.01 in x and y. That is
            // more than either spacing passed in, which breaks up the regular grid. The lean
            // reaches 0.15 at the tip, where t is 1.5.
            p[k] = Vec3f(x + 0.1f * t + 0.01f * std::sin(3.0f * t + float(i)), y + 0.01f * std::cos(2.0f * t + i), t);
        }
        set->addStrand(i + 1, p);
    }
    return set;
}

// Keeps the strands beside the plan made from them, so that runStage uploads the very set the plan
// describes.
struct GridPlan {
    std::shared_ptr<const StrandSet> strands;
    gpu::StagePlan plan;
};

// The first call builds both plans, whichever kind is asked for. Any kind other than Static gets
// the SelfCollide plan, so a third kind would need its own branch.
const GridPlan& gridPlan(gpu::StageKind kind) {
    auto make = [](gpu::StageKind k) {
        const bool isStatic = k == gpu::StageKind::Static;
        GridPlan g;
        // SelfCollide gets the tighter tuft: 317 columns span about 0.48 at 0.0015, against about
        // 1.27 at 0.004.
        g.strands = tuft(isStatic ? 0.004f : 0.0015f);
        ParamSet params;
        params.set("strength", 1.0);
        params.set("packing", 0.05);
        params.set("randomness", 0.5);
        auto layout = std::make_shared<HairGridLayout>();
        std::string message;
        buildHairGridLayout(isStatic ? "Static" : "SelfCollide", *g.strands, nullptr, *layout, message, 1.0);
        auto inputs = std::make_shared<gpu::HairGridInputs>();
        inputs->layout = layout;
        gpu::StageInputs stageInputs;
        stageInputs.hairGrid = inputs;
        g.plan = gpu::planStage(k, gpu::StageParamReader(params, std::string()), g.strands, nullptr, stageInputs);
        return g;
    };
    static const GridPlan staticPlan = make(gpu::StageKind::Static);
    static const GridPlan selfPlan = make(gpu::StageKind::SelfCollide);
    return kind == gpu::StageKind::Static ? staticPlan : selfPlan;
}

void runStage(benchmark::State& state, gpu::LookEngine& engine, gpu::StageKind kind) {
    const GridPlan& g = gridPlan(kind);
    engine.uploadStrands(g.strands, nullptr, nullptr);
    // Once untimed: the kernels built and every buffer made.
    engine.runPlan(g.plan, false, gpu::LookOutputs{});
    engine.finish();
    for (auto _ : state) {
        engine.runPlan(g.plan, false, gpu::LookOutputs{});
        engine.finish();
    }
    engine.resetRun();
    // Counts 1.6 million points per iteration, however many dispatches the stage takes inside the
    // engine.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStrands * kPoints));
}

void BM_StaticStageGl(benchmark::State& state) {
    if (!ready(state)) return;
    auto engine = gpu::makeGLLookEngine();
    runStage(state, *engine, gpu::StageKind::Static);
}
BENCHMARK(BM_StaticStageGl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StaticStageCpu(benchmark::State& state) {
    auto engine = gpu::makeCpuLookEngine();
    runStage(state, *engine, gpu::StageKind::Static);
}
BENCHMARK(BM_StaticStageCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelfCollideStageGl(benchmark::State& state) {
    if (!ready(state)) return;
    auto engine = gpu::makeGLLookEngine();
    runStage(state, *engine, gpu::StageKind::SelfCollide);
}
BENCHMARK(BM_SelfCollideStageGl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelfCollideStageCpu(benchmark::State& state) {
    auto engine = gpu::makeCpuLookEngine();
    runStage(state, *engine, gpu::StageKind::SelfCollide);
}
BENCHMARK(BM_SelfCollideStageCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collide's dispatches straight on an engine: the scalp plane and a ball as
// field tables, softness on (the GL engine's two dispatches, the CPU's one).
struct CollideSetup {
    // Starts with 0 so that strand s covers the points from offsets[s] up to offsets[s + 1]; the
    // array ends with one more entry than there are strands.
    std::vector<uint32_t> offsets{0};
    std::vector<float> points;
    std::vector<uint32_t> tables;
    // Word index in tables where the ball's data begins, after the floor's.
    uint32_t second = 0;
    CollideSetup() {
        const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(double(kStrands))));
        for (std::size_t s = 0; s < kStrands; ++s) {
            const float x = -0.8f + 1.6f * float(s % side) / float(side), y = -0.8f + 1.6f * float(s / side) / float(side);
            for (std::size_t i = 0; i < kPoints; ++i) {
                const float t = float(i) / float(kPoints - 1);
                // Height runs from -0.02 at the root to 0.38 at the tip (-0.02 + 0.5 - 0.1). Every
                // strand thus starts just below the floor plane at z = 0, and those near the
                // middle run into the ball, which spans z from 0.05 to 0.45.
                points.insert(points.end(), {x + 0.2f * t, y, -0.02f + 0.5f * t - 0.1f * t * t});
            }
            offsets.push_back(offsets.back() + kPoints);
        }
        // A square at z = 0, split into two triangles wound counter-clockwise from above, so their
        // normals face +z. It reaches past the roots, which stay within 0.8 of the centre on each
        // axis.
        std::vector<Vec3f> plane = {Vec3f(-1, -1, 0), Vec3f(1, -1, 0), Vec3f(1, 1, 0), Vec3f(-1, 1, 0)};
        auto floor = std::make_shared<ScalpMesh>(std::move(plane), std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
        const MeshDistanceField floorField{floor, 1.0f / 64.0f, 0.125f, 4};
        tables = *floorField.kernelData(0.01f, 0.1f);
        // Must be read before the ball's words are appended, while the size still equals the floor
        // table's length.
        second = static_cast<uint32_t>(tables.size());
        std::vector<Vec3f> ball;
        std::vector<ScalpMesh::Triangle> tris;
        const int rings = 12, segments = 16;
        // The vertex order matters to the indexing below: the top pole is 0, eleven rings of 16
        // fill 1 to 176, and the bottom pole is 177.
        ball.push_back(Vec3f(0, 0, 0.45f));
        for (int i = 1; i < rings; ++i)
            for (int k = 0; k < segments; ++k) {
                const float th = 3.14159265f * float(i) / rings, ph = 6.2831853f * float(k) / segments;
                ball.push_back(Vec3f(0.2f * std::sin(th) * std::cos(ph), 0.2f * std::sin(th) * std::sin(ph),
                                     0.25f + 0.2f * std::cos(th)));
            }
        ball.push_back(Vec3f(0, 0, 0.05f));
        // Index of vertex k on ring i, with i counted from 1 because the pole takes index 0. The
        // remainder closes the seam: ring(2, 16) gives 17, the same as ring(2, 0).
        auto ring = [&](int i, int k) { return 1 + (i - 1) * segments + (k % segments); };
        for (int k = 0; k < segments; ++k) tris.push_back({0, ring(1, k), ring(1, k + 1)});
        // Joins ring i to ring i + 1 with two triangles per segment, stopping at the last pair of
        // rings; the caps are made separately.
        for (int i = 1; i < rings - 1; ++i)
            for (int k = 0; k < segments; ++k) {
                tris.push_back({ring(i, k), ring(i + 1, k), ring(i + 1, k + 1)});
                tris.push_back({ring(i, k), ring(i + 1, k + 1), ring(i, k + 1)});
            }
        // Taken while ball still holds its vertices, as they are moved into the mesh below.
        const int south = int(ball.size()) - 1;
        // The ring vertices come in the opposite order to the top cap's, which keeps these
        // triangles facing outwards as well.
        for (int k = 0; k < segments; ++k) tris.push_back({south, ring(rings - 1, k + 1), ring(rings - 1, k)});
        auto mesh = std::make_shared<ScalpMesh>(std::move(ball), std::move(tris));
        const MeshDistanceField ballField{mesh, 1.0f / 64.0f, 0.125f, 4};
        const auto b = ballField.kernelData(0.01f, 0.1f);
        tables.insert(tables.end(), b->begin(), b->end());
    }
};

const CollideSetup& collideSetup() {
    static const CollideSetup c;
    return c;
}

// Buffer 40 holds the source points and is bound only as input, so every iteration starts from the
// same positions. Results go to 41, and 42 has one word per strand. With twoDispatches set, the
// second dispatch follows the first in each iteration, but the points are still counted once.
void runCollide(benchmark::State& state, gpu::LookEngine& engine, bool twoDispatches) {
    const CollideSetup& c = collideSetup();
    engine.upload(0, c.offsets.data(), c.offsets.size() * 4, true);
    engine.upload(40, c.points.data(), c.points.size() * 4, true);
    engine.upload(41, c.points.data(), c.points.size() * 4, true);
    // Only the size matters for the shape of this buffer: kStrands words, one fewer than offsets
    // holds, so the read stays inside the array.
    engine.upload(42, c.offsets.data(), kStrands * 4, true);
    engine.upload(46, c.tables.data(), c.tables.size() * 4, true);
    engine.kernelReady(gpu::kCollide, true);
    gpu::Look first{};
    first.gStrandCount = kStrands;
    first.gValue[0] = 0.01f;
    first.gValue[1] = 0.05f;
    // Derived from gValue[1] with a small margin, giving 0.050051 for 0.05. Change the two
    // together.
    first.gValue[2] = 0.05f * 1.001f + 1e-6f;
    first.gFlag[0] = 4;
    first.gFlag[2] = 2;
    // Tells the kernel where the second surface's table starts within buffer 46.
    first.gAux[0] = c.second;
    first.gAux[1] = 2;
    first.gValue2[1] = 0.1f;
    // Rounds up to groups of 64: 100,000 strands need 1563 groups, as 1562 would leave out the
    // last 32. The final group is only partly used, and gStrandCount carries the exact count.
    const uint32_t groups = (kStrands + 63) / 64;
    first.gDispatch[0] = groups;
    gpu::Look again = first;
    again.gFlag[1] = 1;
    // The position in this array is the block number given to dispatch: 0 for the first pass, 1
    // for the pass with gFlag[1] set.
    const gpu::Look blocks[2] = {first, again};
    engine.setConstants(blocks, 2, sizeof(gpu::Look));
    gpu::KernelBindings b;
    b.in0 = 40;
    b.out1 = 41;
    b.out2 = 42;
    b.in6 = 46;
    // The second pass reads through in4 the buffer the first had bound as out2, so their order is
    // fixed. Clearing out2 keeps buffer 42 from being bound as input and output at once.
    gpu::KernelBindings b2 = b;
    b2.out2 = -1;
    b2.in4 = 42;
    engine.dispatch(gpu::kCollide, 0, b, groups, 1);
    engine.finish();
    for (auto _ : state) {
        engine.dispatch(gpu::kCollide, 0, b, groups, 1);
        if (twoDispatches) engine.dispatch(gpu::kCollide, 1, b2, groups, 1);
        engine.finish();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStrands * kPoints));
}

void BM_CollideGl(benchmark::State& state) {
    if (!ready(state)) return;
    auto engine = gpu::makeGLLookEngine();
    runCollide(state, *engine, true);
}
BENCHMARK(BM_CollideGl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CollideCpu(benchmark::State& state) {
    auto engine = gpu::makeCpuLookEngine();
    runCollide(state, *engine, false);
}
BENCHMARK(BM_CollideCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// Flow over a domed grid scalp of 20,000 triangles with nine pins, rooted
// strands laid along the field and snapped onto the scalp at every step.
struct FlowSetup {
    // The plan and its inputs are made from a raw pointer to this mesh, so the mesh is kept here,
    // alongside them, for as long as the setup lives.
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const StrandSet> strands;
    gpu::StagePlan plan;
    FlowSetup() {
        const int n = 100;
        std::vector<Vec3f> p;
        std::vector<ScalpMesh::Triangle> t;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const float x = -1.0f + 2.0f * float(i) / n, y = -1.0f + 2.0f * float(j) / n;
                // The dome is highest at the centre, 0.3, and falls to about 0.07 at the corners.
                p.push_back(Vec3f(x, y, 0.3f * std::cos(1.2f * x) * std::cos(0.9f * y)));
            }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // Rows hold 101 vertices, so a + 101 is the vertex in the next row and a + 102 its
                // neighbour. Both triangles share the diagonal from a to a + 102 and are wound to
                // face +z.
                const int a = j * (n + 1) + i;
                t.push_back({a, a + 1, a + n + 2});
                t.push_back({a, a + n + 2, a + n + 1});
            }
        scalp = std::make_shared<ScalpMesh>(std::move(p), std::move(t));
        // The pins sit on a 3 by 3 grid, found from query points at z = 1, above the whole dome.
        // Their x direction varies with y (-0.18, 0, 0.18), so the field turns across the scalp
        // instead of being uniform.
        FlowSet set;
        for (float x : {-0.6f, 0.0f, 0.6f})
            for (float y : {-0.6f, 0.0f, 0.6f})
                set.pins.push_back(makeFlowPin(*scalp, scalp->closestPoint(Vec3f(x, y, 1.0f)), Vec3f(0.3f * y, 1.0f, 0.0f)));
        auto field = std::make_shared<const FlowField>(set, *scalp);
        auto s = std::make_shared<StrandSet>();
        std::vector<Vec3f> pts(kPoints);
        for (std::size_t k = 0; k < kStrands; ++k) {
            // 37 shares no factor with 1000, so each run of 1000 strands visits every column once,
            // in scattered order: strand 1 lands in column 37, at x of about -0.833. The quotient
            // k / 1000 picks one of 100 rows.
            const float x = -0.9f + 1.8f * float((k * 37) % 1000) / 999.0f, y = -0.9f + 1.8f * float(k / 1000) / 99.0f;
            const SurfacePoint hit = scalp->closestPoint(Vec3f(x, y, 1.0f));
            // Strands start straight along the surface normal, from the scalp to 0.15 above it,
            // and carry the root record of the point they stand on.
            for (std::size_t i = 0; i < kPoints; ++i) pts[i] = hit.position + hit.normal * (0.01f * float(i));
            s->addStrand(k + 1, pts, {}, hit.root);
        }
        // Set before the inputs and the plan are made, since both read this member.
        strands = s;
        ParamSet params;
        params.set("lift", 20.0);
        params.set("bend", 0.5);
        gpu::StageInputs inputs;
        inputs.flow = gpu::flowInputs(*strands, scalp.get(), field);
        plan = gpu::planStage(gpu::StageKind::Flow, gpu::StageParamReader(params, std::string()), strands, scalp.get(),
                              inputs);
    }
};

const FlowSetup& flowSetup() {
    static const FlowSetup f;
    return f;
}

void runFlow(benchmark::State& state, gpu::LookEngine& engine) {
    const FlowSetup& f = flowSetup();
    engine.uploadStrands(f.strands, f.scalp.get(), nullptr);
    // Untimed, so that first-run work such as building kernels and buffers does not count.
    engine.runPlan(f.plan, false, gpu::LookOutputs{});
    engine.finish();
    for (auto _ : state) {
        engine.runPlan(f.plan, false, gpu::LookOutputs{});
        engine.finish();
    }
    engine.resetRun();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStrands * kPoints));
}

void BM_FlowStageGl(benchmark::State& state) {
    if (!ready(state)) return;
    auto engine = gpu::makeGLLookEngine();
    runFlow(state, *engine);
}
BENCHMARK(BM_FlowStageGl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlowStageCpu(benchmark::State& state) {
    auto engine = gpu::makeCpuLookEngine();
    runFlow(state, *engine);
}
BENCHMARK(BM_FlowStageCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: a parallel memcpy of the points' bytes, in and out once.
void BM_MemcpyPoints(benchmark::State& state) {
    // 12 bytes is three floats per point, and the factor 2 covers reading and writing: 38.4
    // million bytes in all.
    const uint64_t bytes = 2 * kStrands * kPoints * 12;
    for (auto _ : state) state.SetIterationTime(bench::memcpySeconds(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyPoints)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
