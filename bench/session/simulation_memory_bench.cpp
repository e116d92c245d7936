// What a Simulate node's cached frames cost the process, against what the
// session counts them at. A session steps a groom's guides on by a few
// hundred frames; in the same run the heap's growth per frame (glibc's
// mallinfo2) is set beside what the memory check counts a frame at (read
// from its refusal of the farthest frame), what the frames held count at
// (the check's count of each), the status's estimate, and a plain anchor: a
// std::map from frame to the same points, each guide's in a std::vector, as
// a cache could hold them at least.
//
// Counters: grown/frame, checked/frame, held/frame, status/frame and
// anchor/frame in bytes; checked/grown (at least 1: a stepping the check
// lets through completes), held/grown and grown/anchor (what a frame keeps
// beyond its points).

#include <quorvane/guides/guide.h>
#include <quorvane/motion/sim_cache.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/session/simulation_status.h>

#include "session/views/cached_frame_measure.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

std::string graphOf(bool wet) {
    return std::string(
               "{\"nodes\": [{\"name\": \"g\", \"type\": \"Guides\"}, {\"name\": \"sim\", \"type\": "
               "\"Simulate\", \"params\": {\"groomedUnderGravity\": false, \"windSpeed\": 40") +
           (wet ? ", \"rain\": 0.5" : "") +
           "}}], \"connections\": [{\"from\": \"g\", \"to\": \"sim\", \"input\": \"guides\"}], \"output\": \"sim\"}";
}

SimulationStatus statusOf(const GroomSession& session) {
    const std::vector<SimulationStatus> all = session.simulationStatus();
    return all.empty() ? SimulationStatus() : all.front();
}

constexpr int32_t kWarm = 10;
constexpr int32_t kFrames = 200;

// range(0): guides; range(1): 1 for rain (a wetness layer per guide).
void BM_CachedFrameHeap(benchmark::State& state) {
    const int guides = static_cast<int>(state.range(0));
    const bool wet = state.range(1) != 0;
    double grown = 0.0, checked = 0.0, held = 0.0, status = 0.0, anchor = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        GroomData data;
        data.graphJson = graphOf(wet);
        data.guides = testing::guidesOfLengths(guides, 40);
        GroomSession session(std::move(data));
        session.setFramesPerSecond(24.0);
        session.simulateTo(kWarm);
        const uint64_t statusBefore = statusOf(session).bytes;
        const uint64_t heap = testing::heapInUse();
        session.simulateTo(kWarm + kFrames);
        grown += static_cast<double>(testing::heapInUse() - heap) / kFrames;
        status += static_cast<double>(statusOf(session).bytes - statusBefore) / kFrames;
        state.PauseTiming();
        for (int32_t f = kWarm + 1; f <= kWarm + kFrames; ++f)
            held += static_cast<double>(SimCache::frameBytes(*session.simulatedFrame("sim", f))) / kFrames;
        checked += testing::refusalBytesPerFrame(session);
        // The anchor: the same frames' points in a plain map of vectors.
        {
            std::map<int32_t, std::vector<std::vector<Vec3f>>> plain;
            const uint64_t before = testing::heapInUse();
            for (int32_t f = kWarm + 1; f <= kWarm + kFrames; ++f) {
                std::vector<std::vector<Vec3f>>& frame = plain[f];
                for (const Guide& guide : session.simulatedFrame("sim", f)->guides) frame.push_back(guide.points);
            }
            anchor += static_cast<double>(testing::heapInUse() - before) / kFrames;
            benchmark::DoNotOptimize(plain);
        }
        ++runs;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(runs);
    state.counters["grown/frame"] = grown / n;
    state.counters["checked/frame"] = checked / n;
    state.counters["held/frame"] = held / n;
    state.counters["status/frame"] = status / n;
    state.counters["anchor/frame"] = anchor / n;
    state.counters["checked/grown"] = checked / grown;
    state.counters["held/grown"] = held / grown;
    state.counters["grown/anchor"] = grown / anchor;
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_CachedFrameHeap)
    ->Args({200, 0})
    ->Args({200, 1})
    ->Args({2000, 0})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane
