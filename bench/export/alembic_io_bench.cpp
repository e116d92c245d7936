// Throughput of the engine's Alembic curves writer and reader: 100 frames of
// 100,000 curves of 16 points with per-point widths, written through
// AlembicCurvesWriter and read back with curvesAt at every sample time. MB/s
// counts the positions, widths, vertex counts and strand ids handed over or
// returned; a memcpy of the same bytes is the anchor (alembic_bench is the
// layer alone on the same frames).
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using namespace quorvane;

constexpr int kFrames = 100;
constexpr int kCurves = 100000;
constexpr int kPointsPerCurve = 16;
constexpr int64_t kPoints = int64_t(kCurves) * kPointsPerCurve;

std::string benchPath() { return (std::filesystem::temp_directory_path() / "quorvane_alembic_io_bench.abc").string(); }

int64_t bytesPerFrame() { return kPoints * (3 * 4 + 4) + int64_t(kCurves) * (4 + 8); }

StrandSet makeStrands() {
    StrandSet set;
    set.resizeUniform(kCurves, kPointsPerCurve);
    std::vector<uint64_t>& ids = set.mutableIds();
    std::vector<Vec3f>& points = set.mutablePositions();
    std::vector<float>& widths = set.mutableWidths();
    for (int c = 0; c < kCurves; ++c) {
        ids[c] = 1000 + uint64_t(c);
        for (int i = 0; i < kPointsPerCurve; ++i) {
            const int64_t p = int64_t(c) * kPointsPerCurve + i;
            points[p] = Vec3f(float(c % 1000) * 0.01f, float(i) * 0.1f, float(c / 1000) * 0.01f);
            widths[p] = 0.01f + 0.001f * float(i);
        }
    }
    return set;
}

// Every frame moves the points, so no sample repeats the previous one.
void moveToFrame(StrandSet& set, int frame) {
    std::vector<Vec3f>& points = set.mutablePositions();
    for (int64_t p = 0; p < kPoints; ++p) points[p].y = float(p % kPointsPerCurve) * 0.1f + float(frame) * 0.001f;
}

void writeArchive(const std::string& path, StrandSet& strands) {
    AlembicCurvesWriter writer(path, "hair", 1.0 / 24.0, 1.0 / 24.0);
    for (int frame = 0; frame < kFrames; ++frame) {
        moveToFrame(strands, frame);
        writer.writeFrame(strands);
    }
    writer.close();
}

void BM_AlembicCurvesWriter(benchmark::State& state) {
    const std::string path = benchPath();
    StrandSet strands = makeStrands();
    for (auto _ : state) writeArchive(path, strands);
    state.SetBytesProcessed(state.iterations() * bytesPerFrame() * kFrames);
}

void BM_AlembicCurvesReaderCurvesAt(benchmark::State& state) {
    const std::string path = benchPath();
    if (!std::filesystem::exists(path)) {
        StrandSet strands = makeStrands();
        writeArchive(path, strands);
    }
    for (auto _ : state) {
        const AlembicCurvesReader reader(path, "");
        std::size_t total = 0;
        for (int frame = 0; frame < kFrames; ++frame) {
            const StrandSet s = reader.curvesAt((frame + 1) / 24.0);
            total += s.pointCount() + s.widths().size() + s.strandCount();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * bytesPerFrame() * kFrames);
    std::remove(path.c_str());
}

// The anchor: the same bytes per frame copied once with memcpy.
void BM_MemcpyFrames(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(bytesPerFrame());
    std::vector<char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        for (int frame = 0; frame < kFrames; ++frame) {
            from[frame] = char(frame);
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * bytesPerFrame() * kFrames);
}

BENCHMARK(BM_AlembicCurvesWriter)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AlembicCurvesReaderCurvesAt)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MemcpyFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
