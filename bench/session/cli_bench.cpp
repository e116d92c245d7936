// The console program's main job and the MCP server's picture.
//
// Eval of the shipped example groom at 100,000 strands over 24 frames, with
// evaluating and writing apart: BM_ExampleEvaluate is the first evaluation
// of a freshly opened scene (a still groom is evaluated once per run);
// BM_ExampleWrite/<format> is exportFrames over frames 1 to 24 of a scene
// already evaluated, so it is the writer's work. ms_per_frame is the write
// time over 24. The anchor, BM_FwriteAnchor/<format>, is one fwrite of as
// many bytes as that format's file, to the same folder, closed.
//
// BM_RenderPreview draws 50,000 of the strands (the example at half density)
// and the scalp at 512 pixels in 3 views; its anchor, BM_EncodePngAnchor, is
// encodePng of the same picture.
#include "commands.h"
#include "mesh_file.h"
#include "patch/patch_groom.h"
#include "preview_render.h"

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/image/png.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/texture.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

constexpr int kFrames = 24;
// The shipped example grows about 8,437 strands at density 80 per cm².
constexpr double kDensity = 80.0 * 100000.0 / 8437.0;

// The benchmark argument is an index into this array, so adding or removing a format also means
// changing both DenseRange(0, 2) calls.
const char* const kFormats[] = {".abc", ".usda", ".vrscene"};

std::filesystem::path benchFolder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path f = std::filesystem::temp_directory_path() / "quorvane_cli_bench";
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

// Writes the groom on the first call and returns the same path afterwards. The density comes to
// about 948 per cm², which scales 8,437 strands up to 100,000.
const std::string& exampleGroomPath() {
    static const std::string path = [] {
        OperatorRegistry& registry = OperatorRegistry::builtin();
        // Done before the groom is built with this registry and before a scene here opens the
        // file, since every scene gets its path from this function.
        registerAlembicOperators(registry);
        const auto scalp = cli::readObjMesh(examples::patchScalpObj(), "scalp.obj");
        const std::string target = (benchFolder() / "patch100k.groom").string();
        writeGroomFile(target, examples::patchGroom(scalp, kDensity, registry));
        return target;
    }();
    return path;
}

// One scene shared by the writer, the fwrite anchor and the preview. It is evaluated at full
// density on the first call, so callers that fetch it before their loop keep that evaluation out
// of their timing.
GroomScene& evaluatedScene() {
    static const std::unique_ptr<GroomScene> scene = [] {
        auto s = std::make_unique<GroomScene>(exampleGroomPath());
        s->strandsAt(1.0 / 24.0, 1.0f);
        return s;
    }();
    return *scene;
}

// The output's extension is all that differs between formats. The frame range has to cover kFrames
// frames, because the per-frame counters divide by that constant.
cli::ExportOptions exportOptions(int format) {
    cli::ExportOptions options;
    options.output = (benchFolder() / (std::string("out") + kFormats[format])).string();
    options.firstFrame = 1.0;
    options.lastFrame = kFrames;
    return options;
}

void BM_ExampleEvaluate(benchmark::State& state) {
    // Fetched before the loop so that generating and writing the groom file is not timed.
    const std::string& path = exampleGroomPath();
    uint64_t strands = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new scene for each iteration makes every evaluation that scene's first; opening it
        // falls in the pause.
        auto scene = std::make_unique<GroomScene>(path);
        state.ResumeTiming();
        strands = scene->strandsAt(1.0 / 24.0, 1.0f)->strandCount();
        state.PauseTiming();
        // Destroyed while the clock is paused; otherwise freeing the strands would count as
        // evaluation.
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["strands"] = double(strands);
}
BENCHMARK(BM_ExampleEvaluate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExampleWrite(benchmark::State& state) {
    GroomScene& scene = evaluatedScene();
    const cli::ExportOptions options = exportOptions(static_cast<int>(state.range(0)));
    double seconds = 0.0;
    uint64_t strands = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        strands = cli::exportFrames(scene, options, nullptr).strands;
        // Summed by hand because the ms_per_frame counter needs the total in seconds: 3 iterations
        // taking 7.2 s give 7200 / (3 * 24) = 100 ms.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Each iteration writes to the same path, so this is the size of one export, and the last one
    // stays on disk for BM_FwriteAnchor to measure.
    const auto bytes = std::filesystem::file_size(options.output);
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    state.counters["ms_per_frame"] = seconds * 1000.0 / double(state.iterations() * kFrames);
    // The export's count is a total over the frames: 2,400,000 strands are reported as 100,000.
    // The integer division drops any remainder.
    state.counters["strands_per_frame"] = double(strands / kFrames);
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.SetLabel(kFormats[state.range(0)]);
}
BENCHMARK(BM_ExampleWrite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FwriteAnchor(benchmark::State& state) {
    const cli::ExportOptions options = exportOptions(static_cast<int>(state.range(0)));
    // Lets the anchor run by itself under a benchmark filter: without a file left by
    // BM_ExampleWrite, it exports one first, outside the timing.
    if (!std::filesystem::exists(options.output)) cli::exportFrames(evaluatedScene(), options, nullptr);
    const std::size_t bytes = std::filesystem::file_size(options.output);
    const std::vector<char> buffer(bytes, 'q');
    const std::string target = (benchFolder() / "anchor.bin").string();
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::FILE* f = std::fopen(target.c_str(), "wb");
        // If the file did not open, fwrite is not reached. SkipWithError does not leave the loop
        // body, so the fclose below still needs its own check.
        if (!f || std::fwrite(buffer.data(), 1, bytes, f) != bytes) state.SkipWithError("cannot write the anchor");
        // Closing is inside the timed span because fclose flushes what stdio still holds in its
        // buffer.
        if (f) std::fclose(f);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    // Divided by kFrames although there is a single fwrite, so that the figure stands directly
    // beside the writer's ms_per_frame.
    state.counters["ms_per_frame"] = seconds * 1000.0 / double(state.iterations() * kFrames);
    state.SetLabel(kFormats[state.range(0)]);
    std::filesystem::remove(target);
    // The USD layer alone is about a gigabyte: nothing reads the outputs after this.
    std::filesystem::remove(options.output);
}
BENCHMARK(BM_FwriteAnchor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shares ownership of both parts, so the raw pointers handed to renderPreview stay valid for as
// long as this lives.
struct PreviewInput {
    std::shared_ptr<const StrandSet> strands;
    std::shared_ptr<const ScalpMesh> scalp;
};

const PreviewInput& previewInput() {
    static const PreviewInput input = [] {
        GroomScene& scene = evaluatedScene();
        PreviewInput in;
        // Half of the 100,000 strands, at the same time as the scene's first evaluation.
        in.strands = scene.strandsAt(1.0 / 24.0, 0.5f);
        in.scalp = scene.scalpAt(1.0 / 24.0);
        return in;
    }();
    return input;
}

cli::PreviewOptions previewOptions() {
    cli::PreviewOptions options;
    options.size = 512;
    options.views = {"front", "side", "three_quarter"};
    options.maxStrands = 0;
    return options;
}

void BM_RenderPreview(benchmark::State& state) {
    const PreviewInput& in = previewInput();
    // Kept outside the loop so that the counters and the label can read the last picture drawn.
    cli::PreviewImage image;
    for (auto _ : state) {
        image = cli::renderPreview(in.scalp.get(), in.strands.get(), previewOptions());
        benchmark::DoNotOptimize(image.png.data());
    }
    state.counters["strands"] = double(image.drawnStrands);
    state.counters["png_KB"] = double(image.png.size()) / 1e3;
    state.SetLabel(std::to_string(image.width) + "x" + std::to_string(image.height));
}
BENCHMARK(BM_RenderPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

// Needs raw pixels, but renderPreview returns an encoded PNG, so the picture goes through a
// temporary file and decodeImage before the loop starts.
void BM_EncodePngAnchor(benchmark::State& state) {
    const PreviewInput& in = previewInput();
    const cli::PreviewImage image = cli::renderPreview(in.scalp.get(), in.strands.get(), previewOptions());
    const std::string file = (benchFolder() / "preview.png").string();
    {
        // The inner scope closes the stream, which flushes it, before decodeImage opens the file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.png.data()), std::streamsize(image.png.size()));
    }
    const std::unique_ptr<Texture::Image> decoded = decodeImage(file);
    std::filesystem::remove(file);
    std::vector<uint8_t> rgb(std::size_t(image.width) * image.height * 3);
    // The decoded picture has four floats per pixel and the fourth is dropped: pixel 5 reads 20 to
    // 22 and writes 15 to 17. Rounding matters, as a byte of 127 may come back as slightly under
    // 127 after scaling, and truncation would make it 126.
    for (std::size_t i = 0; i < rgb.size() / 3; ++i)
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = uint8_t(std::lround(decoded->pixels[i * 4 + c] * 255.0f));
    for (auto _ : state) {
        std::vector<uint8_t> png = encodePng(image.width, image.height, 3, rgb);
        benchmark::DoNotOptimize(png.data());
    }
    state.SetLabel(std::to_string(image.width) + "x" + std::to_string(image.height));
}
BENCHMARK(BM_EncodePngAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
