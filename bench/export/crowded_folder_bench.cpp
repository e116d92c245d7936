// One small document replaced in a render output folder of many frames: the
// write finds the notes of the folder's other writers without reading the
// folder, so it costs the same beside 100,000 files as in an empty folder.
// The anchor, in the same run: a plain program of the same algorithm (a
// temporary made afresh, written, flushed, renamed onto the target, the
// folder flushed) beside a memcpy of the document's bytes.

#include <quorvane/foundation/file_replace.h>

#include "bench_memcpy.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDocumentBytes = 64 << 10;

const std::string& document() {
    static const std::string bytes(kDocumentBytes, 'd');
    return bytes;
}

// The folders made, removed as the run ends.
struct MadeFolders {
    std::vector<fs::path> paths;
    ~MadeFolders() {
        std::error_code ignored;
        for (const fs::path& path : paths) fs::remove_all(path, ignored);
    }
};
MadeFolders madeFolders;

// A folder holding `files` empty frames, made once per run.
fs::path folderOf(std::size_t files) {
    const fs::path folder =
        fs::temp_directory_path() / ("qv_crowded_bench_" + std::to_string(::getpid()) + "_" + std::to_string(files));
    if (!fs::exists(folder)) {
        fs::create_directories(folder);
        madeFolders.paths.push_back(folder);
        for (std::size_t i = 0; i < files; ++i) {
            const int fd = ::open((folder / ("frame." + std::to_string(i) + ".exr")).c_str(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    return folder;
}

void plainReplace(const fs::path& target) {
    const fs::path temporary = target.native() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, document().data(), document().size()) != static_cast<ssize_t>(document().size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0)
        throw std::runtime_error("the plain write failed");
    const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void BM_ReplacingWrite(benchmark::State& state) {
    const fs::path target = folderOf(static_cast<std::size_t>(state.range(0))) / "scene.usda";
    for (auto _ : state) {
        quorvane::ReplacingWrite write(target);
        write.open() << document();
        write.commit();
    }
    state.counters["folder_files"] = double(state.range(0));
    state.counters["memcpy_us"] = quorvane::bench::memcpySeconds(kDocumentBytes) * 1e6;
}

void BM_PlainReplace(benchmark::State& state) {
    const fs::path target = folderOf(static_cast<std::size_t>(state.range(0))) / "plain.usda";
    for (auto _ : state) plainReplace(target);
    state.counters["folder_files"] = double(state.range(0));
    state.counters["memcpy_us"] = quorvane::bench::memcpySeconds(kDocumentBytes) * 1e6;
}

BENCHMARK(BM_ReplacingWrite)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainReplace)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
