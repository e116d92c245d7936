// The clump level of detail over 1M strands of 16 points in clumps of 100:
// a first setStrands and plan, a replan under an unchanged key, one after a
// moved strand set of the same topology, and the writing of every index
// buffer, each beside a parallel memcpy of the index bytes the plan leads to.

#include "bench_memcpy.h"
#include "clumped_strands.h"

#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace quorvane {
namespace {

// Both sets are built on the first call, whichever is asked for, so neither is made inside a timed
// loop.
const std::shared_ptr<const StrandSet>& strands(int which) {
    static const std::shared_ptr<const StrandSet> a = bench::makeClumpedStrands(0.0f),
                                                   b = bench::makeClumpedStrands(0.05f);
    return which ? b : a;
}

// The camera is fixed, but the key also takes the groom's centre, so setStrands must have been
// called first.
LodViewKey viewOf(const ClumpLod& lod) {
    return lodViewKey(Vec3f(25, 1, 40), Vec3f(0, 0, -1), 1500.0f, false, lod.groomCenter(), lod.groomCenter(),
                      INT32_MIN, INT32_MIN);
}

uint64_t indexBytes(const ClumpLodPlan& p) {
    uint64_t n = 0;
    // Two four-byte indices a segment: 1,000 segments make 8,000 bytes.
    for (uint64_t c : p.segmentCounts) n += 2 * c * sizeof(uint32_t);
    return n;
}

void writeAll(const ClumpLod& lod, const ClumpLodPlan& p, std::vector<std::vector<uint32_t>>& out) {
    out.resize(kLodBuffers);
    for (int j = 0; j < kLodBuffers; ++j) {
        out[j].resize(2 * p.segmentCounts[j]);
        // Buffer 32 is the special one: it is asked for as level 0 with the flag set, while the
        // others pass their own number.
        lod.writeSegmentIndices(j == 32 ? 0 : j, j == 32, out[j].data(), out[j].size());
    }
}

void BM_SetStrandsAndPlan(benchmark::State& state) {
    const auto& s = strands(0);
    uint64_t bytes = 0;
    for (auto _ : state) {
        // A new object each time, so no earlier plan can be reused; its destruction is timed as
        // well.
        ClumpLod lod;
        lod.setStrands(s, "clumpId");
        const ClumpLodPlan& p = lod.plan(viewOf(lod), ClumpLodSettings());
        bytes = indexBytes(p);
        benchmark::DoNotOptimize(p.levelsHash);
    }
    state.counters["indexMB"] = double(bytes) / 1e6;
    state.counters["memcpyMs"] = bench::memcpySeconds(bytes) * 1e3;
}

void BM_ReplanUnchangedKey(benchmark::State& state) {
    ClumpLod lod;
    lod.setStrands(strands(0), "clumpId");
    const LodViewKey key = viewOf(lod);
    // Plans once before the loop, so that each timed call meets a key that has been planned
    // already.
    lod.plan(key, ClumpLodSettings());
    for (auto _ : state) benchmark::DoNotOptimize(lod.plan(key, ClumpLodSettings()).levelsHash);
}

void BM_ReplanMovedStrands(benchmark::State& state) {
    ClumpLod lod;
    lod.setStrands(strands(0), "clumpId");
    // The key is taken once and kept for both strand sets, so the strands change between plans
    // while the view does not.
    const LodViewKey key = viewOf(lod);
    lod.plan(key, ClumpLodSettings());
    int which = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Flips before use, so the first round switches to set 1 and each later setStrands gets
        // the set not currently held.
        which ^= 1;
        lod.setStrands(strands(which), "clumpId");
        const ClumpLodPlan& p = lod.plan(key, ClumpLodSettings());
        bytes = indexBytes(p);
        benchmark::DoNotOptimize(p.levelsHash);
    }
    state.counters["memcpyMs"] = bench::memcpySeconds(bytes) * 1e3;
}

void BM_WriteSegmentIndices(benchmark::State& state) {
    ClumpLod lod;
    lod.setStrands(strands(0), "clumpId");
    const ClumpLodPlan& p = lod.plan(viewOf(lod), ClumpLodSettings());
    std::vector<std::vector<uint32_t>> out;
    // A first write sizes the buffers; the timed writes find the same counts and don't allocate
    // again.
    writeAll(lod, p, out);
    for (auto _ : state) {
        writeAll(lod, p, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The plan is made once and stays unchanged through the loop, so its counts describe each
    // timed write.
    state.counters["indexMB"] = double(indexBytes(p)) / 1e6;
    state.counters["memcpyMs"] = bench::memcpySeconds(indexBytes(p)) * 1e3;
    state.counters["thinned"] = double(p.thinnedGroups);
    state.counters["drawn"] = double(p.drawnStrands);
}

BENCHMARK(BM_SetStrandsAndPlan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplanUnchangedKey)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReplanMovedStrands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSegmentIndices)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvane
