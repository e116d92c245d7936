// What a Simulate node's cached frames cost the process, against what the
// session counts them at. A session steps a groom's guides on by a few
// hundred frames; in the same run the heap's growth per frame (glibc's
// mallinfo2) is set beside what the memory check counts a frame at (read
// from its refusal of the farthest frame), what the status says the frames
// hold, and a plain anchor: a std::map from frame to the same points, each
// guide's in a std::vector, as a cache could hold them at least.
//
// Counters: grown/frame, checked/frame, held/frame and anchor/frame in bytes;
// checked/grown (at least 1: a stepping the check lets through completes),
// held/grown and grown/anchor (what a frame keeps beyond its points).

#include <quorvane/guides/guide.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/session/simulation_status.h>

#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

uint64_t heapInUse() {
#if defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#else
    return 0;
#endif
}

// Guides of 5 to 20 points.
std::shared_ptr<const GuideSet> guidesOfLengths(int count) {
    auto set = std::make_shared<GuideSet>();
    for (int g = 0; g < count; ++g) {
        std::vector<Vec3f> points;
        const int n = 5 + g % 16;
        for (int j = 0; j < n; ++j)
            points.emplace_back(static_cast<float>(g % 40), static_cast<float>(g / 40), 0.1f * static_cast<float>(j));
        set->addGuide(static_cast<uint64_t>(g + 1), points);
    }
    return set;
}

std::string graphOf(bool wet) {
    return std::string("{\"nodes\": [{\"name\": \"g\", \"type\": \"Guides\"}, {\"name\": \"sim\", \"type\": "
                       "\"Simulate\", \"params\": {\"groomedUnderGravity\": false, \"windSpeed\": 40") +
           (wet ? ", \"rain\": 0.5" : "") +
           "}}], \"connections\": [{\"from\": \"g\", \"to\": \"sim\", \"input\": \"guides\"}], \"output\": \"sim\"}";
}

SimulationStatus statusOf(const GroomSession& session) {
    const std::vector<SimulationStatus> all = session.simulationStatus();
    return all.empty() ? SimulationStatus() : all.front();
}

// The bytes a frame is counted at by the check, from "... needs <n> GB ...".
double checkedBytesPerFrame(GroomSession& session) {
    const std::vector<std::string> errors = session.simulateTo(2147483647).errors;
    if (errors.empty()) return 0.0;
    const std::size_t needs = errors.front().find(" needs ");
    if (needs == std::string::npos) return 0.0;
    const double gigabytes = std::strtod(errors.front().c_str() + needs + 7, nullptr);
    return gigabytes * 1024.0 * 1024.0 * 1024.0 /
           static_cast<double>(2147483647 - static_cast<int64_t>(statusOf(session).frames));
}

constexpr int32_t kWarm = 10;
constexpr int32_t kFrames = 200;

// range(0): guides; range(1): 1 for rain (a wetness layer per guide).
void BM_CachedFrameHeap(benchmark::State& state) {
    const int guides = static_cast<int>(state.range(0));
    const bool wet = state.range(1) != 0;
    double grown = 0.0, checked = 0.0, held = 0.0, anchor = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        GroomData data;
        data.graphJson = graphOf(wet);
        data.guides = guidesOfLengths(guides);
        GroomSession session(std::move(data));
        session.setFramesPerSecond(24.0);
        session.simulateTo(kWarm);
        const uint64_t heldBefore = statusOf(session).bytes;
        const uint64_t heap = heapInUse();
        session.simulateTo(kWarm + kFrames);
        grown += static_cast<double>(heapInUse() - heap) / kFrames;
        held += static_cast<double>(statusOf(session).bytes - heldBefore) / kFrames;
        state.PauseTiming();
        checked += checkedBytesPerFrame(session);
        // The anchor: the same frames' points in a plain map of vectors.
        {
            std::map<int32_t, std::vector<std::vector<Vec3f>>> plain;
            const uint64_t before = heapInUse();
            for (int32_t f = kWarm + 1; f <= kWarm + kFrames; ++f) {
                std::vector<std::vector<Vec3f>>& frame = plain[f];
                for (const Guide& guide : session.simulatedFrame("sim", f)->guides) frame.push_back(guide.points);
            }
            anchor += static_cast<double>(heapInUse() - before) / kFrames;
            benchmark::DoNotOptimize(plain);
        }
        ++runs;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(runs);
    state.counters["grown/frame"] = grown / n;
    state.counters["checked/frame"] = checked / n;
    state.counters["held/frame"] = held / n;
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
