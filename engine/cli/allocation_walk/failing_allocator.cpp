// Preloaded into a test's child (LD_PRELOAD): the C++ allocations the
// process makes from its main on are counted (the static initialisers'
// before it are the loading's, which no program can answer), and the one
// numbered QV_FAIL_ALLOCATION (from 1) fails once; with
// QV_FAIL_ALLOCATION_RETRY set, as a shortage the reserve answers; with
// QV_FAIL_ALLOCATION_LASTING set, it and every one after it fail, as when
// the heap is spent and nothing given back makes room.
// QV_ALLOCATIONS_BEFORE_MAIN_FILE names a file the count of those before
// main is written to as main starts. QV_ALLOCATION_COUNT_FILE names a file
// the count is written to at the process's end.

#include "foundation/failing_new.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <csignal>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> started{false};
std::atomic<unsigned long> calls{0};
std::atomic<unsigned long> callsBeforeMain{0};
unsigned long failAt = 0;
bool retry = false;
bool lasting = false;
const char* countFile = nullptr;
const char* beforeMainFile = nullptr;

// Where a run that aborts was, on stderr, with QV_ALLOCATION_BACKTRACE set
// (for a person reading a walk's failure).
void tellWhereAborted(int) {
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), 2);
    ::signal(SIGABRT, SIG_DFL);
    ::raise(SIGABRT);
}

__attribute__((constructor)) void arm() {
    if (std::getenv("QV_ALLOCATION_BACKTRACE")) ::signal(SIGABRT, tellWhereAborted);
    if (const char* at = std::getenv("QV_FAIL_ALLOCATION")) failAt = std::strtoul(at, nullptr, 10);
    retry = std::getenv("QV_FAIL_ALLOCATION_RETRY") != nullptr;
    lasting = std::getenv("QV_FAIL_ALLOCATION_LASTING") != nullptr;
    countFile = std::getenv("QV_ALLOCATION_COUNT_FILE");
    beforeMainFile = std::getenv("QV_ALLOCATIONS_BEFORE_MAIN_FILE");
}

// Writes a count without allocating (the walk then finds none if it fails).
void writeCount(const char* path, unsigned long count) {
    if (!path) return;
    char text[32];
    const int size = std::snprintf(text, sizeof text, "%lu\n", count);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::write(fd, text, static_cast<std::size_t>(size)) < 0) {
        // The walk then finds no count.
    }
    ::close(fd);
}

__attribute__((destructor)) void report() { writeCount(countFile, calls.load()); }

void* allocate(std::size_t size, std::size_t alignment, bool nothrow) {
    if (!started.load(std::memory_order_relaxed)) callsBeforeMain.fetch_add(1, std::memory_order_relaxed);
    const unsigned long n = started.load(std::memory_order_relaxed) ? calls.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
    const bool failNow = n != 0 && failAt != 0 && (lasting ? n >= failAt : n == failAt);
    return quorvane::testing::failingAllocate(size, alignment, nothrow, failNow, retry);
}

using Main = int (*)(int, char**, char**);
Main programMain = nullptr;

int countedMain(int argc, char** argv, char** environment) {
    started.store(true);
    // The program's static initialisers', which nothing could answer.
    writeCount(beforeMainFile, callsBeforeMain.load());
    return programMain(argc, argv, environment);
}

}  // namespace

// The C library's start, which runs the static initialisers and then main:
// main is called through countedMain, which starts the count.
extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(), void (*loaderFini)(),
                                 void* stackEnd) {
    using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
    const auto start = reinterpret_cast<Start>(::dlsym(RTLD_NEXT, "__libc_start_main"));
    programMain = main;
    return start(countedMain, argc, argv, init, fini, loaderFini, stackEnd);
}

QUORVANE_FAILING_NEW_OPERATORS
