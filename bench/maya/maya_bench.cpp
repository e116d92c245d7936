// The Maya plug-in's host-free pieces: the groom file summary of a large
// guide set against the JSON library's dump of the same document, and the
// exports' render scaling against copying the arrays it writes.

#include "common/export_frame.h"
#include "import_commands/groom_file_summary.h"

#include <quorvane/guides/guide.h>

#include "bench_memcpy.h"

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <cstring>
#include <memory>

namespace {

using namespace quorvane;

GroomFile benchGroomFile() {
    GroomFile file;
    auto guides = std::make_shared<GuideSet>();
    for (uint64_t g = 0; g < 10000; ++g) {
        std::vector<Vec3f> points;
        // The last coordinate varies by guide and point: guide 50 at point 3 gives 150 % 97 = 53,
        // so 0.689.
        for (int p = 0; p < 8; ++p)
            points.emplace_back(0.001f * static_cast<float>(g), 0.37f * static_cast<float>(p), 0.013f * static_cast<float>(p * g % 97));
        // Ids start at 1, not 0.
        guides->addGuide(g + 1, std::move(points));
    }
    file.data.guides = guides;
    for (int c = 0; c < 20; ++c) file.data.controls["control" + std::to_string(c)] = 0.1f * static_cast<float>(c);
    return file;
}

// The file is built before the loop, so only the summary is timed. The item count repeats the
// 10,000 guides of benchGroomFile as a literal; change both together or the rate is wrong.
void BM_GroomFileSummary(benchmark::State& state) {
    const GroomFile file = benchGroomFile();
    for (auto _ : state) benchmark::DoNotOptimize(maya::groomFileSummary(file, "Y", "Y"));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 10000));
}
BENCHMARK(BM_GroomFileSummary)->Unit(benchmark::kMillisecond);

// Anchor: the library's dump of the same document, already built.
void BM_GroomFileSummaryAnchorNlohmann(benchmark::State& state) {
    // Parsing the summary's own text gives the same content to dump, and doing it before the loop
    // keeps the parse out of the timing.
    const nlohmann::json doc = nlohmann::json::parse(maya::groomFileSummary(benchGroomFile(), "Y", "Y"));
    for (auto _ : state) benchmark::DoNotOptimize(doc.dump());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 10000));
}
BENCHMARK(BM_GroomFileSummaryAnchorNlohmann)->Unit(benchmark::kMillisecond);

// Makes one million strands of 16 points. The flat index splits into strand and point: index 35 is
// point 3 of strand 2, placed at (2, 0.3, 0).
std::shared_ptr<const StrandSet> benchStrands() {
    auto strands = std::make_shared<StrandSet>();
    strands->resizeUniform(1000000, 16);
    std::vector<Vec3f>& positions = strands->mutablePositions();
    for (std::size_t i = 0; i < positions.size(); ++i)
        positions[i] = Vec3f(static_cast<float>(i / 16), 0.1f * static_cast<float>(i % 16), 0.0f);
    std::vector<float>& widths = strands->mutableWidths();
    for (float& w : widths) w = 0.01f;
    return strands;
}

// Items are points, not strands. Wall-clock time is measured, because the main thread's CPU time
// would miss work done on other threads.
void BM_RenderScaling(benchmark::State& state) {
    const auto strands = benchStrands();
    ExportRenderSettings render;
    render.widthScale = 0.5f;
    render.lengthScale = 0.8f;
    for (auto _ : state) benchmark::DoNotOptimize(applyRenderScales(strands, render));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strands->pointCount()));
}
BENCHMARK(BM_RenderScaling)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: a parallel memcpy of the positions and widths the scaling writes.
void BM_RenderScalingAnchorMemcpy(benchmark::State& state) {
    // Repeats the strand and point counts of benchStrands, so a change there must be made here and
    // in the item count below.
    const uint64_t bytes = 1000000ull * 16 * (sizeof(Vec3f) + sizeof(float));
    for (auto _ : state) {
        const double seconds = bench::memcpySeconds(bytes);
        // The copy's own measured seconds become the iteration time, which takes effect only with
        // UseManualTime at the registration.
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 16000000));
}
BENCHMARK(BM_RenderScalingAnchorMemcpy)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
