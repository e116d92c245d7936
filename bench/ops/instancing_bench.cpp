/*
 * Times InstanceSet::resolve alone: the strands and the instances are built once before the
 * measuring loop, and each pass resolves the same set against them. The throughput counts
 * instances, not strands.
 */
#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace quorvane;

// 100,000 strands of 10 points and one instance on every other strand.
void BM_ResolveInstances(benchmark::State& state) {
    StrandSet strands;
    strands.reserve(100000, 1000000);
    std::vector<Vec3f> points(10);
    std::vector<float> widths(10);
    // Roots fall on a grid 317 wide: s = 1000 gives x = 49 and z = 3.
    for (uint64_t s = 0; s < 100000; ++s) {
        for (int j = 0; j < 10; ++j) {
            points[j] =
                Vec3f(float(s % 317), 0.1f * float(j) + 0.01f * float(j * j), float(s / 317) + 0.02f * float(j));
            widths[j] = 0.01f * float(10 - j);
        }
        strands.addStrand(s + 1, points, widths);
    }
    InstanceSet set;
    set.prototypes = {"leaf"};
    // Strand ids start at 1, so s + 1 names the strand added for s; 50,000 instances result, on
    // ids 1, 3, 5 and so on.
    for (uint64_t s = 0; s < 100000; s += 2) {
        InstanceSet::Instance instance;
        instance.strand = s + 1;
        instance.id = s;
        instance.t = 0.5f;
        instance.spin = 0.3f;
        instance.scaleByWidth = true;
        set.instances.push_back(instance);
    }
    for (auto _ : state) benchmark::DoNotOptimize(set.resolve(strands, nullptr));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.instances.size()));
}
BENCHMARK(BM_ResolveInstances)->Unit(benchmark::kMillisecond);

}  // namespace
