// The groom shape's background commit under a scripted brush drag: 60 guide
// edits in a row on a 100k-strand groom (the example groom at 1,000 strands
// per unit area), each announced as a stroke commit and pulled by Maya, with
// an idle pass after each. Against, in the same run: the same drag
// committed synchronously in compute, and a memcpy of the frame's strand
// bytes. Also the longest wait of a delete while a job runs.

#include "bench_memcpy.h"

#include "groom_shape.h"
#include "node_scene.h"
#include "shape_types.h"

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::maya;
using Clock = std::chrono::steady_clock;

constexpr int kSteps = 60;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct DragScene {
    testing::PatchGroom patch;
    GroomShape* shape = nullptr;
    std::vector<std::string> steps;  // the guide data after each drag step
};

// The example's guides as a stored hierarchy, their tips pushed along x.
std::string draggedGuides(const nlohmann::json& guides, float push) {
    GuideHierarchy hierarchy;
    const int32_t group = hierarchy.addGroup("hair", 0);
    for (const auto& guide : guides) {
        const std::vector<float> flat = guide.at("points").get<std::vector<float>>();
        std::vector<Vec3f> points;
        for (size_t i = 0; i + 2 < flat.size(); i += 3) points.push_back({flat[i], flat[i + 1], flat[i + 2]});
        for (size_t i = 1; i < points.size(); ++i)
            points[i].x += push * static_cast<float>(i) / static_cast<float>(points.size() - 1);
        hierarchy.addGuide(group, std::move(points), TubeProfile{}, guide.at("id").get<uint64_t>());
    }
    return hierarchy.toJson();
}

DragScene dragScene() {
    releaseCommitCallbacks();
    releaseWarmupCallbacks();
    mayastandin::reset();
    testing::registerShapeTypes();
    DragScene scene;
    scene.patch = testing::buildPatchGroom("groom1");
    nlohmann::json graph = scene.patch.document.at("graph");
    for (auto& node : graph["nodes"])
        if (node["type"] == "Scatter") node["params"]["density"] = 1000;
    testing::setText(scene.patch.nodes.shape, "graph", graph.dump());
    MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
    scene.shape = dynamic_cast<GroomShape*>(MFnDependencyNode(scene.patch.nodes.shape).userNode());
    const nlohmann::json& guides = scene.patch.document.at("guides");
    testing::setText(scene.patch.nodes.shape, "guideData", draggedGuides(guides, 0.0f));
    for (int i = 1; i <= kSteps; ++i) scene.steps.push_back(draggedGuides(guides, 0.02f * static_cast<float>(i)));
    return scene;
}

int pull(const DragScene& scene) { return MPlug(scene.patch.nodes.shape, GroomShape::outStrandCount).asInt(); }

void waitForCommit(GroomShape* shape) {
    while (shape->backgroundCommitPending()) {
        mayastandin::runIdle();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// One drag of mouse events at 60 Hz: each step writes the guide data,
// announces it (or not) and lets Maya pull; Maya idles until the next event
// is due (a late step starts at once). Returns the summed compute time.
double drag(DragScene& scene, bool announce, double* wallSeconds) {
    constexpr double kStepSeconds = 1.0 / 60.0;
    double compute = 0.0;
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < scene.steps.size(); ++i) {
        do {
            mayastandin::runIdle();
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        } while (secondsSince(start) < kStepSeconds * static_cast<double>(i));
        testing::setText(scene.patch.nodes.shape, "guideData", scene.steps[i]);
        if (announce) scene.shape->setPendingReason(2);
        const Clock::time_point pulled = Clock::now();
        benchmark::DoNotOptimize(pull(scene));
        compute += secondsSince(pulled);
    }
    waitForCommit(scene.shape);
    *wallSeconds = secondsSince(start);
    return compute;
}

// The frame's strand bytes, hashed: both drags end on the same frame.
uint64_t frameHash(const GroomShape& shape) {
    const auto strands = shape.frameStrands();
    if (!strands) return 0;
    uint64_t h = 1469598103934665603ull;
    const auto fold = [&](const void* data, size_t bytes) {
        const auto* c = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i) h = (h ^ c[i]) * 1099511628211ull;
    };
    fold(strands->positions().data(), strands->positions().size() * sizeof(Vec3f));
    fold(strands->widths().data(), strands->widths().size() * sizeof(float));
    return h;
}

void runDrag(benchmark::State& state, bool announce) {
    DragScene scene = dragScene();
    const int strands = pull(scene);
    double compute = 0.0, wall = 0.0;
    uint64_t commits = 0, runs = 0;
    for (auto _ : state) {
        const uint64_t before = scene.shape->commits();
        double seconds = 0.0;
        compute += drag(scene, announce, &seconds);
        wall += seconds;
        // In compute every step is a committed frame; on idle, each settle.
        commits += announce ? scene.shape->commits() - before : scene.steps.size();
        ++runs;
        // The next drag starts from the first pose again.
        std::reverse(scene.steps.begin(), scene.steps.end());
    }
    std::reverse(scene.steps.begin(), scene.steps.end());
    double ignored = 0.0;
    if (runs % 2 == 0) drag(scene, announce, &ignored);  // end on the last pose
    state.counters["strands"] = strands;
    state.counters["compute_ms_per_step"] = compute * 1e3 / static_cast<double>(runs * kSteps);
    state.counters["drag_ms"] = wall * 1e3 / static_cast<double>(runs);
    state.counters["commits_per_drag"] = static_cast<double>(commits) / static_cast<double>(runs);
    state.counters["commits_per_second"] = static_cast<double>(commits) / wall;
    state.counters["frame_hash_low32"] = static_cast<double>(frameHash(*scene.shape) & 0xffffffffu);
    releaseCommitCallbacks();
    releaseWarmupCallbacks();
}

void BM_BrushDragCommittedOnIdle(benchmark::State& state) { runDrag(state, true); }
BENCHMARK(BM_BrushDragCommittedOnIdle)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BrushDragCommittedInCompute(benchmark::State& state) { runDrag(state, false); }
BENCHMARK(BM_BrushDragCommittedInCompute)->Unit(benchmark::kMillisecond)->Iterations(3);

// The anchor: a memcpy of the bytes of one committed frame's strands.
void BM_MemcpyOfTheFrameStrands(benchmark::State& state) {
    DragScene scene = dragScene();
    pull(scene);
    const auto strands = scene.shape->frameStrands();
    const std::size_t bytes = strands->pointCount() * (sizeof(Vec3f) + sizeof(float));
    for (auto _ : state) state.SetIterationTime(quorvane::bench::memcpySeconds(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemcpyOfTheFrameStrands)->UseManualTime()->Unit(benchmark::kMillisecond);

// Deleting the shape right after a stroke commit went to the background:
// the delete waits for the running job. Reports the longest wait.
void BM_DeleteWhileAJobRuns(benchmark::State& state) {
    double longest = 0.0, total = 0.0;
    uint64_t waited = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DragScene scene = dragScene();
        pull(scene);
        testing::setText(scene.patch.nodes.shape, "guideData", scene.steps.back());
        scene.shape->setPendingReason(2);
        pull(scene);
        const bool running = scene.shape->backgroundCommitPending();
        MObject node = scene.patch.nodes.shape;
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        MGlobal::deleteNode(node);
        const double seconds = secondsSince(start);
        state.PauseTiming();
        if (running) {
            longest = std::max(longest, seconds);
            total += seconds;
            ++waited;
        }
        releaseCommitCallbacks();
        state.ResumeTiming();
    }
    state.counters["jobs_waited"] = static_cast<double>(waited);
    state.counters["longest_wait_ms"] = longest * 1e3;
    state.counters["mean_wait_ms"] = waited ? total * 1e3 / static_cast<double>(waited) : 0.0;
}
BENCHMARK(BM_DeleteWhileAJobRuns)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
