#include <quorvane/foundation/parallel.h>
#include <quorvane/image/png.h>
#include <quorvane/image/ptex.h>
#include <quorvane/image/texture_cache.h>
#include <quorvane/image/zlib_stream.h>

#include "image/ptex_test_files.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <random>

// The anchor decoder, a private copy of the one the engine wraps.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using namespace quorvane;

// A photograph-like picture: smooth gradients, soft shapes and a little noise.
std::vector<uint8_t> picture(int w, int h) {
    std::mt19937 random(5);
    std::vector<uint8_t> px(std::size_t(w) * std::size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
            const double fx = double(x) / w, fy = double(y) / h;
            const double wave = 0.5 + 0.5 * std::sin(fx * 19.0 + std::cos(fy * 7.0) * 3.0);
            const int noise = int(random() % 7) - 3;
            p[0] = uint8_t(std::clamp(int(255 * fx) + noise, 0, 255));
            p[1] = uint8_t(std::clamp(int(255 * wave) + noise, 0, 255));
            p[2] = uint8_t(std::clamp(int(255 * fy * wave) + noise, 0, 255));
            p[3] = 255;
        }
    return px;
}

constexpr int kSide = 4096;

const std::vector<uint8_t>& bigPicture() {
    static const std::vector<uint8_t> px = picture(kSide, kSide);
    return px;
}

// The filtered rows our encoder compresses, recovered from its IDAT.
const std::vector<uint8_t>& filteredRows() {
    static const std::vector<uint8_t> rows = [] {
        const std::vector<uint8_t> png = encodePng(kSide, kSide, 4, bigPicture());
        const uint32_t length =
            (uint32_t(png[33]) << 24) | (uint32_t(png[34]) << 16) | (uint32_t(png[35]) << 8) | png[36];
        std::vector<uint8_t> out(std::size_t(kSide) * (std::size_t(kSide) * 4 + 1));
        uLongf size = uLongf(out.size());
        uncompress(out.data(), &size, png.data() + 41, length);
        return out;
    }();
    return rows;
}

void BM_EncodePng4096(benchmark::State& state) {
    setThreadCount(std::size_t(state.range(0)));
    const std::vector<uint8_t>& px = bigPicture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> png = encodePng(kSide, kSide, 4, px);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    setThreadCount(0);
    state.counters["bytes"] = double(bytes);
    state.counters["ratio"] = double(bytes) / double(px.size());
}
BENCHMARK(BM_EncodePng4096)->Arg(0)->Arg(1)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// The deflate of the same filtered rows, ours against zlib's level 6.
void BM_ZlibCompressFilteredRows(benchmark::State& state) {
    setThreadCount(std::size_t(state.range(0)));
    const std::vector<uint8_t>& rows = filteredRows();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> out = zlibCompress(rows);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    setThreadCount(0);
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ZlibCompressFilteredRows)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SystemZlibLevel6FilteredRows(benchmark::State& state) {
    const std::vector<uint8_t>& rows = filteredRows();
    std::vector<uint8_t> out(compressBound(uLong(rows.size())));
    uLongf size = 0;
    for (auto _ : state) {
        size = uLongf(out.size());
        compress2(out.data(), &size, rows.data(), uLong(rows.size()), 6);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_SystemZlibLevel6FilteredRows)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& pngOnDisk() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() / "qv_image_bench_2048.png").string();
        const std::vector<uint8_t> px = picture(2048, 2048);
        writePngFile(p, 2048, 2048, 4, px);
        return p;
    }();
    return path;
}

// A cache miss each time: stamp, decode, convert to floats, store.
void BM_LoadTexture2048(benchmark::State& state) {
    const std::string& path = pngOnDisk();
    for (auto _ : state) {
        textureCache().clear();
        benchmark::DoNotOptimize(loadTexture(path).get());
    }
    textureCache().clear();
}
BENCHMARK(BM_LoadTexture2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StbDecodeAlone2048(benchmark::State& state) {
    const std::string& path = pngOnDisk();
    for (auto _ : state) {
        int w, h, c;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        stbi_uc* data = stbi_load_from_file(f, &w, &h, &c, 4);
        std::fclose(f);
        benchmark::DoNotOptimize(data);
        stbi_image_free(data);
    }
}
BENCHMARK(BM_StbDecodeAlone2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1024 zipped faces of 64 × 64 texels, three 8-bit channels.
struct PtexBench {
    std::vector<uint8_t> file;
    std::vector<std::vector<uint8_t>> blocks;
    std::size_t faceBytes = 64 * 64 * 3;
};

const PtexBench& ptexBench() {
    static const PtexBench bench = [] {
        PtexBench b;
        testing::PtexLayout layout;
        layout.channels = 3;
        std::mt19937 random(3);
        for (int f = 0; f < 1024; ++f) {
            std::vector<uint8_t> planar(b.faceBytes);
            for (std::size_t i = 0; i < planar.size(); ++i)
                planar[i] = uint8_t((i % 64) * 2 + f % 50 + (random() % 8 == 0 ? random() % 16 : 0));
            b.blocks.push_back(zlibCompress(planar));
            layout.faces.push_back(testing::PtexFaceLayout{6, 6, false, b.blocks.back(), 1});
            layout.constants.insert(layout.constants.end(), {0, 0, 0});
        }
        b.file = testing::buildPtex(layout);
        return b;
    }();
    return bench;
}

void BM_ParsePtex1024Faces(benchmark::State& state) {
    const PtexBench& b = ptexBench();
    for (auto _ : state) benchmark::DoNotOptimize(parsePtex(b.file).faces.data());
    state.counters["fileBytes"] = double(b.file.size());
}
BENCHMARK(BM_ParsePtex1024Faces)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InflatePtexBlocksAlone(benchmark::State& state) {
    const PtexBench& b = ptexBench();
    std::vector<uint8_t> out(b.faceBytes);
    for (auto _ : state) {
        for (const std::vector<uint8_t>& block : b.blocks)
            benchmark::DoNotOptimize(stbi_zlib_decode_buffer(reinterpret_cast<char*>(out.data()), int(out.size()),
                                                             reinterpret_cast<const char*>(block.data()),
                                                             int(block.size())));
    }
}
BENCHMARK(BM_InflatePtexBlocksAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
