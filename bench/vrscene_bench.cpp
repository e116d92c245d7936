// Throughput of the V-Ray scene writer: 24 frames of 100,000 strands of 16
// points with widths, compress on and off, on one thread and on all. MB/s
// counts the raw bytes of the frames' arrays (vertex counts, vertices,
// widths, colours). The anchor is zlibCompress of the same arrays.
#include <quorvane/parallel.h>
#include <quorvane/strand_set.h>
#include <quorvane/vrscene_writer.h>
#include <quorvane/zlib_stream.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

constexpr int kFrames = 24;
constexpr int kStrands = 100000;
constexpr int kPointsPerStrand = 16;
constexpr int64_t kPoints = int64_t(kStrands) * kPointsPerStrand;
// 400,000 bytes of counts plus 1,600,000 points at 28 bytes each gives 45,200,000 bytes a frame.
constexpr int64_t kBytesPerFrame = int64_t(kStrands) * 4 + kPoints * (12 + 4 + 12);

StrandSet makeStrands() {
    StrandSet set;
    set.resizeUniform(kStrands, kPointsPerStrand);
    std::vector<Vec3f>& points = set.mutablePositions();
    std::vector<float>& widths = set.mutableWidths();
    for (int64_t p = 0; p < kPoints; ++p) {
        const int64_t c = p / kPointsPerStrand;
        // Strands stand in rows of 1000: point 16,016 is the root of strand 1001, at x 0.013 and z
        // 0.017.
        points[p] = Vec3f(float(c % 1000) * 0.013f, float(p % kPointsPerStrand) * 0.1f, float(c / 1000) * 0.017f);
        widths[p] = 0.01f + 0.001f * float(p % kPointsPerStrand);
    }
    return set;
}

void moveToFrame(StrandSet& set, int frame) {
    std::vector<Vec3f>& points = set.mutablePositions();
    // Height is computed afresh from the point index and the frame, not added to the old value, so
    // a frame's positions don't depend on which frames came before.
    for (int64_t p = 0; p < kPoints; ++p) points[p].y = float(p % kPointsPerStrand) * 0.1f + float(frame) * 0.001f;
}

// Borrows the strands, which must outlive the run. When anchor is set, path and compress are not
// read.
struct Job {
    StrandSet* strands;
    std::string path;
    bool compress;
    bool anchor;
};

// The arrays of one frame as the writer lays them out.
std::vector<std::vector<uint8_t>> frameArrays(const StrandSet& set) {
    std::vector<std::vector<uint8_t>> arrays(4);
    arrays[0].resize(size_t(kStrands) * 4);
    for (int c = 0; c < kStrands; ++c) {
        const uint32_t n = kPointsPerStrand;
        std::memcpy(&arrays[0][size_t(c) * 4], &n, 4);
    }
    arrays[1].resize(size_t(kPoints) * 12);
    // Copies the points as raw memory, which relies on Vec3f being exactly three packed floats, 12
    // bytes.
    std::memcpy(arrays[1].data(), set.positions().data(), arrays[1].size());
    arrays[2].resize(size_t(kPoints) * 4);
    std::memcpy(arrays[2].data(), set.widths().data(), arrays[2].size());
    // The strands are given no colours here, so this array is a constant filler of the right size.
    arrays[3].assign(size_t(kPoints) * 12, 0x3f);
    return arrays;
}

void run(void* ctx) {
    Job& job = *static_cast<Job*>(ctx);
    if (job.anchor) {
        for (int frame = 1; frame <= kFrames; ++frame) {
            moveToFrame(*job.strands, frame);
            // The arrays are rebuilt for every frame inside the timed run, and each is compressed
            // as a stream of its own.
            for (const std::vector<uint8_t>& a : frameArrays(*job.strands)) benchmark::DoNotOptimize(zlibCompress(a));
        }
        return;
    }
    VrsceneWriter::Options options;
    options.compress = job.compress;
    VrsceneWriter writer(job.path, "groom", options);
    for (int frame = 1; frame <= kFrames; ++frame) {
        moveToFrame(*job.strands, frame);
        writer.writeFrame(frame, *job.strands);
    }
    // Closing inside the run counts the finishing of the file in the measured time and ends the
    // writing before the caller removes it.
    writer.close();
}

// range(0): threads (0 all); range(1): 0 plain, 1 compressed, 2 the zlibCompress anchor.
void BM_Vrscene(benchmark::State& state) {
    StrandSet strands = makeStrands();
    // The mode becomes two flags: 0 sets neither, 1 sets compress, 2 sets anchor.
    Job job{&strands, (std::filesystem::temp_directory_path() / "quorvane_vrscene_bench.vrscene").string(),
            state.range(1) == 1, state.range(1) == 2};
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) runWithThreads(threads, run, &job);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kBytesPerFrame);
    // A request of 0 is reported as the actual thread count, so the counter never shows 0 for the
    // run on all threads.
    state.counters["threads"] = threads == 0 ? double(threadCount()) : double(threads);
    // In anchor mode this run writes no file; remove then just returns false, as a missing path is
    // not an error to it.
    std::filesystem::remove(job.path);
}
// Gives six runs, two thread settings by three modes. One iteration is enough, as it already
// covers 24 frames.
BENCHMARK(BM_Vrscene)
    ->ArgsProduct({{1, 0}, {0, 1, 2}})
    ->ArgNames({"threads", "mode"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
