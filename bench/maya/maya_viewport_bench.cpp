// The groom viewport's costs against their anchors in the same run: the idle
// requiresUpdate against one 4x4 matrix compare, and the full and partial
// upload of a 1M-point strands item against a memcpy of the bytes written.

#include "bench_memcpy.h"

#include "groom_subscene_override.h"
#include "item_catalogue.h"
#include "shape_types.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFrameContext.h>
#include <maya/MSubSceneContainer.h>
#include <mayastandin/scene.h>

#include <quorvane/display/display.h>
#include <quorvane/graph/operator.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using namespace quorvane;
using namespace quorvane::maya;

constexpr size_t kStrands = 100000;
// Ten points of 12 bytes on 100,000 strands come to 12,000,000 position bytes for a full upload.
constexpr size_t kPoints = 10;  // 1M points
// One strand in 100 counts as changed, which gives 1,000 strands and 120,000 bytes for a partial
// upload.
constexpr size_t kChangedEvery = 100;

// Members are set up in dependency order: the shape types are registered before a groom is
// created, and the override is built on that groom's node.
struct Scene {
    Scene() {
        mayastandin::reset();
        quorvane::maya::testing::registerShapeTypes();
        node = mayastandin::createGroom("groom1").shape;
        override_ = std::make_unique<GroomSubSceneOverride>(node);
    }
    ~Scene() {
        // The override goes first, while its node and the container still exist. The container is
        // emptied next, and only then is the scene under both reset.
        override_.reset();
        container.clear();
        mayastandin::reset();
    }
    MObject node;
    std::unique_ptr<GroomSubSceneOverride> override_;
    MHWRender::MSubSceneContainer container;
    MHWRender::MFrameContext frame;
};

std::shared_ptr<const StrandSet> millionPoints() {
    auto strands = std::make_shared<StrandSet>();
    strands->reserve(kStrands, kStrands * kPoints);
    std::vector<Vec3f> points(kPoints);
    for (size_t s = 0; s < kStrands; ++s) {
        // Roots fill a grid 317 wide, just enough for 100,000 strands since 317 x 317 = 100,489.
        // Strand 1000 stands at x = 49, z = 3, and its points climb y from 0 to 9.
        for (size_t p = 0; p < kPoints; ++p) points[p] = Vec3f{float(s % 317), float(p), float(s / 317)};
        // Ids start at 1, so strand index s has id s + 1. The one points buffer is refilled for
        // the next strand.
        strands->addStrand(s + 1, points);
    }
    return strands;
}

std::shared_ptr<const DisplayGeometry> linesOf(const std::shared_ptr<const StrandSet>& strands) {
    auto g = std::make_shared<DisplayGeometry>();
    g->lines = makeStrandLines(strands, nullptr, false, nullptr);
    return g;
}

const float kWhite[4] = {1, 1, 1, 1};

void BM_IdleRequiresUpdate(benchmark::State& state) {
    Scene scene;
    // One update before timing, so the loop asks an override that has already caught up with its
    // scene.
    scene.override_->update(scene.container, scene.frame);
    bool answer = true;
    for (auto _ : state) {
        answer = scene.override_->requiresUpdate(scene.container, scene.frame);
        benchmark::DoNotOptimize(answer);
    }
    // The last answer is reported because the timing stands for the idle case only when it is 0.
    state.counters["answer"] = answer;
}

// The anchor: one tolerance compare of two 4x4 matrices, plain arrays.
void BM_MatrixCompareAnchor(benchmark::State& state) {
    double a[16], b[16];
    // Both matrices are equal, so the && chain below never stops early and all 16 elements are
    // compared.
    for (int i = 0; i < 16; ++i) a[i] = b[i] = i * 0.25;
    for (auto _ : state) {
        // Makes the compiler treat the array as used here, so it can't work out the compare once
        // and drop it from the loop.
        benchmark::DoNotOptimize(a);
        bool same = true;
        for (int i = 0; i < 16; ++i) same = same && std::fabs(a[i] - b[i]) <= 1e-10;
        benchmark::DoNotOptimize(same);
    }
}

void BM_FullUpdateItem1M(benchmark::State& state) {
    Scene scene;
    const auto geometry = linesOf(millionPoints());
    // This untimed call brings the item into being, which keeps first-call work out of the
    // measured updates.
    scene.override_->updateItem(scene.container, kStrandsItem, kWhite, 1, geometry, 1.0f, nullptr);
    for (auto _ : state) {
        scene.override_->updateItem(scene.container, kStrandsItem, kWhite, 1, geometry, 1.0f, nullptr);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStrands * kPoints * 12));
}

void BM_PartialUpdateItem1M(benchmark::State& state) {
    Scene scene;
    DisplayItem item;
    item.geometry = linesOf(millionPoints());
    auto changes = std::make_shared<StrandChanges>();
    // Picks indices 0, 100, 200 up to 99,900, in rising order. These are strand indices, not the
    // ids, which are one higher.
    for (uint32_t s = 0; s < kStrands; s += kChangedEvery) changes->strands.push_back(s);
    item.changes = changes;
    // The partial path needs an item that already holds the whole geometry, so it is uploaded in
    // full once before timing.
    scene.override_->updateItem(scene.container, kStrandsItem, kWhite, 1, item.geometry, 1.0f, nullptr);
    bool partial = false;
    for (auto _ : state) {
        partial = scene.override_->updateChangedStrands(scene.container, kStrandsItem, kWhite, item);
    }
    // Shows whether the last call reported a partial update. The byte rate below describes the run
    // only if it did.
    state.counters["partial"] = partial;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(changes->strands.size() * kPoints * 12));
}

// Anchors: a memcpy of the bytes each upload writes.
void memcpyAnchor(benchmark::State& state, size_t bytes) {
    // Filling both vectors touches their memory before the loop, so first-use page faults stay out
    // of the copy time.
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        quorvane::bench::parallelMemcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
void BM_FullUploadMemcpyAnchor(benchmark::State& state) { memcpyAnchor(state, kStrands * kPoints * 12); }
void BM_PartialUploadMemcpyAnchor(benchmark::State& state) {
    // Matches the changed strand count above because 100 divides 100,000 evenly. With a remainder
    // the loop there would round up and this division down.
    memcpyAnchor(state, (kStrands / kChangedEvery) * kPoints * 12);
}

BENCHMARK(BM_IdleRequiresUpdate);
BENCHMARK(BM_MatrixCompareAnchor);
BENCHMARK(BM_FullUpdateItem1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullUploadMemcpyAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialUpdateItem1M)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PartialUploadMemcpyAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
