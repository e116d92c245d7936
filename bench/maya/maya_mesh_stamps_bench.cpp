// The scene mesh stamp against its anchors in the same run: `meshStamp` of a
// 1M-vertex mesh, a plain program hashing the same counts, matrix, box and 48
// sampled points from plain arrays, and a memcpy of the sampled bytes. The
// stand-in finds a mesh's box by visiting every point (Maya keeps it), so
// that box alone is measured too.

#include "mesh_stamps.h"

#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MSelectionList.h>
#include <mayastandin/scene.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kSide = 1000;  // 1,000,000 vertices, 998,001 quads
constexpr int kSamples = 48;

struct StampScene {
    StampScene() {
        mayastandin::reset();
        MFloatPointArray points;
        for (int j = 0; j < kSide; ++j)
            for (int i = 0; i < kSide; ++i) {
                const float x = float(i) / kSide, z = float(j) / kSide;
                points.append(MFloatPoint(x, 0.1f * x * z, z));
                plain.insert(plain.end(), {x, 0.1f * x * z, z});
            }
        MIntArray counts, connects;
        for (int j = 0; j + 1 < kSide; ++j)
            for (int i = 0; i + 1 < kSide; ++i) {
                counts.append(4);
                const int a = j * kSide + i;
                for (int v : {a, a + kSide, a + kSide + 1, a + 1}) connects.append(v);
            }
        MFnMesh mesh;
        mesh.create(int(points.length()), int(counts.length()), points, counts, connects);
        mesh.setName("benchShape");
        MSelectionList list;
        list.add("benchShape");
        list.getDagPath(0, path);
        polygons = counts.length();
    }
    ~StampScene() { mayastandin::reset(); }
    MDagPath path;
    std::vector<float> plain;  // x, y, z per vertex
    uint64_t polygons = 0;
};

StampScene& scene() {
    static StampScene s;
    return s;
}

// The engine's combine step, written out for the anchor.
inline uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}
inline uint64_t combine(uint64_t seed, uint64_t v) {
    return mix(seed ^ (v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)));
}
inline uint64_t combineFloat(uint64_t seed, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return combine(seed, bits);
}

void BM_MeshStamp1M(benchmark::State& state) {
    StampScene& s = scene();
    uint64_t stamp = 0;
    for (auto _ : state) {
        stamp = quorvane::maya::meshStamp(s.path);
        benchmark::DoNotOptimize(stamp);
    }
    state.counters["vertices"] = double(s.plain.size() / 3);
}

// The same inputs hashed from plain arrays: counts, an identity matrix, the
// box corners and the 48 sampled points.
void BM_Hash48SampledPointsAnchor(benchmark::State& state) {
    StampScene& s = scene();
    const int64_t n = int64_t(s.plain.size() / 3);
    const float box[6] = {0.0f, 0.0f, 0.0f, 1.0f, 0.1f, 1.0f};
    uint64_t stamp = 0;
    for (auto _ : state) {
        uint64_t h = combine(combine(0, uint64_t(n)), s.polygons);
        for (int k = 0; k < 16; ++k) h = combineFloat(h, k % 5 == 0 ? 1.0f : 0.0f);
        for (float v : box) h = combineFloat(h, v);
        for (int i = 0; i < kSamples; ++i) {
            const float* p = &s.plain[size_t(3 * ((n - 1) * i / (kSamples - 1)))];
            h = combineFloat(combineFloat(combineFloat(h, p[0]), p[1]), p[2]);
        }
        stamp = h == 0 ? 1 : h;
        benchmark::DoNotOptimize(stamp);
    }
}

// A copy of the bytes the samples read.
void BM_SampledBytesMemcpyAnchor(benchmark::State& state) {
    StampScene& s = scene();
    std::vector<float> to(kSamples * 3);
    for (auto _ : state) {
        std::memcpy(to.data(), s.plain.data(), to.size() * sizeof(float));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

// What the stand-in's box costs inside the stamp.
void BM_StandinMeshBox1M(benchmark::State& state) {
    StampScene& s = scene();
    for (auto _ : state) {
        MBoundingBox box = MFnDagNode(s.path).boundingBox();
        benchmark::DoNotOptimize(box);
    }
}

BENCHMARK(BM_MeshStamp1M)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hash48SampledPointsAnchor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampledBytesMemcpyAnchor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StandinMeshBox1M)->Unit(benchmark::kMicrosecond);

}  // namespace
