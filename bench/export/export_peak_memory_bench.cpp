// Peak memory of a one-frame export of the shipped example grown to about 1M
// strands of 9 points, as .usda and .vrscene beside .abc. A one-frame export
// is the case where a writer that waits for a second frame before it spills
// would hold the whole frame's text: the .usda and .vrscene exports should
// need about what the .abc export needs, not that plus the file's size.
//
// - BM_EvalPeakMemory: `quorvane-cli eval <groom> -o out.<abc|usda|vrscene>
//   -f 1` started afresh for each format, its peak resident set (ru_maxrss)
//   read when it ends: evaluation and writer together, as a user runs it.
// - BM_ExportPeakMemory: the writer's work alone, on a scene this process has
//   evaluated: each export runs in a child forked for it, whose peak (VmHWM)
//   is reset at its start, and what it grew by is recorded. Beside them, the
//   anchors, in forked children of their own: a finished file's bytes, held
//   by this process, copied with memcpy into a buffer of their size and
//   written with write(2), which any writer that holds its file whole grows
//   by.
//
// Counters are MB (10^6 bytes) and milliseconds. The ratios to look at are
// usda_over_abc_MB against usda_file_MB and vrscene_over_abc_MB against
// vrscene_file_MB: a writer that holds its file shows the file's size
// there, a streaming one a small fraction of it.
#include "commands.h"
#include "forked_peak.h"
#include "mesh_file.h"
#include "patch/patch_groom.h"

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

// The shipped example grows 8,437 strands at density 80 per cm².
constexpr double kDensity = 80.0 * 1000000.0 / 8437.0;

fs::path benchFolder() {
    static const bench::ProcessFolder folder("quorvane_export_peak_memory_bench");
    return folder.path;
}

const std::string& groomPath() {
    static const std::string path = [] {
        OperatorRegistry& registry = OperatorRegistry::builtin();
        registerAlembicOperators(registry);
        const auto scalp = cli::readObjMesh(examples::patchScalpObj(), "scalp.obj");
        const std::string groom = (benchFolder() / "patch1m.groom").string();
        writeGroomFile(groom, examples::patchGroom(scalp, kDensity, registry));
        return groom;
    }();
    return path;
}

GroomScene& evaluatedScene() {
    static const std::unique_ptr<GroomScene> scene = [] {
        auto s = std::make_unique<GroomScene>(groomPath());
        s->strandsAt(1.0 / 24.0, 1.0f);
        return s;
    }();
    return *scene;
}

std::string outputPath(const char* extension) { return (benchFolder() / (std::string("out") + extension)).string(); }

double mb(double bytes) { return bytes / 1e6; }

// One run's figures; negative when it failed.
struct Run {
    double peakBytes = -1;
    double milliseconds = -1;
};

// `quorvane-cli eval` started afresh: its peak resident set as the kernel
// counts it when it ends.
Run spawnedEval(const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string groom = groomPath(), out = output;
    char eval[] = "eval", dashO[] = "-o", dashF[] = "-f", one[] = "1";
    char* argv[] = {const_cast<char*>(QUORVANE_CLI_PATH), eval, groom.data(), dashO, out.data(), dashF, one, nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, QUORVANE_CLI_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    Run run;
    run.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.peakBytes = double(usage.ru_maxrss) * 1024.0;  // kilobytes on Linux
    return run;
}

// `work` in a child forked for it: what its peak grew by over its resident
// set at the start, and its time. What the parent holds is shared and only
// counts where the child writes to it.
Run inForkedChild(const std::function<bool()>& work) {
    const std::array<double, 2> figures = bench::forkedFigures([&](double(&figures)[2]) {
        ::malloc_trim(0);
        bool good = false;
        double ms = -1;
        const double grew = bench::peakGrowth([&] {
            const auto start = std::chrono::steady_clock::now();
            good = work();
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        });
        if (good && grew >= 0) {
            figures[0] = grew;
            figures[1] = ms;
        }
    });
    return {figures[0], figures[1]};
}

bool exportTo(const std::string& output) {
    cli::ExportOptions options;
    options.output = output;
    try {
        cli::exportFrames(evaluatedScene(), options, nullptr);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// The anchor's work: `source` copied into a buffer of its own and written
// to a new file.
bool memcpyWrite(const std::vector<char>& source, const std::string& target) {
    std::vector<char> copy(source.size());
    std::memcpy(copy.data(), source.data(), source.size());
    fs::remove(target);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool good = writeAll(fd, copy.data(), copy.size());
    return ::close(fd) == 0 && good;
}

std::vector<char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The larger peak and the summed time of each case over the iterations.
struct Figures {
    double peak = 0, ms = 0;
    bool good = true;
    void add(const Run& run) {
        good = good && run.peakBytes >= 0;
        if (run.peakBytes > peak) peak = run.peakBytes;
        ms += run.milliseconds;
    }
};

// The formats measured beside Alembic, each with an anchor of its file.
constexpr const char* kTextFormats[] = {".usda", ".vrscene"};

std::string counter(const char* extension, const char* what) { return std::string(extension + 1) + what; }

void BM_EvalPeakMemory(benchmark::State& state) {
    groomPath();
    Figures abc, text[2];
    for (auto _ : state) {
        abc.add(spawnedEval(outputPath(".abc")));
        for (int f = 0; f < 2; ++f) text[f].add(spawnedEval(outputPath(kTextFormats[f])));
    }
    if (!abc.good || !text[0].good || !text[1].good) state.SkipWithError("an evaluation failed");
    const double n = double(state.iterations());
    state.counters["abc_peak_MB"] = mb(abc.peak);
    state.counters["abc_ms"] = abc.ms / n;
    for (int f = 0; f < 2; ++f) {
        const char* e = kTextFormats[f];
        state.counters[counter(e, "_peak_MB")] = mb(text[f].peak);
        state.counters[counter(e, "_over_abc_MB")] = mb(text[f].peak - abc.peak);
        state.counters[counter(e, "_file_MB")] = mb(double(fs::file_size(outputPath(e))));
        state.counters[counter(e, "_ms")] = text[f].ms / n;
    }
}
BENCHMARK(BM_EvalPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ExportPeakMemory(benchmark::State& state) {
    evaluatedScene();
    const std::string abcPath = outputPath(".abc");
    const std::string anchorPath = outputPath(".anchor");
    std::vector<char> files[2];
    for (int f = 0; f < 2; ++f) {
        if (!exportTo(outputPath(kTextFormats[f]))) state.SkipWithError("cannot write a text file");
        files[f] = fileBytes(outputPath(kTextFormats[f]));
    }
    Figures abc, text[2], anchor[2];
    for (auto _ : state) {
        abc.add(inForkedChild([&] { return exportTo(abcPath); }));
        for (int f = 0; f < 2; ++f) {
            text[f].add(inForkedChild([&] { return exportTo(outputPath(kTextFormats[f])); }));
            anchor[f].add(inForkedChild([&] { return memcpyWrite(files[f], anchorPath); }));
        }
    }
    bool good = abc.good;
    for (int f = 0; f < 2; ++f) good = good && text[f].good && anchor[f].good;
    if (!good) state.SkipWithError("a child failed");
    const double n = double(state.iterations());
    state.counters["abc_peak_MB"] = mb(abc.peak);
    state.counters["abc_ms"] = abc.ms / n;
    for (int f = 0; f < 2; ++f) {
        const char* e = kTextFormats[f];
        state.counters[counter(e, "_peak_MB")] = mb(text[f].peak);
        state.counters[counter(e, "_over_abc_MB")] = mb(text[f].peak - abc.peak);
        state.counters[counter(e, "_anchor_peak_MB")] = mb(anchor[f].peak);
        state.counters[counter(e, "_file_MB")] = mb(double(files[f].size()));
        state.counters[counter(e, "_ms")] = text[f].ms / n;
        state.counters[counter(e, "_anchor_ms")] = anchor[f].ms / n;
    }
    fs::remove(anchorPath);
}
BENCHMARK(BM_ExportPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
