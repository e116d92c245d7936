// glTF and game-engine curves output. Anchors in the same run: a memcpy of
// the GLB's bytes, and the plain Alembic curves writer on the same strands.

#include "bench_memcpy.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/game_export/game_curves_writer.h>
#include <quorvane/game_export/gltf_document.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace quorvane;

// A 1000 × 1000 grid of card vertices with every attribute a card mesh has.
const GltfDocument& millionVertexCards() {
    // Built on the first call and kept for the process. The benchmarks call this before their
    // loops, so building the mesh never counts towards their times.
    static const GltfDocument document = [] {
        const uint32_t side = 1000;
        GltfPrimitive p;
        for (uint32_t r = 0; r < side; ++r)
            for (uint32_t c = 0; c < side; ++c) {
                // Dividing by side - 1 makes the last row and column land exactly on 1.
                const float u = float(c) / float(side - 1), v = float(r) / float(side - 1);
                // The height cycles through eleven steps from 0 to 0.10, so the sheet isn't flat:
                // r = 1, c = 2 gives 13 % 11 = 2 and a height of 0.02.
                p.positions.push_back({u, v, 0.01f * float((r * 7 + c * 3) % 11)});
                p.normals.push_back({0.0f, 0.0f, 1.0f});
                p.tangents.push_back({1.0f, 0.0f, 0.0f, 1.0f});
                p.texcoord0.push_back({u, 1.0f - v});
                p.texcoord1.push_back({u, v});
                p.tint.push_back({1.0f, 0.9f, 1.1f});
            }
        // Both loops stop one short of the edge because a quad reaches to a + side + 1. That makes
        // 999 x 999 quads and 5,988,006 indices, the largest being 999,999.
        for (uint32_t r = 0; r + 1 < side; ++r)
            for (uint32_t c = 0; c + 1 < side; ++c) {
                const uint32_t a = r * side + c;
                // Two triangles share the diagonal from a to a + side + 1; for a = 0 they are 0,
                // 1, 1001 and 0, 1001, 1000. This relies on the vertices having been pushed row by
                // row.
                p.indices.insert(p.indices.end(), {a, a + 1, a + side + 1, a, a + side + 1, a + side});
            }
        GltfDocument d;
        d.meshes.push_back({"cards", {std::move(p)}});
        return d;
    }();
    return document;
}

void BM_GlbBytes(benchmark::State& state) {
    const GltfDocument& document = millionVertexCards();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The vector is created and destroyed inside the loop, so its allocation and release are
        // part of the measured time.
        std::vector<uint8_t> glb = glbBytes(document);
        bytes = glb.size();
        benchmark::DoNotOptimize(glb.data());
    }
    state.counters["MB"] = double(bytes) / 1e6;
}

void BM_GlbMemcpy(benchmark::State& state) {
    const std::size_t bytes = glbBytes(millionVertexCards()).size();
    // Both buffers are filled before the loop, so their memory is already in place and the loop
    // times the copy alone.
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.counters["parallel_memcpy_ms"] = bench::memcpySeconds(bytes) * 1e3;
}

// The same copy into memory allocated for it, as glbBytes's output is.
void BM_GlbMemcpyFreshMemory(benchmark::State& state) {
    const std::size_t bytes = glbBytes(millionVertexCards()).size();
    std::vector<uint8_t> from(bytes, 1);
    for (auto _ : state) {
        // The range constructor copies without zeroing the memory first; allocation and release
        // are timed too, unlike in BM_GlbMemcpy.
        std::vector<uint8_t> to(from.begin(), from.end());
        benchmark::DoNotOptimize(to.data());
    }
}

// 100000 strands of 16 points in four groups.
const StrandSet& groupedStrands() {
    static const StrandSet strands = [] {
        StrandSet s;
        for (uint64_t i = 0; i < 100000; ++i) {
            std::vector<Vec3f> line;
            for (int k = 0; k < 16; ++k)
                line.push_back({float(i % 316) * 0.01f, float(k) * 0.05f, float(i / 316) * 0.01f});
            // Ids start at 1, and the widths need one value for each of the 16 points.
            s.addStrand(i + 1, line, std::vector<float>(16, 0.01f));
        }
        std::vector<float>& group = s.addStrandChannel("groupId", 0.0f);
        // Consecutive strands take groups 0, 1, 2, 3 in turn, so a group's strands are spread
        // through the whole set, not stored together.
        for (std::size_t i = 0; i < group.size(); ++i) group[i] = float(i % 4);
        return s;
    }();
    return strands;
}

std::string scratchFile(const char* name) {
    // The process id keeps two runs at the same time from writing to one file.
    return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()) + ".abc"))
        .string();
}

void BM_GameCurvesUnityGroups(benchmark::State& state) {
    const StrandSet& strands = groupedStrands();
    const std::string path = scratchFile("qv_bench_game_");
    GameCurvesWriter::Options options;
    options.mode = 1;
    // Must match the channel name that groupedStrands gives its group numbers.
    options.groups = "groupId";
    for (auto _ : state) {
        auto writer = GameCurvesWriter::open(path, "hair", 0.0, 1.0 / 24.0, options);
        const auto t0 = std::chrono::steady_clock::now();
        writer->writeFrame(strands, nullptr, nullptr);
        // Only writeFrame lies between the two clock readings. Opening and closing the writer stay
        // outside, so work that a writer puts off until close is not in the figure.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        writer->close();
    }
    std::filesystem::remove(path);
}

void BM_AlembicCurvesWriteFrame(benchmark::State& state) {
    const StrandSet& strands = groupedStrands();
    const std::string path = scratchFile("qv_bench_curves_");
    AlembicCurvesWriter::Options options;
    options.vertexUVs = true;
    options.fixRootWidths = true;
    for (auto _ : state) {
        // A new writer on the same path for each iteration, timed in the same way as in
        // BM_GameCurvesUnityGroups so that the two figures compare.
        AlembicCurvesWriter writer(path, "hair", 0.0, 1.0 / 24.0, options);
        const auto t0 = std::chrono::steady_clock::now();
        writer.writeFrame(strands);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        writer.close();
    }
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_GlbBytes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_GlbMemcpy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_GlbMemcpyFreshMemory)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
// UseManualTime makes the library report the SetIterationTime values; without it, opening and
// closing the file would count as well.
BENCHMARK(BM_GameCurvesUnityGroups)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_AlembicCurvesWriteFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
