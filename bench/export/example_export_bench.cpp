// The shipped example grown to about 1M strands of 9 points, written as one
// frame (a still groom is written once) by exportFrames on a scene already
// evaluated, so each BM_ExampleExport is the writer's work alone, on one
// thread and on all.
//
// Anchors, in the same run:
// - BM_MemcpyWriteAnchor/<format>/<durable>: the finished file's bytes, held
//   in memory, copied once into a buffer and written with write(2) to a new
//   file in the same folder, closed: what any writer of those bytes pays at
//   the least. Durable 1 also does what the writers do to publish a file:
//   fsync, rename over the previous one and fsync the folder.
// - BM_PlainUsdText: a plain program of the USD writer's formatting: the same
//   counts, positions, widths, ids and root UVs, taken out into plain arrays
//   first, formatted with std::to_chars as the layer spells them, in chunks
//   on every core into buffers written in order with write(2).
// - BM_PlainDeflateLists: a plain program of the V-Ray scene's deflate (the
//   engine's greedy fixed-Huffman stream, plain_deflate.h): the same lists
//   (vertex counts, vertices, half widths, colours, root UVs) laid out as the
//   scene does, each cut into the engine's blocks for its thread count, the
//   blocks walked on the engine's threads and joined, the lists side by side
//   as the scene deflates them; then the memcpy and write of the finished
//   scene's bytes, plain and durable. Its streams are checked, byte for byte, against the ones the
//   scene holds (read back from its base64), and their hash is its label:
//   the anchor does the writer's deflate and nothing else.
// - BM_AbcBesideItsAnchor, BM_UsdaBesideAbc and BM_VrsceneBesideAbc: the
//   same, interleaved iteration by iteration, for ratios a busy machine
//   sways less.
#include "commands.h"
#include "forked_peak.h"
#include "mesh_file.h"
#include "plain_deflate.h"
#include "patch/patch_groom.h"

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/export/curve_export.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/vrscene/vrscene_writer.h>

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

// The shipped example grows 8,437 strands at density 80 per cm².
constexpr double kDensity = 80.0 * 1000000.0 / 8437.0;

const char* const kFormats[] = {".abc", ".usda", ".vrscene"};

fs::path benchFolder() {
    static const bench::ProcessFolder folder("quorvane_example_export_bench");
    return folder.path;
}

GroomScene& evaluatedScene() {
    static const std::unique_ptr<GroomScene> scene = [] {
        OperatorRegistry& registry = OperatorRegistry::builtin();
        registerAlembicOperators(registry);
        const auto scalp = cli::readObjMesh(examples::patchScalpObj(), "scalp.obj");
        const std::string groom = (benchFolder() / "patch1m.groom").string();
        writeGroomFile(groom, examples::patchGroom(scalp, kDensity, registry));
        auto s = std::make_unique<GroomScene>(groom);
        s->strandsAt(1.0 / 24.0, 1.0f);
        return s;
    }();
    return *scene;
}

cli::ExportOptions exportOptions(int format) {
    cli::ExportOptions options;
    options.output = (benchFolder() / (std::string("example") + kFormats[format])).string();
    return options;
}

struct ExportJob {
    cli::ExportOptions options;
    uint64_t strands = 0;
};

void runExport(void* ctx) {
    ExportJob& job = *static_cast<ExportJob*>(ctx);
    job.strands = cli::exportFrames(evaluatedScene(), job.options, nullptr).strands;
}

void setThreadCounter(benchmark::State& state, std::size_t threads) {
    state.counters["threads"] = threads == 0 ? double(threadCount()) : double(threads);
}

// Range 0: the format; range 1: threads (0 for all).
void BM_ExampleExport(benchmark::State& state) {
    evaluatedScene();
    ExportJob job{exportOptions(static_cast<int>(state.range(0)))};
    const std::size_t threads = static_cast<std::size_t>(state.range(1));
    for (auto _ : state) runWithThreads(threads, runExport, &job);
    const auto bytes = fs::file_size(job.options.output);
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.counters["strands"] = double(job.strands);
    setThreadCounter(state, threads);
    state.SetLabel(kFormats[state.range(0)]);
}
BENCHMARK(BM_ExampleExport)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

bool writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// The whole of `bytes` to a new file with write(2), closed.
bool writeNewFile(const std::string& path, const char* bytes, std::size_t size) {
    fs::remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool good = writeAll(fd, bytes, size);
    return ::close(fd) == 0 && good;
}

std::vector<char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool flushed(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    const bool good = fd >= 0 && ::fsync(fd) == 0;
    return fd >= 0 && ::close(fd) == 0 && good;
}

std::string anchorPath() { return (benchFolder() / "anchor.bin").string(); }

// The anchor's work once: `source` copied into `copy` and written to a new
// file; durable also flushes it, renames it over the previous one and
// flushes the folder, as the writers publish their files.
bool memcpyWrite(const std::vector<char>& source, std::vector<char>& copy, bool durable) {
    const std::string target = anchorPath();
    const std::string temporary = target + ".tmp";
    std::memcpy(copy.data(), source.data(), source.size());
    bool good = writeNewFile(durable ? temporary : target, copy.data(), copy.size());
    if (durable) {
        good = good && flushed(temporary, O_RDONLY) && std::rename(temporary.c_str(), target.c_str()) == 0 &&
               flushed(benchFolder().string(), O_RDONLY | O_DIRECTORY);
    }
    return good;
}

// Range 0: the format; range 1: durable.
void BM_MemcpyWriteAnchor(benchmark::State& state) {
    const cli::ExportOptions options = exportOptions(static_cast<int>(state.range(0)));
    if (!fs::exists(options.output)) cli::exportFrames(evaluatedScene(), options, nullptr);
    const std::vector<char> source = fileBytes(options.output);
    std::vector<char> copy(source.size(), 0);
    const bool durable = state.range(1) != 0;
    for (auto _ : state) {
        if (!memcpyWrite(source, copy, durable)) state.SkipWithError("cannot write the anchor");
    }
    state.SetBytesProcessed(int64_t(source.size()) * state.iterations());
    state.SetLabel(std::string(kFormats[state.range(0)]) + (durable ? " durable" : ""));
    fs::remove(anchorPath());
}
BENCHMARK(BM_MemcpyWriteAnchor)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The arrays the layer formats, as plain numbers.
struct PlainArrays {
    std::vector<int32_t> counts;
    std::vector<float> points;  // x, y, z
    std::vector<float> widths;
    std::vector<int64_t> ids;
    std::vector<float> uvs;  // u, v
};

const PlainArrays& plainArrays() {
    static const PlainArrays arrays = [] {
        GroomScene& scene = evaluatedScene();
        const std::shared_ptr<const StrandSet> strands = scene.strandsAt(1.0 / 24.0, 1.0f);
        const std::shared_ptr<const ScalpMesh> scalp = scene.scalpAt(1.0 / 24.0);
        const CurveExportData data(*strands, scalp.get(), CurveExportData::PaddedExtent);
        PlainArrays a;
        a.counts.assign(data.vertexCounts.begin(), data.vertexCounts.end());
        for (const Vec3f& p : strands->positions()) a.points.insert(a.points.end(), {p.x, p.y, p.z});
        a.widths = strands->widths();
        for (const uint64_t id : strands->ids()) a.ids.push_back(static_cast<int64_t>(id));
        for (const Vec2f& uv : data.rootUvs) a.uvs.insert(a.uvs.end(), {uv.x, uv.y});
        return a;
    }();
    return arrays;
}

constexpr std::size_t kPlainChunk = 16384;

template <typename T>
char* plainNumber(char* at, T value) {
    return std::to_chars(at, at + 24, value).ptr;
}

// Elements [from, to) of an array of `width` numbers each, tuples in
// parentheses, ", " between elements, into `out`.
template <typename T>
char* plainElements(char* out, const T* values, std::size_t width, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (i != 0) out = static_cast<char*>(std::memcpy(out, ", ", 2)) + 2;
        if (width > 1) *out++ = '(';
        for (std::size_t k = 0; k < width; ++k) {
            if (k != 0) out = static_cast<char*>(std::memcpy(out, ", ", 2)) + 2;
            out = plainNumber(out, values[i * width + k]);
        }
        if (width > 1) *out++ = ')';
    }
    return out;
}

struct PlainChunk {
    std::vector<char> text;
    std::size_t size = 0;
};

template <typename T>
void plainArray(std::vector<PlainChunk>& chunks, const std::vector<T>& values, std::size_t width) {
    const std::size_t n = values.size() / width;
    const std::size_t first = chunks.size();
    const std::size_t count = (n + kPlainChunk - 1) / kPlainChunk;
    chunks.resize(first + count);
    parallelRange(
        0, count,
        [&](std::size_t c) {
            const std::size_t from = c * kPlainChunk, to = std::min(n, from + kPlainChunk);
            PlainChunk& chunk = chunks[first + c];
            chunk.text.resize((to - from) * width * 26 + 8);
            chunk.size =
                std::size_t(plainElements(chunk.text.data(), values.data(), width, from, to) - chunk.text.data());
        },
        1);
}

// The plain program once: every array formatted in chunks on every core,
// the chunks written in order; the bytes written, 0 on a failure.
std::size_t plainUsdText(const PlainArrays& a, const std::string& target) {
    std::vector<PlainChunk> chunks;
    plainArray(chunks, a.counts, 1);
    plainArray(chunks, a.points, 3);
    plainArray(chunks, a.widths, 1);
    plainArray(chunks, a.ids, 1);
    plainArray(chunks, a.uvs, 2);
    std::size_t total = 0;
    fs::remove(target);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool good = fd >= 0;
    for (const PlainChunk& c : chunks) {
        good = good && writeAll(fd, c.text.data(), c.size);
        total += c.size;
    }
    return fd >= 0 && ::close(fd) == 0 && good ? total : 0;
}

void BM_PlainUsdText(benchmark::State& state) {
    const PlainArrays& a = plainArrays();
    const std::string target = (benchFolder() / "plain.usda").string();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = plainUsdText(a, target);
        if (bytes == 0) state.SkipWithError("cannot write the text");
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    state.counters["text_MB"] = double(bytes) / 1e6;
    fs::remove(target);
}
BENCHMARK(BM_PlainUsdText)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The V-Ray scene's lists of the example, as the scene lays them out:
// little-endian 32-bit elements.
std::vector<std::vector<uint8_t>> vrsceneLists() {
    GroomScene& scene = evaluatedScene();
    const std::shared_ptr<const StrandSet> strands = scene.strandsAt(1.0 / 24.0, 1.0f);
    const std::shared_ptr<const ScalpMesh> scalp = scene.scalpAt(1.0 / 24.0);
    const CurveExportData data(*strands, scalp.get(), CurveExportData::PointColors);
    const std::vector<uint64_t>& offsets = strands->offsets();
    std::vector<int32_t> counts;
    std::vector<float> vertices, widths, colors, uvw;
    const Vec3f fallback = vrsceneColor(defaultHairColor());
    for (std::size_t c = 0; c + 1 < offsets.size(); ++c) {
        if (offsets[c + 1] - offsets[c] < 2) continue;
        counts.push_back(static_cast<int32_t>(offsets[c + 1] - offsets[c]));
        const Vec2f uv = c < data.rootUvs.size() ? data.rootUvs[c] : Vec2f(0, 0);
        uvw.insert(uvw.end(), {uv.x, uv.y, 0.0f});
        for (uint64_t j = offsets[c]; j < offsets[c + 1]; ++j) {
            const Vec3f& p = strands->positions()[j];
            vertices.insert(vertices.end(), {p.x, p.y, p.z});
            widths.push_back((j < strands->widths().size() ? strands->widths()[j] : 1.0f) * 0.5f);
            colors.insert(colors.end(), {fallback.x, fallback.y, fallback.z});
        }
    }
    const auto bytes = [](const void* data, std::size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(b, b + n);
    };
    return {bytes(counts.data(), 4 * counts.size()), bytes(vertices.data(), 4 * vertices.size()),
            bytes(widths.data(), 4 * widths.size()), bytes(colors.data(), 4 * colors.size()),
            bytes(uvw.data(), 4 * uvw.size())};
}

const std::vector<std::vector<uint8_t>>& plainLists() {
    static const std::vector<std::vector<uint8_t>> lists = vrsceneLists();
    return lists;
}

// The time of `work`, started with the disk idle: what an earlier step left
// to write back is flushed first, untimed, so that no step pays for another.
template <typename Work>
double millisecondsOf(const Work& work) {
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double exportMilliseconds(int format) {
    ExportJob job{exportOptions(format)};
    return millisecondsOf([&] { runWithThreads(0, runExport, &job); });
}

// The base64 text at `at` of n bytes, decoded; empty when it is not base64.
std::vector<uint8_t> fromBase64(const char* at, std::size_t n) {
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::vector<uint8_t> out;
    out.reserve(n);
    const std::size_t text = (n + 2) / 3 * 4;
    uint32_t group = 0;
    for (std::size_t i = 0; i < text; ++i) {
        const int v = at[i] == '=' ? 0 : value(at[i]);
        if (v < 0) return {};
        group = (group << 6) | uint32_t(v);
        if (i % 4 == 3) {
            for (int k = 2; k >= 0; --k) out.push_back(uint8_t(group >> (8 * k)));
            group = 0;
        }
    }
    out.resize(n);
    return out;
}

// The zlib streams of the scene's compressed lists, in the order it writes
// them: after each "ZIPC", the hexadecimal of the list's and the stream's
// byte counts (32-bit little-endian), then the stream in base64.
std::vector<std::vector<uint8_t>> sceneStreams(const std::vector<char>& scene) {
    std::vector<std::vector<uint8_t>> streams;
    const std::string_view text(scene.data(), scene.size());
    // The search goes on past each stream's text, which may hold "ZIPC" too.
    for (std::size_t at = text.find("ZIPC"); at != std::string_view::npos;) {
        if (at + 20 > text.size()) return {};
        uint32_t length = 0;
        for (int k = 7; k >= 4; --k) {
            uint32_t byte = 0;
            std::from_chars(text.data() + at + 4 + 2 * k, text.data() + at + 6 + 2 * k, byte, 16);
            length = (length << 8) | byte;
        }
        const std::size_t end = at + 20 + (length + 2) / 3 * 4;
        if (end > text.size()) return {};
        streams.push_back(fromBase64(text.data() + at + 20, length));
        at = text.find("ZIPC", end);
    }
    return streams;
}

uint64_t fnv1a(const std::vector<std::vector<uint8_t>>& streams) {
    uint64_t h = 14695981039346656037ull;
    for (const std::vector<uint8_t>& s : streams) {
        for (const uint8_t b : s) h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// The plain program's streams beside the scene's, checked once: the label
// the anchor's benches carry, empty when they differ.
const std::string& checkedStreams() {
    static const std::string label = [] {
        exportMilliseconds(2);
        const std::vector<std::vector<uint8_t>> scene = sceneStreams(fileBytes(exportOptions(2).output));
        std::vector<std::vector<uint8_t>> plain;
        runWithThreads(
            0, [](void* out) { *static_cast<decltype(plain)*>(out) = bench::plainDeflateLists(plainLists()); }, &plain);
        if (plain != scene) return std::string();
        std::size_t bytes = 0;
        for (const std::vector<uint8_t>& s : plain) bytes += s.size();
        char text[96];
        std::snprintf(text, sizeof text, "%zu streams, %zu bytes, fnv1a %016llx, the scene's", plain.size(), bytes,
                      static_cast<unsigned long long>(fnv1a(plain)));
        return std::string(text);
    }();
    return label;
}

// The plain deflate once, on every thread; the stream bytes.
std::size_t plainDeflateOnce(const std::vector<std::vector<uint8_t>>& lists) {
    struct Job {
        const std::vector<std::vector<uint8_t>>* lists;
        std::size_t bytes = 0;
    } job{&lists};
    runWithThreads(
        0,
        [](void* ctx) {
            Job& j = *static_cast<Job*>(ctx);
            for (const std::vector<uint8_t>& s : bench::plainDeflateLists(*j.lists)) j.bytes += s.size();
        },
        &job);
    return job.bytes;
}

// The plain deflate, then the memcpy and write of the scene's bytes (range
// 0: durable).
void BM_PlainDeflateLists(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>>& lists = plainLists();
    const std::string& check = checkedStreams();
    if (check.empty()) {
        state.SkipWithError("the plain streams are not the scene's");
        return;
    }
    const std::vector<char> source = fileBytes(exportOptions(2).output);
    std::vector<char> copy(source.size(), 0);
    const bool durable = state.range(0) != 0;
    std::size_t raw = 0, bytes = 0;
    for (const std::vector<uint8_t>& list : lists) raw += list.size();
    for (auto _ : state) {
        bytes = plainDeflateOnce(lists);
        if (!memcpyWrite(source, copy, durable)) state.SkipWithError("cannot write the anchor");
    }
    state.SetBytesProcessed(int64_t(raw) * state.iterations());
    state.counters["lists_MB"] = double(raw) / 1e6;
    state.counters["streams_MB"] = double(bytes) / 1e6;
    state.counters["scene_MB"] = double(source.size()) / 1e6;
    state.SetLabel(check + (durable ? "; durable" : ""));
    fs::remove(anchorPath());
}
BENCHMARK(BM_PlainDeflateLists)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Side by side: each iteration runs what is compared one right after the
// other, on all threads, so that a busy machine's swings fall on both alike;
// the ratios are of the summed times. The .abc export beside the memcpy and
// write of its bytes (plain and durable).
void BM_AbcBesideItsAnchor(benchmark::State& state) {
    evaluatedScene();
    exportMilliseconds(0);
    const std::vector<char> source = fileBytes(exportOptions(0).output);
    std::vector<char> copy(source.size(), 0);
    double exported = 0, plain = 0, durable = 0;
    for (auto _ : state) {
        exported += exportMilliseconds(0);
        bool good = true;
        plain += millisecondsOf([&] { good = memcpyWrite(source, copy, false) && good; });
        durable += millisecondsOf([&] { good = memcpyWrite(source, copy, true) && good; });
        if (!good) state.SkipWithError("cannot write the anchor");
    }
    const double n = double(state.iterations());
    state.counters["abc_ms"] = exported / n;
    state.counters["anchor_ms"] = plain / n;
    state.counters["durable_anchor_ms"] = durable / n;
    state.counters["abc_to_anchor"] = exported / plain;
    state.counters["abc_to_durable_anchor"] = exported / durable;
    fs::remove(anchorPath());
}
BENCHMARK(BM_AbcBesideItsAnchor)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The .usda export beside the .abc export and the plain formatting program.
void BM_UsdaBesideAbc(benchmark::State& state) {
    evaluatedScene();
    const PlainArrays& a = plainArrays();
    const std::string target = (benchFolder() / "plain.usda").string();
    double abc = 0, usda = 0, plain = 0;
    for (auto _ : state) {
        abc += exportMilliseconds(0);
        usda += exportMilliseconds(1);
        bool good = true;
        plain += millisecondsOf([&] { good = plainUsdText(a, target) != 0; });
        if (!good) state.SkipWithError("cannot write the text");
    }
    const double n = double(state.iterations());
    state.counters["abc_ms"] = abc / n;
    state.counters["usda_ms"] = usda / n;
    state.counters["plain_usda_ms"] = plain / n;
    state.counters["usda_to_abc"] = usda / abc;
    state.counters["usda_to_plain"] = usda / plain;
    fs::remove(target);
}
BENCHMARK(BM_UsdaBesideAbc)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The .vrscene export beside the .abc export and its anchor: the plain
// deflate of its lists, then the memcpy and write of its bytes (plain and
// durable).
void BM_VrsceneBesideAbc(benchmark::State& state) {
    evaluatedScene();
    const std::vector<std::vector<uint8_t>>& lists = plainLists();
    const std::string& check = checkedStreams();
    if (check.empty()) {
        state.SkipWithError("the plain streams are not the scene's");
        return;
    }
    const std::vector<char> source = fileBytes(exportOptions(2).output);
    std::vector<char> copy(source.size(), 0);
    double abc = 0, vrscene = 0, deflate = 0, plain = 0, durable = 0;
    for (auto _ : state) {
        abc += exportMilliseconds(0);
        vrscene += exportMilliseconds(2);
        bool good = true;
        deflate += millisecondsOf([&] { good = plainDeflateOnce(lists) != 0; });
        plain += millisecondsOf([&] { good = memcpyWrite(source, copy, false) && good; });
        durable += millisecondsOf([&] { good = memcpyWrite(source, copy, true) && good; });
        if (!good) state.SkipWithError("cannot run the anchor");
    }
    const double n = double(state.iterations());
    state.counters["abc_ms"] = abc / n;
    state.counters["vrscene_ms"] = vrscene / n;
    state.counters["plain_deflate_ms"] = deflate / n;
    state.counters["memcpy_write_ms"] = plain / n;
    state.counters["durable_memcpy_write_ms"] = durable / n;
    state.counters["vrscene_to_abc"] = vrscene / abc;
    state.counters["vrscene_to_anchor"] = vrscene / (deflate + plain);
    state.counters["vrscene_to_durable_anchor"] = vrscene / (deflate + durable);
    state.SetLabel(check);
    fs::remove(anchorPath());
}
BENCHMARK(BM_VrsceneBesideAbc)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
