// Display building over 1M strands of 16 points: filled lit lines and lit
// ribbons, each against a parallel memcpy of the bytes it writes, beside an
// update that finds nothing changed and a colour-only change.

#include "bench_memcpy.h"

#include <quorvane/display/display.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quorvane {
namespace {

constexpr std::size_t kStrands = 1000000;
constexpr std::size_t kPoints = 16;

std::shared_ptr<const ScalpMesh> scalp() {
    // Built on the first call and shared from then on, so every benchmark hands the builder the
    // same mesh pointer.
    static const std::shared_ptr<const ScalpMesh> mesh = [] {
        const int cells = 64;
        std::vector<Vec3f> points;
        std::vector<ScalpMesh::Triangle> triangles;
        for (int j = 0; j <= cells; ++j)
            for (int i = 0; i <= cells; ++i) points.emplace_back(float(i), 0.0f, float(j));
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                // Rows are cells + 1 = 65 points apart, so cell (0, 0) has a = 0, b = 1, c = 65, d
                // = 66. Both triangles are wound to face +y, the direction the strands rise in.
                const int a = j * (cells + 1) + i, b = a + 1, c = a + cells + 1, d = c + 1;
                triangles.push_back({a, c, b});
                triangles.push_back({b, c, d});
            }
        return std::make_shared<const ScalpMesh>(std::move(points), std::move(triangles));
    }();
    return mesh;
}

std::shared_ptr<const StrandSet> strands() {
    static const std::shared_ptr<const StrandSet> set = [] {
        auto s = std::make_shared<StrandSet>();
        s->reserve(kStrands, kStrands * kPoints);
        std::vector<Vec3f> line(kPoints);
        std::vector<float> widths(kPoints, 0.01f);
        const std::size_t triangles = scalp()->triangles.size();
        for (std::size_t i = 0; i < kStrands; ++i) {
            // A 1000 x 1000 layout at 0.064 spacing ends at 63.936, which keeps the first points
            // within the 64-unit patch.
            const float x = float(i % 1000) * 0.064f, z = float(i / 1000) * 0.064f;
            // The sideways lean repeats every five strands: at the last point (j = 15) it is 0 for
            // i % 5 = 0 and 0.12 for i % 5 = 4.
            for (std::size_t j = 0; j < kPoints; ++j)
                line[j] = Vec3f(x + 0.01f * float(j), 0.1f * float(j), z + 0.002f * float(j * (i % 5)));
            StrandRoot root;
            // The modulo keeps the face within the mesh's 64 x 64 x 2 = 8192 triangles, and u + v
            // = 0.6 stays below 1, so the root lies inside its triangle.
            root.face = int32_t(i % triangles);
            root.u = root.v = 0.3f;
            // The multiplier is odd and the product fits 64 bits for these counts, so the ids are
            // distinct but not consecutive.
            s->addStrand(i * 2654435761u, line, widths, root);
        }
        // Added once all strands are in, so the channel can be filled by strand index. Integer
        // division gives 40 neighbours one value: strands 0 to 39 get 0, and the last strand gets
        // 24999.
        std::vector<float>& clump = s->addStrandChannel("clumpId", 0.0f);
        for (std::size_t i = 0; i < kStrands; ++i) clump[i] = float(i / 40);
        return std::shared_ptr<const StrandSet>(s);
    }();
    return set;
}

DisplayInputs inputs() {
    DisplayInputs in;
    in.strands = strands();
    in.scalp = scalp();
    // Version and serial stay fixed along with the shared pointers, so a repeated update sees the
    // same inputs. BM_UnchangedUpdate relies on this, and rebuildStrands has to invalidate to get
    // any work done.
    in.strands_version = 1;
    in.strands_serial = 1;
    return in;
}

uint64_t geometryBytes(const DisplayGeometry& g) {
    // Each buffer entry is counted as one 32-bit value, so three entries make up a 12-byte
    // position.
    return 4 * (g.positions.size() + g.indices.size() + g.colors.size() + g.normals.size() + g.tangents.size() +
                g.bitangents.size() + g.uvs.size());
}

void rebuildStrands(benchmark::State& state, bool ribbons) {
    DisplayBuilder b;
    DisplaySettings s;
    s.ribbons = ribbons;
    const DisplayInputs in = inputs();
    b.update(in, s);
    // Once more, so that the kept buffers of the first build are in use.
    b.invalidate(0);
    b.update(in, s);
    for (auto _ : state) {
        // Without this the update would find the same inputs and settings as before and there
        // would be no build to time.
        b.invalidate(0);
        b.update(in, s);
        // Ribbons are read from item 3 and lines from item 1; the index has to follow the ribbons
        // setting here and in the byte count below.
        benchmark::DoNotOptimize(b.items[ribbons ? 3 : 1].geometry);
    }
    const uint64_t bytes = geometryBytes(*b.items[ribbons ? 3 : 1].geometry);
    state.counters["bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void parallelMemcpy(benchmark::State& state, uint64_t bytes) {
    // Filling both buffers up front touches their memory before the timing starts, so first-use
    // page faults stay out of the loop.
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    const std::size_t chunk = 1 << 20;
    for (auto _ : state) {
        // The piece count is rounded up and the last piece cut short: 760,000,000 bytes make 725
        // pieces, the last of them 830,976 bytes long.
        parallelRange(
            0, (bytes + chunk - 1) / chunk,
            [&](std::size_t c) {
                const std::size_t at = c * chunk;
                std::memcpy(to.data() + at, from.data() + at, std::min<std::size_t>(chunk, bytes - at));
            },
            1);
        // Together with the clobber below, this makes the copied bytes count as used, so the
        // compiler cannot drop the copy.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Per point: position, normal, tangent (12 bytes each) and u (4); 30 line
// indices of 4 bytes per strand.
constexpr uint64_t kLitLineBytes = kStrands * (kPoints * (12 + 12 + 12 + 4) + 2 * (kPoints - 1) * 4);
// Per point two vertices of position, normal, tangent and u; 6 indices per segment.
constexpr uint64_t kRibbonBytes = kStrands * (2 * kPoints * (12 + 12 + 12 + 4) + 6 * (kPoints - 1) * 4);

void BM_FilledLitLines(benchmark::State& state) { rebuildStrands(state, false); }
// One strand comes to 16 x 40 + 30 x 4 = 760 bytes. The figure is worked out by hand rather than
// read from a built geometry, so it has to follow any change in the line layout.
void BM_MemcpyLitLineBytes(benchmark::State& state) { parallelMemcpy(state, kLitLineBytes); }
void BM_FilledLitRibbons(benchmark::State& state) { rebuildStrands(state, true); }
// One strand comes to 32 x 40 + 90 x 4 = 1640 bytes, which has to follow the ribbon layout in the
// same way.
void BM_MemcpyRibbonBytes(benchmark::State& state) { parallelMemcpy(state, kRibbonBytes); }

void BM_UnchangedUpdate(benchmark::State& state) {
    DisplayBuilder b;
    const DisplaySettings s;
    const DisplayInputs in = inputs();
    // The first build happens here, outside the timing; the loop then measures only how fast an
    // update notices that nothing differs.
    b.update(in, s);
    for (auto _ : state) benchmark::DoNotOptimize(b.update(in, s).items[1].geometry_version);
}

void BM_Recolour(benchmark::State& state) {
    DisplayBuilder b;
    DisplaySettings s;
    s.color_mode = 2;
    s.color_max = 25000.0f;
    const DisplayInputs in = inputs();
    b.update(in, s);
    float top = 25000.0f;
    for (auto _ : state) {
        // Alternating between two values makes every update see a changed color_max. The first
        // pass picks 20000, which differs from the value used in the setup, and both values are
        // exact as floats, so the comparison is reliable.
        top = top == 25000.0f ? 20000.0f : 25000.0f;
        s.color_max = top;
        b.update(in, s);
        benchmark::DoNotOptimize(b.items[2].recolored);
    }
    // Reports the flag as the last update left it, so the output shows whether item 2 was marked
    // as a recolour.
    state.counters["recolor"] = b.items[2].recolor ? 1.0 : 0.0;
}

// Real time is used because the work is spread over threads, and the main thread's CPU time would
// leave out what the others do.
BENCHMARK(BM_FilledLitLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyLitLineBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilledLitRibbons)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyRibbonBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnchangedUpdate)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Recolour)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvane
