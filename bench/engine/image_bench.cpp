#include <quorvane/foundation/parallel.h>
#include <quorvane/image/png.h>
#include <quorvane/image/ptex.h>
#include <quorvane/image/texture_cache.h>
#include <quorvane/image/zlib_stream.h>

#include "bench_memcpy.h"
#include "image/ptex_test_files.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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

// Ptex painted into a side x side image of three channels where one pixel
// lies on the face, padded until the image is full (side rings): the worst
// case of the padding, which fills every other pixel ring by ring.
void BM_PtexToImageOnePixelPadded(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    testing::PtexLayout layout;
    layout.channels = 3;
    layout.faces = {testing::PtexFaceLayout{0, 0, true, {}, 0}};
    layout.constants = {40, 120, 200};
    const PtexFile file = parsePtex(testing::buildPtex(layout));
    // A quad a little smaller than one pixel, around the centre of pixel
    // (side / 3, side / 3).
    const float at = (static_cast<float>(side / 3) + 0.5f) / static_cast<float>(side);
    const float half = 0.4f / static_cast<float>(side);
    PtexMesh mesh;
    mesh.faceCounts = {4};
    mesh.uvIds = {0, 1, 2, 3};
    mesh.us = {at - half, at + half, at + half, at - half};
    mesh.vs = {at - half, at - half, at + half, at + half};
    double covered = 0;
    std::vector<float> image;
    for (auto _ : state) {
        image = ptexToImage(file, mesh, side, side, 3, side, &covered);
        benchmark::DoNotOptimize(image.data());
    }
    const std::size_t bytes = image.size() * sizeof(float);
    state.counters["covered_pixels"] = covered * side * side;
    state.counters["memcpy_ms"] = quorvane::bench::memcpySeconds(bytes) * 1e3;
    state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
}
BENCHMARK(BM_PtexToImageOnePixelPadded)
    ->RangeMultiplier(2)
    ->Range(128, 2048)
    ->ArgName("side")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The anchor: the same ring-by-ring padding from the same pixel as a plain
// program, a breadth-first fill over bare arrays.
void BM_PlainRingPadding(benchmark::State& state) {
    const std::size_t side = static_cast<std::size_t>(state.range(0));
    const std::size_t seed = (side / 3) * side + side / 3;
    std::vector<float> image(side * side * 3);
    std::vector<uint8_t> mark(side * side);
    std::vector<std::size_t> ring, next;
    for (auto _ : state) {
        std::fill(image.begin(), image.end(), 0.0f);
        std::fill(mark.begin(), mark.end(), 0);
        image[seed * 3] = 40 / 255.0f, image[seed * 3 + 1] = 120 / 255.0f, image[seed * 3 + 2] = 200 / 255.0f;
        mark[seed] = 1;
        ring.assign(1, seed);
        while (!ring.empty()) {
            next.clear();
            for (const std::size_t p : ring) {
                const std::size_t x = p % side, y = p / side;
                for (std::size_t ny = y ? y - 1 : 0; ny <= y + 1 && ny < side; ++ny)
                    for (std::size_t nx = x ? x - 1 : 0; nx <= x + 1 && nx < side; ++nx)
                        if (!mark[ny * side + nx]) {
                            mark[ny * side + nx] = 2;
                            next.push_back(ny * side + nx);
                        }
            }
            for (const std::size_t p : next) {
                const std::size_t x = p % side, y = p / side;
                double sum[3] = {0, 0, 0};
                int count = 0;
                for (std::size_t ny = y ? y - 1 : 0; ny <= y + 1 && ny < side; ++ny)
                    for (std::size_t nx = x ? x - 1 : 0; nx <= x + 1 && nx < side; ++nx) {
                        if (mark[ny * side + nx] != 1) continue;
                        ++count;
                        for (int c = 0; c < 3; ++c) sum[c] += image[(ny * side + nx) * 3 + c];
                    }
                for (int c = 0; c < 3; ++c) image[p * 3 + c] = float(sum[c] / count);
            }
            for (const std::size_t p : next) mark[p] = 1;
            ring.swap(next);
        }
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(side * side));
}
BENCHMARK(BM_PlainRingPadding)
    ->RangeMultiplier(2)
    ->Range(128, 2048)
    ->ArgName("side")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
