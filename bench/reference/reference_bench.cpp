// Reference re-rooting: a million strands of 16 points carried by closest
// point onto another scalp, against the same million closest-point queries
// alone (in the same parallel blocks).

#include "bench_meshes.h"
#include "reference/reference_binding.h"

#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace quorvane;

constexpr std::size_t kStrands = 1000000;
constexpr std::size_t kPoints = 16;

// The file's scalp and a copy moved up by 0.02: every strand has a place.
struct Scene {
    std::shared_ptr<const ScalpMesh> file = std::make_shared<const ScalpMesh>(bench::wavyGrid(200));
    std::shared_ptr<const ScalpMesh> target;
    std::shared_ptr<const StrandSet> strands;

    Scene() {
        std::vector<Vec3f> moved = file->points;
        for (Vec3f& p : moved) p.z += 0.02f;
        target = std::make_shared<const ScalpMesh>(file->withPoints(std::move(moved)));
        target->closestPoint(Vec3f(0, 0, 0));  // the search tree is built outside the timing
        auto set = std::make_shared<StrandSet>();
        set->resizeUniform(kStrands, kPoints);
        std::vector<StrandRoot>& roots = set->mutableRoots();
        std::vector<Vec3f>& positions = set->mutablePositions();
        const std::size_t faces = file->triangles.size();
        for (std::size_t i = 0; i < kStrands; ++i) {
            const StrandRoot root{static_cast<int32_t>((i * 7919) % faces), 0.25f, 0.25f};
            roots[i] = root;
            const Vec3f base = file->positionAt(root);
            const Vec3f normal = file->normalAt(root);
            for (std::size_t j = 0; j < kPoints; ++j)
                positions[i * kPoints + j] = base + normal * (0.01f * static_cast<float>(j));
        }
        strands = set;
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

void BM_RebindClosestPoint(benchmark::State& state) {
    const Scene& s = scene();
    reference::RootBinder binder;
    binder.fileScalp = s.file;
    binder.scalp = s.target;
    for (auto _ : state) benchmark::DoNotOptimize(reference::rebindStrands(s.strands, binder));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kStrands));
}
BENCHMARK(BM_RebindClosestPoint)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: the closest-point query of every root, nothing bound or moved.
void BM_BareClosestPoint(benchmark::State& state) {
    const Scene& s = scene();
    std::vector<SurfacePoint> hits(kStrands);
    const StrandSet& strands = *s.strands;
    for (auto _ : state) {
        parallelRange(
            0, kStrands, [&](std::size_t i) { hits[i] = s.target->closestPoint(strands.strandPoints(i)[0]); }, 256);
        benchmark::DoNotOptimize(hits.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kStrands));
}
BENCHMARK(BM_BareClosestPoint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
