// The look plan entry over 1M strands: planning a drag of a Bend's angle
// after a Noise, handing the base to the engine and running the plan on the
// CPU look engine, beside the CPU evaluation of the same drag; a stroke dab
// (a guide moved, the stroke planned again, the base handed on incrementally
// and the run) beside the CPU evaluation of the dab; the plan's bounds
// beside a plain min/max pass over the run's output points and a memcpy of
// them.

#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/guides/guide.h>
#include <quorvane/look/look_bounds.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_node_role.h>
#include <quorvane/look/look_plan_state.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_memcpy.h"

namespace quorvane {
namespace {

constexpr std::size_t kStrands = 1000000;
constexpr int kPoints = 6;

// Hands on one strand set made once.
class FixedStrands final : public Operator {
public:
    // The set is shared, not copied, and evaluate hands out the same pointer each time, so this
    // source adds next to nothing to a measured evaluation.
    explicit FixedStrands(std::shared_ptr<const StrandSet> s) : strands_(std::move(s)) {}
    std::string typeName() const override { return "BenchStrands"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return strands_; }

private:
    std::shared_ptr<const StrandSet> strands_;
};

// The context points at externals and the session points at doc, both inside this same object, so
// a scene must stay where it was built. The static in scene() sees to that.
struct DragScene {
    GraphDocument doc;
    std::shared_ptr<const ScalpMesh> scalp = std::make_shared<ScalpMesh>(
        std::vector<Vec3f>{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}},
        std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    ExternalInputs externals;
    EvalContext context;
    uint32_t bend = 0;
    LookPlanSession session;
    LookPlanState state;

    DragScene() {
        auto strands = std::make_shared<StrandSet>();
        for (std::size_t i = 0; i < kStrands; ++i) {
            // u stays at or below 0.498 and v at or below 0.495, so their sum is below one and the
            // root lies inside its triangle. The cycles of 2, 997 and 991 repeat together only
            // after 1,976,054 strands, so no two of the million share a root.
            const StrandRoot root{int32_t(i % 2), float(i % 997) / 2000.0f, float(i % 991) / 2000.0f};
            const auto& tri = scalp->triangles[root.face];
            // Weights the three corners by 1 - u - v, u and v. Strand i = 1 takes face 1 with u =
            // v = 0.0005, which puts its base at (0.05, 0.1, 0).
            const Vec3f base = scalp->points[tri[0]] * (1.0f - root.u - root.v) + scalp->points[tri[1]] * root.u +
                               scalp->points[tri[2]] * root.v;
            std::vector<Vec3f> p(kPoints);
            // Each strand starts out straight along z with steps of 0.2, so six points give a
            // length of 1.0.
            for (int j = 0; j < kPoints; ++j) p[j] = base + Vec3f(0.0f, 0.0f, 0.2f * j);
            strands->addStrand(i + 1, p, {}, root);
        }
        const uint32_t src = doc.graph.addNode(std::make_unique<FixedStrands>(strands));
        const uint32_t noise = doc.graph.addNode("Noise");
        bend = doc.graph.addNode("Bend");
        // The drag benchmark addresses its node by the name "bend" given here, not by the node id.
        doc.names = {{"src", src}, {"noise", noise}, {"bend", bend}};
        doc.graph.connect(src, noise, 0);
        doc.graph.connect(noise, bend, 0);
        doc.output = bend;
        // Set before the first evaluation, so that the results of the inner nodes are kept from
        // that evaluation on.
        doc.graph.setCacheIntermediates(true);
        externals.set("scalp", NodeValue{scalp}, 1);
        context.externals = &externals;
        // The whole graph has to be evaluated once here, because shown() and the extent benchmarks
        // read the cached output of the Bend and do not compute it.
        doc.graph.evaluateOutputs(bend, context);
        session.graph = &doc;
        session.graphGeneration = 1;
        session.scalp = scalp;
    }
    // The returned callable looks the strands up when it is called, so it sees the latest cached
    // output. It captures this and must not outlive the scene.
    ShownStrands shown() const {
        return [this] { return cachedStrands(doc.graph, bend); };
    }
};

// Built on first use and shared by the drag, bounds and extent benchmarks, so the million strands
// are made once. Changes persist: the last angle set by BM_DragCpuEvaluation stays in the graph
// for the benchmarks that run after it.
DragScene& scene() {
    static DragScene s;
    return s;
}

void BM_DragPlanBaseAndRun(benchmark::State& st) {
    DragScene& s = scene();
    auto engine = gpu::makeCpuLookEngine();
    double angle = 10.0;
    LookPlan plan;
    std::string why;
    for (auto _ : st) {
        // The dragged angle travels in this map and the graph's own parameter is left alone,
        // unlike in BM_DragCpuEvaluation. It goes 10, 11, 12 and so on, so no two successive plans
        // are for the same value.
        DraggedParams dragged;
        dragged["bend"]["angle"] = DraggedValue{angle};
        angle += 1.0;
        if (!s.state.build(s.session, s.shown(), dragged, PlanRequest{}, plan, why)) st.SkipWithError(why.c_str());
        // Order matters: build fills the plan, setBase hands its base to the engine, and runPlan
        // then works with the plan's params on that base.
        s.state.setBase(*engine, plan, s.scalp.get(), true);
        engine->runPlan(plan.params, false, gpu::LookOutputs{});
        // Waiting inside the loop keeps the completion of the run within the iteration that
        // started it.
        engine->finish();
    }
    st.SetItemsProcessed(st.iterations() * kStrands);
}
BENCHMARK(BM_DragPlanBaseAndRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DragCpuEvaluation(benchmark::State& st) {
    DragScene& s = scene();
    double angle = 10.0;
    for (auto _ : st) {
        // A new angle each pass gives the evaluation real work; with an unchanged parameter the
        // graph could answer from its cache.
        s.doc.graph.operatorOf(s.bend).params().set("angle", ParamValue{angle});
        angle += 1.0;
        s.doc.graph.evaluateOutputs(s.bend, s.context);
    }
    st.SetItemsProcessed(st.iterations() * kStrands);
}
BENCHMARK(BM_DragCpuEvaluation)->Unit(benchmark::kMillisecond)->UseRealTime();

LookPlan& boundsPlan() {
    // Planned once, with no dragged parameters, and kept for every later call, so BM_LookBounds
    // measures the bounds alone. The outcome of the build shows in plan.base, which the caller
    // tests.
    static LookPlan plan = [] {
        DragScene& s = scene();
        LookPlan p;
        std::string why;
        s.state.build(s.session, s.shown(), {}, PlanRequest{PlanRequest::From, "*"}, p, why);
        return p;
    }();
    return plan;
}

void BM_LookBounds(benchmark::State& st) {
    LookPlan& plan = boundsPlan();
    // No return is needed: after SkipWithError the range loop below runs zero times, so the null
    // base is never dereferenced.
    if (!plan.base) st.SkipWithError("no plan");
    for (auto _ : st) benchmark::DoNotOptimize(lookBounds(plan.params, *plan.base, 1.0f));
}
BENCHMARK(BM_LookBounds)->Unit(benchmark::kMicrosecond);

// The anchor: one pass of min and max over the run's output points.
void BM_PlainOutputExtent(benchmark::State& st) {
    // A reference into the cached output, not a copy, so the Bend must not be evaluated again
    // while the loop reads it.
    const std::vector<Vec3f>& points = cachedStrands(scene().doc.graph, scene().bend)->positions();
    for (auto _ : st) {
        // Starting from the first point keeps the extent tight; starting from zero would pull the
        // origin into it, so x values of 5 to 9 would report a minimum of 0. The set must not be
        // empty.
        Vec3f lo = points.front(), hi = points.front();
        for (const Vec3f& p : points) {
            lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    // Measured once after the loop, for as many bytes as the pass reads. It is in milliseconds
    // while the benchmark itself reports microseconds, so scale one of them before comparing.
    st.counters["memcpy_ms"] = bench::memcpySeconds(points.size() * sizeof(Vec3f)) * 1e3;
}
BENCHMARK(BM_PlainOutputExtent)->Unit(benchmark::kMicrosecond);

// StrandSet::extent of a fresh copy of the output (nothing cached).
void BM_OutputStrandSetExtent(benchmark::State& st) {
    const auto output = cachedStrands(scene().doc.graph, scene().bend);
    for (auto _ : st) {
        // The copy is made with the clock stopped, so that just the extent() call is measured.
        st.PauseTiming();
        StrandSet copy(*output);
        // Called for its effect alone: asking for writable positions drops an extent the copy may
        // have taken over, which would otherwise turn the measurement into a cache lookup.
        copy.mutablePositions();
        st.ResumeTiming();
        benchmark::DoNotOptimize(copy.extent());
    }
}
BENCHMARK(BM_OutputStrandSetExtent)->Unit(benchmark::kMicrosecond);

// Hands on the guides it holds now.
class HeldGuides final : public Operator {
public:
    // Replaced from outside between evaluations. The graph cannot notice a new pointer here, so
    // whoever swaps it must also change a parameter of the node, as moveGuide does.
    std::shared_ptr<const GuideSet> guides;
    std::string typeName() const override { return "BenchGuides"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return PortSpec{"out", PortType::Guides, false, ValueKind::Any}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return guides; }
};

// Supplies the mesh as a node output, since both the Scatter and the Interpolate take it through
// an input port.
class HeldMesh final : public Operator {
public:
    std::shared_ptr<const ScalpMesh> mesh;
    std::string typeName() const override { return "BenchMesh"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return PortSpec{"out", PortType::Mesh, false, ValueKind::Any}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return mesh; }
};

// Scatter, guides into an Interpolate, then a Noise: about 1M strands.
struct StrokeScene {
    GraphDocument doc;
    std::shared_ptr<const ScalpMesh> scalp = std::make_shared<ScalpMesh>(
        std::vector<Vec3f>{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}},
        std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    ExternalInputs externals;
    EvalContext context;
    // Does not own the operator: the graph does once the node is added, and this pointer is kept
    // so that moveGuide can reach it.
    HeldGuides* guides = nullptr;
    uint32_t guideNode = 0, noise = 0;
    LookPlanSession session;
    LookPlanState state;
    std::unique_ptr<gpu::LookEngine> engine = gpu::makeCpuLookEngine();
    int dab = 0;

    StrokeScene() {
        auto held = std::make_unique<HeldGuides>();
        // Taken before the unique_ptr is moved into the graph; afterwards held is empty.
        guides = held.get();
        guides->guides = guidesAt(0.0f);
        guideNode = doc.graph.addNode(std::move(held));
        auto meshOp = std::make_unique<HeldMesh>();
        meshOp->mesh = scalp;
        const uint32_t mesh = doc.graph.addNode(std::move(meshOp));
        const uint32_t scatter = doc.graph.addNode("Scatter");
        // The scalp is a square of 100 by 100, so a density of 100 per unit of area gives about
        // 10,000 * 100 = 1,000,000 strands.
        doc.graph.operatorOf(scatter).params().set("density", ParamValue{100.0});
        const uint32_t interp = doc.graph.addNode("Interpolate");
        noise = doc.graph.addNode("Noise");
        doc.names = {{"guides", guideNode}, {"mesh", mesh}, {"scatter", scatter}, {"interp", interp}, {"noise", noise}};
        doc.graph.connect(mesh, scatter, 0);
        // The last argument is the input port: the Interpolate takes the scattered roots on 0, the
        // guides on 1 and the mesh on 2.
        doc.graph.connect(scatter, interp, 0);
        doc.graph.connect(guideNode, interp, 1);
        doc.graph.connect(mesh, interp, 2);
        doc.graph.connect(interp, noise, 0);
        doc.output = noise;
        doc.graph.setCacheIntermediates(true);
        externals.set("scalp", NodeValue{scalp}, 1);
        context.externals = &externals;
        doc.graph.evaluateOutputs(noise, context);
        session.graph = &doc;
        session.graphGeneration = 1;
        session.scalp = scalp;
        session.previewHierarchy = true;
        std::string why;
        // Has to follow the evaluation above, since shown() reads the cached output of the Noise.
        // The result is left in state.plan, which the stroke benchmark tests before its loop.
        state.planStroke(session, shown(), why);
    }
    std::shared_ptr<const GuideSet> guidesAt(float lift) const {
        auto set = std::make_shared<GuideSet>();
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                Guide g;
                // Ids run from 1 to 100 by grid position and are the same in every set, so a guide
                // keeps its id from one dab to the next.
                g.id = static_cast<uint64_t>(1 + x + 10 * y);
                const Vec3f p(5.0f + 10.0f * x, 5.0f + 10.0f * y, 0.0f);
                g.root = scalp->closestPoint(p).root;
                // Just the guide at x = 4, y = 4, id 45 with its root at (45, 45), leans by the
                // lift; the other 99 come out identical each time. A lift of 0.01 moves its tip, j
                // = 5, by 0.05 along x.
                const float bend = x == 4 && y == 4 ? lift : 0.0f;
                for (int j = 0; j < 6; ++j) g.points.push_back(p + Vec3f(bend * j, 0.1f * j, 0.5f * j));
                set->guides.push_back(g);
            }
        return set;
    }
    // A dab: one guide moved, the graph's guides node made to evaluate again.
    void moveGuide() {
        // The lift steps from 0.01 to 0.49, falls to 0 at the 50th dab and starts over, so it
        // differs from the one before it every time. A fresh set is made instead of editing the
        // old one, which others may still hold.
        guides->guides = guidesAt(0.01f * float(++dab % 50));
        // Uses the running count, not the wrapped one, so the parameter is new on each dab even
        // when a lift comes round again.
        doc.graph.operatorOf(guideNode).params().set("dab", ParamValue{double(dab)});
    }
    ShownStrands shown() const {
        return [this] { return cachedStrands(doc.graph, noise); };
    }
};

// Both stroke benchmarks share this scene, so the dab count and the cached graph results carry
// over from one to the other.
StrokeScene& strokeScene() {
    static StrokeScene s;
    return s;
}

void BM_StrokeDabReplanBaseAndRun(benchmark::State& st) {
    StrokeScene& s = strokeScene();
    if (!s.state.plan) st.SkipWithError("the stroke did not plan");
    std::string why;
    double plan = 0.0, base = 0.0, run = 0.0;
    for (auto _ : st) {
        st.PauseTiming();
        s.moveGuide();
        // The replan below reads the results of this evaluation, so it has to come first; the
        // clock is stopped to keep its cost out of the measured dab.
        s.doc.graph.evaluateOutputs(s.noise, s.context);  // the shape's compute, measured below
        st.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (!s.state.replanAfterCompute(s.session, s.shown(), why)) {
            st.SkipWithError(why.c_str());
            // Leaves the loop at once, so a plan that failed to update is not handed to the
            // engine.
            break;
        }
        const auto t1 = std::chrono::steady_clock::now();
        // The engine belongs to the scene and lives across dabs, so it still has the base of the
        // previous dab when this one arrives. BM_DragPlanBaseAndRun makes its own engine on each
        // call instead.
        s.state.setBase(*s.engine, *s.state.plan, s.scalp.get(), true);
        const auto t2 = std::chrono::steady_clock::now();
        s.engine->runPlan(s.state.plan->params, false, gpu::LookOutputs{});
        // Must come before t3 is taken, or run_ms could miss work still under way.
        s.engine->finish();
        const auto t3 = std::chrono::steady_clock::now();
        plan += std::chrono::duration<double, std::milli>(t1 - t0).count();
        base += std::chrono::duration<double, std::milli>(t2 - t1).count();
        run += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    // At least one, so that a run skipped before its first iteration does not divide by zero.
    const double n = static_cast<double>(std::max<int64_t>(1, st.iterations()));
    st.counters["plan_ms"] = plan / n;
    st.counters["base_ms"] = base / n;
    st.counters["run_ms"] = run / n;
    // This counter and the next are not averages: they show what the state holds after the last
    // dab, while the three above are means over the iterations.
    st.counters["fields_ms"] = s.state.fieldsReadMs;
    st.counters["inputs_ms"] = s.state.inputs.lastReadMs;
    // Counts the strands in the output, because the scatter gives only about a million and
    // kStrands does not describe this scene.
    st.SetItemsProcessed(st.iterations() * cachedStrands(s.doc.graph, s.noise)->strandCount());
}
BENCHMARK(BM_StrokeDabReplanBaseAndRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StrokeDabCpuEvaluation(benchmark::State& st) {
    StrokeScene& s = strokeScene();
    for (auto _ : st) {
        // Moving the guide is inside the measured time here, whereas BM_StrokeDabReplanBaseAndRun
        // does it with the clock stopped.
        s.moveGuide();
        s.doc.graph.evaluateOutputs(s.noise, s.context);
    }
    st.SetItemsProcessed(st.iterations() * cachedStrands(s.doc.graph, s.noise)->strandCount());
}
BENCHMARK(BM_StrokeDabCpuEvaluation)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvane
