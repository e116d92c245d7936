// Throughput of the V-Ray scene writer: 24 frames of 100,000 strands of 16
// points with widths (1.08 GB of arrays), compress on and off, on one thread
// and on all. MB/s counts the raw bytes of the frames' arrays (vertex counts,
// vertices, widths, colours); only the vertices move from frame to frame.
//
// Anchors, in the same run and on the same arrays (the bytes the writer lays
// out):
//  - BM_PlainHex: a plain program of the same formatting: the arrays filled
//    from plain float vectors, hexadecimal, written to a file;
//  - BM_Memcpy: a memcpy of as many bytes as the writer's file, one thread;
//  - BM_ZlibCompress: the engine's zlibCompress of every array alone;
//  - BM_ZlibLevel1: zlib's own deflate at level 1 (one thread, as zlib runs),
//    with the size of its streams against ours.
// BM_Ratios, last, prints the goals' ratios from the timings above.
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/vrscene/vrscene_writer.h>
#include <quorvane/image/zlib_stream.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

constexpr int kFrames = 24;
constexpr int kStrands = 100000;
constexpr int kPointsPerStrand = 16;
constexpr int64_t kPoints = int64_t(kStrands) * kPointsPerStrand;
constexpr int64_t kBytesPerFrame = int64_t(kStrands) * 4 + kPoints * (12 + 4 + 12);
constexpr double kArrayBytes = double(kFrames) * double(kBytesPerFrame);

// Seconds per run and output sizes, by name, for BM_Ratios.
std::map<std::string, double>& results() {
    static std::map<std::string, double> r;
    return r;
}

std::string tempPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

StrandSet makeStrands() {
    StrandSet set;
    set.resizeUniform(kStrands, kPointsPerStrand);
    std::vector<Vec3f>& points = set.mutablePositions();
    std::vector<float>& widths = set.mutableWidths();
    for (int64_t p = 0; p < kPoints; ++p) {
        const int64_t c = p / kPointsPerStrand;
        points[p] = Vec3f(float(c % 1000) * 0.013f, float(p % kPointsPerStrand) * 0.1f, float(c / 1000) * 0.017f);
        widths[p] = 0.01f + 0.001f * float(p % kPointsPerStrand);
    }
    return set;
}

float frameY(int64_t p, int frame) { return float(p % kPointsPerStrand) * 0.1f + float(frame) * 0.001f; }

void moveToFrame(StrandSet& set, int frame) {
    std::vector<Vec3f>& points = set.mutablePositions();
    for (int64_t p = 0; p < kPoints; ++p) points[p].y = frameY(p, frame);
}

// The arrays of one frame as the writer lays them out (scale 1, the default
// colour), filled by plain loops over plain vectors.
struct PlainFrame {
    std::vector<float> xyz, widths;
    float color[3];
    std::vector<std::vector<uint8_t>> arrays;

    PlainFrame() : arrays(4) {
        const StrandSet set = makeStrands();
        xyz.resize(size_t(kPoints) * 3);
        std::memcpy(xyz.data(), set.positions().data(), xyz.size() * 4);
        widths = set.widths();
        const Vec3f c = vrsceneColor(defaultHairColor());
        color[0] = c.x, color[1] = c.y, color[2] = c.z;
    }

    void fill(int frame) {
        for (int64_t p = 0; p < kPoints; ++p) xyz[size_t(p) * 3 + 1] = frameY(p, frame);
        arrays[0].resize(size_t(kStrands) * 4);
        for (int c = 0; c < kStrands; ++c) {
            const uint32_t n = kPointsPerStrand;
            std::memcpy(&arrays[0][size_t(c) * 4], &n, 4);
        }
        arrays[1].resize(size_t(kPoints) * 12);
        std::memcpy(arrays[1].data(), xyz.data(), arrays[1].size());
        arrays[2].resize(size_t(kPoints) * 4);
        for (int64_t p = 0; p < kPoints; ++p) {
            const float w = widths[size_t(p)] * 0.5f;
            std::memcpy(&arrays[2][size_t(p) * 4], &w, 4);
        }
        arrays[3].resize(size_t(kPoints) * 12);
        for (int64_t p = 0; p < kPoints; ++p) std::memcpy(&arrays[3][size_t(p) * 12], color, 12);
    }
};

PlainFrame& plainFrame() {
    static PlainFrame frame;
    return frame;
}

void record(benchmark::State& state, const std::string& name, double seconds) {
    results()[name] = seconds / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * kArrayBytes));
}

struct Job {
    StrandSet* strands;
    std::string path;
    bool compress;
};

void writeScene(void* ctx) {
    Job& job = *static_cast<Job*>(ctx);
    VrsceneWriter::Options options;
    options.compress = job.compress;
    VrsceneWriter writer(job.path, "groom", options);
    for (int frame = 1; frame <= kFrames; ++frame) {
        moveToFrame(*job.strands, frame);
        writer.writeFrame(frame, *job.strands);
    }
    writer.close();
}

std::string threadsName(std::size_t threads) { return threads == 1 ? "1" : "all"; }

// range(0): threads (0 all); range(1): 0 plain text, 1 compressed.
void BM_Vrscene(benchmark::State& state) {
    StrandSet strands = makeStrands();
    Job job{&strands, tempPath("quorvane_vrscene_bench.vrscene"), state.range(1) == 1};
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        runWithThreads(threads, writeScene, &job);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double bytes = double(std::filesystem::file_size(job.path));
    const std::string mode = job.compress ? "compressed" : "plain";
    record(state, "writer " + mode + " " + threadsName(threads), seconds);
    results()["file " + mode] = bytes;
    state.counters["threads"] = threads == 0 ? double(threadCount()) : double(threads);
    state.counters["file_MB"] = bytes / 1e6;
    std::filesystem::remove(job.path);
}
BENCHMARK(BM_Vrscene)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"threads", "compress"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The plain program: every frame's arrays in hexadecimal, written to a file.
void BM_PlainHex(benchmark::State& state) {
    PlainFrame& frame = plainFrame();
    const std::string path = tempPath("quorvane_vrscene_bench_plain.txt");
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        for (int k = 1; k <= kFrames; ++k) {
            frame.fill(k);
            for (const std::vector<uint8_t>& a : frame.arrays) {
                text.resize(2 * a.size());
                for (std::size_t i = 0; i < a.size(); ++i) {
                    text[2 * i] = digits[a[i] >> 4];
                    text[2 * i + 1] = digits[a[i] & 15];
                }
                std::fwrite(text.data(), 1, text.size(), f);
            }
        }
        std::fclose(f);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    record(state, "plain hex", seconds);
    std::filesystem::remove(path);
}
BENCHMARK(BM_PlainHex)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A memcpy of as many bytes as the writer's files, in 64 MiB pieces.
void BM_Memcpy(benchmark::State& state) {
    const bool compress = state.range(0) == 1;
    const double total = results()[compress ? "file compressed" : "file plain"];
    const std::size_t piece = std::size_t(64) << 20;
    std::vector<char> from(piece, 'A'), to(piece);
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (double done = 0.0; done < total; done += double(piece)) {
            const std::size_t n = std::size_t(std::min(double(piece), total - done));
            std::memcpy(to.data(), from.data(), n);
            benchmark::DoNotOptimize(to.data());
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    results()[std::string("memcpy ") + (compress ? "compressed" : "plain")] = seconds / double(state.iterations());
    state.counters["MB"] = total / 1e6;
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->ArgName("compress")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

struct DeflateJob {
    PlainFrame* frame;
    double bytes = 0.0;
};

void compressAll(void* ctx) {
    DeflateJob& job = *static_cast<DeflateJob*>(ctx);
    job.bytes = 0.0;
    for (int k = 1; k <= kFrames; ++k) {
        job.frame->fill(k);
        for (const std::vector<uint8_t>& a : job.frame->arrays) job.bytes += double(zlibCompress(a).size());
    }
}

// The engine's zlibCompress of every frame's arrays (the fill included, as in
// the writer).
void BM_ZlibCompress(benchmark::State& state) {
    DeflateJob job{&plainFrame()};
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        runWithThreads(threads, compressAll, &job);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    record(state, "zlibCompress " + threadsName(threads), seconds);
    results()["zlibCompress bytes"] = job.bytes;
    state.counters["threads"] = threads == 0 ? double(threadCount()) : double(threads);
    state.counters["stream_MB"] = job.bytes / 1e6;
}
BENCHMARK(BM_ZlibCompress)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// zlib's own deflate at level 1 of the same arrays, zlib stream form.
void BM_ZlibLevel1(benchmark::State& state) {
    PlainFrame& frame = plainFrame();
    std::vector<uint8_t> out;
    double seconds = 0.0, bytes = 0.0;
    for (auto _ : state) {
        bytes = 0.0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 1; k <= kFrames; ++k) {
            frame.fill(k);
            for (const std::vector<uint8_t>& a : frame.arrays) {
                uLongf size = compressBound(uLong(a.size()));
                out.resize(size);
                compress2(out.data(), &size, a.data(), uLong(a.size()), 1);
                bytes += double(size);
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    record(state, "zlib level 1", seconds);
    results()["zlib level 1 bytes"] = bytes;
    state.counters["stream_MB"] = bytes / 1e6;
}
BENCHMARK(BM_ZlibLevel1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The goals' ratios from the runs above (time ratios: larger is slower).
void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
    }
    std::map<std::string, double>& r = results();
    const auto rate = [&](const std::string& name) { return kArrayBytes / r[name] / 1e9; };
    state.counters["plain_all_GBps"] = rate("writer plain all");
    state.counters["plain_1_GBps"] = rate("writer plain 1");
    state.counters["plain_hex_GBps"] = rate("plain hex");
    state.counters["plain_all_over_memcpy"] = r["writer plain all"] / r["memcpy plain"];
    state.counters["compressed_all_over_zlibCompress"] = rate("writer compressed all") / rate("zlibCompress all");
    state.counters["zlibCompress_all_over_level1_time"] = r["zlibCompress all"] / r["zlib level 1"];
    state.counters["zlibCompress_1_over_level1_time"] = r["zlibCompress 1"] / r["zlib level 1"];
    state.counters["zlibCompress_over_level1_size"] = r["zlibCompress bytes"] / r["zlib level 1 bytes"];
}
BENCHMARK(BM_Ratios)->Iterations(1);

}  // namespace
