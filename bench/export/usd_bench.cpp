// Throughput of the USD text layer writer: 24 frames of 100,000 strands of
// 16 points with widths and two point channels, through UsdCurvesWriter on
// one thread and on all. MB/s counts the layer's bytes. The anchor formats
// the same numbers with std::to_chars into one buffer per frame and writes it
// with one fwrite, on the calling thread.
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/usd/usd_curves_writer.h>

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

constexpr int kFrames = 24;
constexpr int kStrands = 100000;
constexpr int kPointsPerStrand = 16;
constexpr int64_t kPoints = int64_t(kStrands) * kPointsPerStrand;

std::string benchPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

StrandSet makeStrands() {
    StrandSet set;
    set.resizeUniform(kStrands, kPointsPerStrand);
    std::vector<Vec3f>& points = set.mutablePositions();
    std::vector<float>& widths = set.mutableWidths();
    for (int64_t p = 0; p < kPoints; ++p) {
        const int64_t c = p / kPointsPerStrand;
        // Strands stand on a grid 1000 wide and 100 deep, their points stored strand by strand.
        // For p = 24037, c is 1502 and the point is number 5 of its strand, so x is 502 * 0.013 =
        // 6.526, y is 0.5 and z is 0.017.
        points[p] = Vec3f(float(c % 1000) * 0.013f, float(p % kPointsPerStrand) * 0.1f, float(c / 1000) * 0.017f);
        widths[p] = 0.01f + 0.001f * float(p % kPointsPerStrand);
    }
    std::vector<float>& a = set.addPointChannel("clumpU", 0.0f);
    std::vector<float>& b = set.addPointChannel("curl", 0.0f);
    for (int64_t p = 0; p < kPoints; ++p) {
        // Neither 977 nor 331 is a multiple of 16, so the values do not repeat from one strand to
        // the next: p = 1000 gives 23 / 977 in a and 7 * 0.37 = 2.59 in b.
        a[p] = float(p % 977) / 977.0f;
        b[p] = float(p % 331) * 0.37f;
    }
    return set;
}

// Only y changes, and it is computed from the index and the frame rather than added to, so
// repeated passes do not drift: point 5 of a strand is at 0.524 in frame 24.
void moveToFrame(StrandSet& set, int frame) {
    std::vector<Vec3f>& points = set.mutablePositions();
    for (int64_t p = 0; p < kPoints; ++p) points[p].y = float(p % kPointsPerStrand) * 0.1f + float(frame) * 0.001f;
}

// Carries writeLayer's arguments through the void pointer given to runWithThreads; the strands are
// borrowed and must outlive the call.
struct Job {
    StrandSet* strands;
    std::string path;
};

void writeLayer(void* ctx) {
    Job& job = *static_cast<Job*>(ctx);
    UsdCurvesWriter writer(job.path, "groom");
    for (int frame = 1; frame <= kFrames; ++frame) {
        moveToFrame(*job.strands, frame);
        writer.writeFrame(frame, *job.strands);
    }
    // Closed before returning, since BM_UsdWriter reads the file's size right afterwards.
    writer.close();
}

void BM_UsdWriter(benchmark::State& state) {
    StrandSet strands = makeStrands();
    Job job{&strands, benchPath("quorvane_usd_bench.usda")};
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    int64_t bytes = 0;
    for (auto _ : state) {
        runWithThreads(threads, writeLayer, &job);
        bytes += static_cast<int64_t>(std::filesystem::file_size(job.path));
    }
    state.SetBytesProcessed(bytes);
    // An argument of 0 stands for all threads, so the counter shows the actual number instead.
    state.counters["threads"] = threads == 0 ? double(threadCount()) : double(threads);
    std::filesystem::remove(job.path);
}
// Real time is used because work on other threads would be missing from the calling thread's CPU
// time.
BENCHMARK(BM_UsdWriter)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void appendFloat(std::string& out, float v) {
    char buffer[32];
    // to_chars writes no terminating zero, so r.ptr marks the end; 32 characters hold the shortest
    // form of any float.
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), v);
    out.append(buffer, r.ptr);
}

// The same numbers as text, one buffer and one fwrite per frame.
void BM_ToCharsAnchor(benchmark::State& state) {
    StrandSet strands = makeStrands();
    const std::string path = benchPath("quorvane_usd_bench_anchor.txt");
    int64_t bytes = 0;
    std::string text;
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        for (int frame = 1; frame <= kFrames; ++frame) {
            // The points are moved inside the timed loop, as in writeLayer, so both results carry
            // that cost.
            moveToFrame(strands, frame);
            text.clear();
            const std::vector<Vec3f>& p = strands.positions();
            for (int64_t i = 0; i < kPoints; ++i) {
                appendFloat(text, p[i].x);
                text += ", ";
                appendFloat(text, p[i].y);
                text += ", ";
                appendFloat(text, p[i].z);
                text += ", ";
            }
            for (const char* name : {"clumpU", "curl"}) {
                for (const float v : *strands.pointChannel(name)) {
                    appendFloat(text, v);
                    text += ", ";
                }
            }
            for (const float v : strands.widths()) {
                appendFloat(text, v);
                text += ", ";
            }
            std::fwrite(text.data(), 1, text.size(), file);
            // Counts the anchor's own text, six numbers a point or 9.6 million a frame, so its
            // MB/s rests on that size and not on the layer's.
            bytes += static_cast<int64_t>(text.size());
        }
        std::fclose(file);
    }
    state.SetBytesProcessed(bytes);
    std::filesystem::remove(path);
}
BENCHMARK(BM_ToCharsAnchor)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
