// Painting a scalp map: one stroke of 200 dabs on a 4096² colour map of a
// 200k-triangle scalp (gather, paint, record), and building the texel table
// at 4096², each against a memset of the bytes it touches, in the same run.

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texel_table.h>
#include <quorvane/paint/texture_paint.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace quorvane;

// A gently curved sheet of n × n quads (2 n² triangles) with UVs over 0-1.
const ScalpMesh& scalp() {
    static const ScalpMesh mesh = [] {
        const int n = 317;  // 200,978 triangles
        std::vector<Vec3f> points;
        std::vector<ScalpMesh::Triangle> triangles;
        // Corner UVs are stored three per triangle in triangle order, so each triangle pushed
        // below must be followed at once by its own three UVs.
        std::vector<Vec2f> uvs;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const float u = float(i) / n, v = float(j) / n;
                // x and y equal u and v, so positions on the sheet and in the map line up
                // directly. Only z bends, by at most 0.1.
                points.push_back({u, v, 0.1f * std::sin(3.0f * u) * std::cos(2.0f * v)});
            }
        auto at = [&](int i, int j) { return int32_t(j * (n + 1) + i); };
        auto uv = [&](int i, int j) { return Vec2f{float(i) / n, float(j) / n}; };
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                uvs.insert(uvs.end(), {uv(i, j), uv(i + 1, j), uv(i + 1, j + 1)});
                // The second triangle shares the diagonal from at(i, j) to at(i + 1, j + 1) and
                // keeps the winding of the first, so both face +z.
                triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
                uvs.insert(uvs.end(), {uv(i, j), uv(i + 1, j + 1), uv(i, j + 1)});
            }
        ScalpMesh m(points, triangles);
        m.setCornerUvs(uvs);
        return m;
    }();
    return mesh;
}

TexturePaint& paint() {
    // One map serves the whole run, so strokes paint over what earlier iterations left.
    static TexturePaint p(scalp(), 4096, 4096, Rgba(0.2f, 0.3f, 0.4f, 1.0f));
    return p;
}

Vec3f dabCentre(int k) {
    // k from 0 to 199 gives t from 0.1 to 0.9. Neighbouring centres are at most about 0.006 apart,
    // well under the 0.02 radius, so successive dabs overlap heavily.
    const float t = 0.1f + 0.8f * float(k) / 199.0f;
    return {t, 0.5f + 0.2f * std::sin(6.0f * t), 0.0f};
}

// Adds up the sizes of the 200 weight lists, so a texel reached by several dabs counts once for
// each of them. That matches the work of a stroke, which paints it as often. The sum is worked out
// once and kept.
uint64_t strokeTexels() {
    static const uint64_t touched = [] {
        uint64_t sum = 0;
        for (int k = 0; k < 200; ++k) sum += paint().brushTexelWeights(dabCentre(k), 0.02f, {}, false).size();
        return sum;
    }();
    return touched;
}

void BM_Stroke200Dabs(benchmark::State& state) {
    TexturePaint& p = paint();
    int flip = 0;
    for (auto _ : state) {
        // The edit is opened before the first dab and closed after the last, so one iteration
        // records one whole stroke.
        p.beginEdit();
        // Red alternates between 0 and 1, so a stroke does not merely repeat the colour that the
        // one before it left.
        const std::array<float, 4> brush = {float(flip & 1), 0.5f, 0.25f, 1.0f};
        for (int k = 0; k < 200; ++k) {
            // The arguments must stay the same as in strokeTexels, or the counter and the memset
            // anchor would describe a different stroke.
            const BrushWeights w = p.brushTexelWeights(dabCentre(k), 0.02f, {}, false);
            p.paintTexels(w, 0.5f, brush, 15, kPaintReplace, true);
        }
        TextureTileEdit edit = p.endEdit();
        benchmark::DoNotOptimize(edit.tiles.data());
        ++flip;
    }
    state.counters["texels"] = double(strokeTexels());
}
BENCHMARK(BM_Stroke200Dabs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemsetStrokeTexels(benchmark::State& state) {
    // Four floats, or 16 bytes, for each texel counted by strokeTexels.
    std::vector<uint8_t> bytes(strokeTexels() * 4 * sizeof(float));
    for (auto _ : state) {
        std::memset(bytes.data(), int(state.iterations() & 0xFF), bytes.size());
        // Makes the compiler treat the buffer as read, so it cannot drop the memset.
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_MemsetStrokeTexels)->Unit(benchmark::kMillisecond)->UseRealTime();

// Set by the table benchmark and read by the memset one after it. Zero means that no table has
// been measured yet.
uint64_t tableBytes = 0;

// The build texelTableFor runs on a miss (the cache would answer later calls).
void BM_TexelTable4096(benchmark::State& state) {
    for (auto _ : state) {
        // A new table for each iteration, so the steps start from empty and allocation is included
        // in the time.
        auto table = std::make_shared<TexelTable>();
        // The size has to be set first, since rasterizeTexels gets it only through the table.
        table->width = table->height = 4096;
        rasterizeTexels(*table, scalp());
        buildTexelGrid(*table);
        // The topology is stored in the table before the seam and gutter steps run on it, so keep
        // this order.
        table->topology = buildSurfaceTopology(scalp());
        findSeamTexels(*table, scalp());
        buildGutter(*table);
        tableBytes = table->byteSize();
        benchmark::DoNotOptimize(table->cellTexels.data());
    }
    state.counters["bytes"] = double(tableBytes);
}
BENCHMARK(BM_TexelTable4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemsetTexelTableBytes(benchmark::State& state) {
    // With a filter that skips the build benchmark the size is still zero, so a table is obtained
    // here, before the timed loop.
    if (tableBytes == 0) tableBytes = texelTableFor(scalp(), 4096, 4096)->byteSize();
    std::vector<uint8_t> bytes(tableBytes);
    for (auto _ : state) {
        std::memset(bytes.data(), int(state.iterations() & 0xFF), bytes.size());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_MemsetTexelTableBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
