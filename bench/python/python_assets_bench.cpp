// Cost of the asset bindings from Python beside the same engine calls made
// from C++: plan_lod and apply_lod on 1M strands of 16 points, a color_view
// of a small and a large bake (a fixed cost) beside a memcpy of the large
// map's bytes, and write_tga of a 2048² RGB image beside writeTga.

#include <quorvane/cardmaps/card_image.h>
#include <quorvane/cardmaps/scalp_bake.h>
#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>
#include "memcpy_loop.h"
#include "python_embed.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Builds every input before the timed loop, so that a Python benchmark and its C++ pair each time
// one call on equal data and differ by what the binding adds. The strands come from one static
// set, made on first use and shared by the four LOD benchmarks, while the camera and settings are
// rebuilt with the same values. On the Python side quorvaneCore() comes before any cast, as
// pybind11 converts only types already registered. The color view has no C++ pair and is read
// beside a memcpy instead.
constexpr std::size_t kStrands = 1000000;
constexpr std::size_t kPoints = 16;

// Strands on a 1000 × 1000 grid standing along +Y, 16 points each.
const std::shared_ptr<quorvane::StrandSet>& lodStrands() {
    static const std::shared_ptr<quorvane::StrandSet> strands = [] {
        auto set = std::make_shared<quorvane::StrandSet>();
        set->reserve(kStrands, kStrands * kPoints);
        std::vector<quorvane::Vec3f> points(kPoints);
        const std::vector<float> widths(kPoints, 0.01f);
        for (std::size_t i = 0; i < kStrands; ++i) {
            // The remainder picks the column and the whole quotient the row: strand 1234 stands at
            // x = 23.4, z = 0.1. Both axes run from 0 to 99.9.
            const float x = float(i % 1000) * 0.1f, z = float(i / 1000) * 0.1f;
            for (std::size_t k = 0; k < kPoints; ++k) points[k] = quorvane::Vec3f(x, float(k) * 0.1f, z);
            set->addStrand(i + 1, points, widths);
        }
        return set;
    }();
    return strands;
}

// Distance thinning on, the camera 50 units before the grid's middle.
quorvane::LodCamera lodCamera() {
    quorvane::LodCamera camera;
    camera.matrix[12] = 50.0f;
    camera.matrix[13] = 1.0f;
    camera.matrix[14] = -50.0f;
    return camera;
}

quorvane::LodSettings lodSettings() {
    quorvane::LodSettings settings;
    settings.distance = true;
    // From a camera at z = -50 the nearest row is about 50 units off and the last about 150, so
    // the grid lies wholly beyond the near distance and straddles the far one.
    settings.near_distance = 10.0f;
    settings.far_distance = 120.0f;
    return settings;
}

py::dict lodScope() {
    py::module_& q = quorvaneCore();
    py::dict scope;
    scope["q"] = q;
    scope["strands"] = py::cast(lodStrands());
    scope["camera"] = py::cast(lodCamera());
    scope["settings"] = py::cast(lodSettings());
    return scope;
}

void BM_PlanLodPython(benchmark::State& state) {
    py::dict scope = lodScope();
    py::object plan = quorvaneCore().attr("plan_lod");
    // The function was looked up once above, but the three dict lookups of its arguments are timed
    // with each call, as is freeing the plan it returns.
    for (auto _ : state) benchmark::DoNotOptimize(plan(scope["strands"], scope["camera"], scope["settings"]).ptr());
}

void BM_PlanLodCpp(benchmark::State& state) {
    const auto& strands = *lodStrands();
    const auto camera = lodCamera();
    const auto settings = lodSettings();
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::planLod(strands, camera, settings, nullptr));
    // Planned once more after the loop, outside the timing, just to report how many strands stay.
    state.counters["kept"] = double(quorvane::planLod(strands, camera, settings, nullptr).kept.size());
}

void BM_ApplyLodPython(benchmark::State& state) {
    py::dict scope = lodScope();
    py::object plan = quorvaneCore().attr("plan_lod")(scope["strands"], scope["camera"], scope["settings"]);
    py::object apply = quorvaneCore().attr("apply_lod");
    for (auto _ : state) benchmark::DoNotOptimize(apply(scope["strands"], plan).ptr());
}

void BM_ApplyLodCpp(benchmark::State& state) {
    const auto& strands = *lodStrands();
    const auto plan = quorvane::planLod(strands, lodCamera(), lodSettings(), nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::applyLod(strands, plan));
}

py::object scalpTextures(int32_t size) {
    // Called for its effect: the module must be loaded before the cast below.
    quorvaneCore();
    quorvane::ScalpTextures textures;
    textures.size = size;
    textures.color.assign(std::size_t(size) * std::size_t(size) * 3u, uint8_t{7});
    textures.coverage.assign(std::size_t(size) * std::size_t(size), uint8_t{9});
    // Moved, since at size 8192 the color map alone is 201,326,592 bytes.
    return py::cast(std::move(textures));
}

void BM_ColorViewPython(benchmark::State& state) {
    py::object textures = scalpTextures(static_cast<int32_t>(state.range(0)));
    // attr() gives a lazy accessor; ptr() is what fetches the attribute, so the loop would time no
    // lookup without it.
    for (auto _ : state) benchmark::DoNotOptimize(textures.attr("color_view").ptr());
}

void BM_MemcpyColorMap8192(benchmark::State& state) {
    // The size of the color map that scalpTextures(8192) fills, the larger run of the view
    // benchmark.
    const std::size_t bytes = 8192u * 8192u * 3u;
    quorvane::bench::memcpyLoop(state, bytes);
}

const std::string& tgaPath() {
    static const std::string path =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/quorvane_python_assets_bench.tga";
    return path;
}

void BM_WriteTgaPython(benchmark::State& state) {
    py::object write = quorvaneCore().attr("write_tga");
    py::bytes pixels(std::string(2048u * 2048u * 3u, '\x40'));
    // Each pass overwrites the same file, which is removed once the loop ends.
    for (auto _ : state) write(tgaPath(), 2048, 2048, 3, pixels);
    std::remove(tgaPath().c_str());
}

void BM_WriteTgaCpp(benchmark::State& state) {
    const std::vector<uint8_t> pixels(2048u * 2048u * 3u, 0x40);
    for (auto _ : state) quorvane::writeTga(tgaPath(), 2048, 2048, 3, pixels);
    std::remove(tgaPath().c_str());
}

}  // namespace

// Wall time, because the default CPU time covers the main thread alone and would leave out work on
// other threads and waits on the disk.
BENCHMARK(BM_PlanLodPython)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlanLodCpp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplyLodPython)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplyLodCpp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorViewPython)->Arg(64)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyColorMap8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteTgaPython)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteTgaCpp)->Unit(benchmark::kMillisecond)->UseRealTime();
