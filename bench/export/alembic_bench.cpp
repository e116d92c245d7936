// Throughput of the Alembic layer: 100 frames of 100,000 curves of 16 points
// with per-point widths and two per-curve float parameters, written and then
// read back; MB/s counts the positions, widths, counts and parameters handed
// over or returned.
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/xform.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

using namespace quorvane::alembic;

constexpr int kFrames = 100;
constexpr int kCurves = 100000;
constexpr int kPointsPerCurve = 16;
constexpr int kPoints = kCurves * kPointsPerCurve;

// Both benchmarks use this one path, which is how the reader finds the file the writer left.
std::string benchPath() { return (std::filesystem::temp_directory_path() / "quorvane_alembic_bench.abc").string(); }

int64_t bytesPerFrame() {
    // Comes to 26.8 million bytes: 19.2 for positions, 6.4 for widths, 0.4 for counts and 0.8 for
    // the two parameters. The 64-bit type matters to the callers, since 100 frames make 2.68
    // billion, more than an int holds.
    return int64_t(kPoints) * 3 * 4 + int64_t(kPoints) * 4 + int64_t(kCurves) * 4 + 2 * int64_t(kCurves) * 4;
}

void writeArchive(const std::string& path) {
    std::vector<float> points(size_t(kPoints) * 3);
    std::vector<float> widths(kPoints);
    std::vector<int32_t> counts(kCurves, kPointsPerCurve);
    std::vector<float> lengths(kCurves);
    std::vector<float> clumps(kCurves);
    for (int p = 0; p < kPoints; ++p) widths[p] = 0.01f + 0.001f * float(p % kPointsPerCurve);

    ArchiveWriter archive(path);
    // One sample every 1/24 second from time 0, so frame 99 falls at 4.125 s. The returned index
    // ties the transform, the curves and both parameters to the same times.
    const uint32_t ts = archive.addTimeSampling(TimeSampling::uniform(1.0 / 24.0, 0.0));
    XformWriter xform(archive.top(), "hair", ts);
    CurvesWriter curves(xform.object(), "hairShape", ts);
    GeomParamWriter length(curves.arbGeomParams(), "length", GeomParamType::floats(), GeometryScope::Uniform, false,
                           ts);
    GeomParamWriter clump(curves.arbGeomParams(), "clump", GeomParamType::floats(), GeometryScope::Uniform, false, ts);
    for (int frame = 0; frame < kFrames; ++frame) {
        for (int c = 0; c < kCurves; ++c) {
            for (int i = 0; i < kPointsPerCurve; ++i) {
                // Points are packed curve by curve, three floats each: point 3 of curve 2 is point
                // 35 and starts at float 105.
                float* p = &points[(size_t(c) * kPointsPerCurve + i) * 3];
                // Curves stand on a grid 1000 wide and 100 deep; curve 2345 is at x 3.45, z 0.02.
                // Only y depends on the frame, so successive position samples differ.
                p[0] = float(c % 1000) * 0.01f;
                p[1] = float(i) * 0.1f + float(frame) * 0.001f;
                p[2] = float(c / 1000) * 0.01f;
            }
            lengths[c] = 1.5f + 0.001f * float(frame);
            clumps[c] = float((c + frame) % 50);
        }
        // Written once per frame like the curves, so the transform has as many samples as they do.
        xform.setIdentity();
        CurvesSample s;
        // The sample holds bare pointers into the vectors above, which must stay alive and
        // unresized through set().
        s.positions = points.data();
        s.pointCount = kPoints;
        s.vertexCounts = counts.data();
        s.curveCount = kCurves;
        s.hasWidths = true;
        s.widths = widths.data();
        s.widthCount = kPoints;
        curves.set(s);
        length.set(lengths.data(), kCurves);
        clump.set(clumps.data(), kCurves);
    }
    archive.close();
}

void BM_WriteCurves(benchmark::State& state) {
    const std::string path = benchPath();
    for (auto _ : state) writeArchive(path);
    state.SetBytesProcessed(state.iterations() * bytesPerFrame() * kFrames);
}

void BM_ReadCurves(benchmark::State& state) {
    const std::string path = benchPath();
    // Covers a run in which the write benchmark was filtered out; the file is then made before the
    // timing.
    if (!std::filesystem::exists(path)) writeArchive(path);
    for (auto _ : state) {
        // Opening the archive and finding its objects by name are part of the timed pass.
        const ArchiveReader archive(path);
        CurvesReader curves(archive.top().child("hair").child("hairShape"));
        const CompoundReader arb = curves.arbGeomParams();
        const GeomParamReader length(arb, "length");
        const GeomParamReader clump(arb, "clump");
        size_t total = 0;
        for (uint32_t frame = 0; frame < curves.sampleCount(); ++frame) {
            total += curves.positions(frame).size();
            total += curves.vertexCounts(frame).size();
            total += curves.widths().expandedAs<float>(frame).size();
            total += length.expandedAs<float>(frame).size();
            total += clump.expandedAs<float>(frame).size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * bytesPerFrame() * kFrames);
    std::remove(path.c_str());
}

// Registered ahead of the reader, so that it normally runs first and leaves the file. One
// iteration is enough, as a pass already moves 2.68 GB.
BENCHMARK(BM_WriteCurves)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReadCurves)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
