// One evaluation of the patch example in three processes of the same run: this
// one (the parent, whose loops have run), a child forked from it, and a fresh
// process started from this program, the anchor. Each times the same thing
// inside itself: a new session's first evaluation, after a warm-up one and
// with the process's caches emptied, at the thread count given (0: every
// hardware thread). A forked child is to evaluate as fast as a fresh process.

#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace quorvane;

constexpr const char* kFreshFlag = "--evaluate-once";

std::unique_ptr<GroomSession> patchSession() {
    const GroomFile file = readGroomFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
    auto session = std::make_unique<GroomSession>(GroomData(file.data));
    session->setPathResolver(searchPathResolver({file.directory}));
    return session;
}

// Seconds of one evaluation as each process times it; negative on failure.
double timedEvaluation(std::size_t threads) {
    setThreadCount(threads);
    patchSession()->evaluate(1.0f, 0.0);  // the warm-up: threads started, tables built
    releaseProcessCaches();
    std::unique_ptr<GroomSession> session = patchSession();
    const auto start = std::chrono::steady_clock::now();
    const std::shared_ptr<const StrandSet> strands = session->evaluate(1.0f, 0.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return strands && strands->strandCount() > 0 ? seconds : -1.0;
}

// Reads what a child wrote down the pipe (its seconds) and waits for it.
double secondsFrom(int readEnd, pid_t child) {
    char text[64] = {};
    std::size_t got = 0;
    for (ssize_t n; got + 1 < sizeof text && (n = ::read(readEnd, text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<std::size_t>(n);
    ::close(readEnd);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got == 0) return -1.0;
    return std::strtod(text, nullptr);
}

void writeSeconds(int fd, double seconds) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.9f", seconds);
    if (length > 0 && ::write(fd, text, static_cast<std::size_t>(length)) != length) std::_Exit(2);
}

void BM_EvaluateInTheParent(benchmark::State& state) {
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const double seconds = timedEvaluation(threads);
        if (seconds < 0) state.SkipWithError("the evaluation failed");
        state.SetIterationTime(seconds > 0 ? seconds : 1e-9);
    }
    setThreadCount(0);
}

void BM_EvaluateInAForkedChild(benchmark::State& state) {
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    // The parent has loaded and used the engine, its pool running.
    timedEvaluation(threads);
    for (auto _ : state) {
        int ends[2];
        if (::pipe(ends) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ends[0]);
            writeSeconds(ends[1], timedEvaluation(threads));
            std::_Exit(0);
        }
        ::close(ends[1]);
        const double seconds = child < 0 ? -1.0 : secondsFrom(ends[0], child);
        if (seconds < 0) state.SkipWithError("the child's evaluation failed");
        state.SetIterationTime(seconds > 0 ? seconds : 1e-9);
    }
    setThreadCount(0);
}

// Anchor: a process started afresh from this program, which evaluates once.
void BM_EvaluateInAFreshProcess(benchmark::State& state) {
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    const std::string count = std::to_string(threads);
    for (auto _ : state) {
        int ends[2];
        if (::pipe(ends) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        char self[] = "/proc/self/exe";
        char flag[32];
        std::strncpy(flag, kFreshFlag, sizeof flag - 1);
        flag[sizeof flag - 1] = '\0';
        std::string countText = count;
        char* argv[] = {self, flag, countText.data(), nullptr};
        pid_t child = -1;
        const int spawned = ::posix_spawn(&child, self, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        const double seconds = spawned != 0 ? -1.0 : secondsFrom(ends[0], child);
        if (spawned != 0) ::close(ends[0]);
        if (seconds < 0) state.SkipWithError("the fresh process's evaluation failed");
        state.SetIterationTime(seconds > 0 ? seconds : 1e-9);
    }
}

// One thread, three, and all (0): the same rows for each way of starting.
void threadRows(benchmark::internal::Benchmark* rows) {
    rows->Arg(1)->Arg(3)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
}

BENCHMARK(BM_EvaluateInTheParent)->Apply(threadRows);
BENCHMARK(BM_EvaluateInAForkedChild)->Apply(threadRows);
BENCHMARK(BM_EvaluateInAFreshProcess)->Apply(threadRows);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kFreshFlag) == 0) {
        writeSeconds(STDOUT_FILENO, timedEvaluation(std::strtoul(argv[2], nullptr, 10)));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
