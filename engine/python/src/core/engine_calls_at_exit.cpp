#include "engine_calls_at_exit.h"

#include "interpreter_end_hook.h"
#include "interpreter_unlock.h"

#include <quorvane/foundation/ending_signals.h>

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace quorvane::py_bind {

namespace {

// Every call between its count in and out, the lock given up or not: one
// that kept it runs on the thread that finalizes, or after the interpreter,
// and is through before the exit either way. A call counts itself in before
// it gives the lock up, so the thread that finalizes (holding the lock)
// never misses one that runs without it.
std::atomic<int> callsUnderWay{0};
// This thread's, which a forked child (its only thread) still has.
thread_local int callsHere = 0;

// How long the exit waits for the calls under way to end. A call runs to its
// end in the time it would have taken anyway (nothing it waits for is past
// a bound of its own); one that still runs past this one ends the process
// where it is, with the exit's status, rather than have its objects
// destroyed under it.
constexpr auto kCallsWait = std::chrono::seconds(30);

// Whether the calls under way ended within the wait.
bool callsEndedInTime() {
    const auto giveUp = std::chrono::steady_clock::now() + kCallsWait;
    while (callsUnderWay.load() != 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return callsUnderWay.load() == 0;
}

// Once the calls under way ended, what a writer still has in flight (its
// temporary, spools and note) is one no call will finish: a writer a daemon
// thread held open, or one never collected, as the interpreter went. It goes
// as an ending signal would take it, leaving the old target, before the
// process's end (and a file a call still running makes after is removed as
// it is made).
void removeUnfinishedWrites() { removeWritesInFlightAtEnd(); }

#if defined(__GLIBC__)
// One of the exit's functions, given the exit's status.
void endCallsUnderWay(int status, void*) {
    const bool ended = callsEndedInTime();
    removeUnfinishedWrites();
    if (ended) return;
    std::fflush(nullptr);
    _exit(status);
}
#else
void endCallsUnderWay() {
    callsEndedInTime();
    removeUnfinishedWrites();
}
#endif

// The interpreter's last step. No call starts after it: no thread may take
// the lock again, and the module is not loaded into another. The exit runs
// its functions in the reverse order of their registration, so this one,
// registered now, runs ahead of the destructors of every object made until
// now: those a call under way reads.
void armExitCheck() {
#if defined(__GLIBC__)
    on_exit(&endCallsUnderWay, nullptr);
#else
    std::atexit(&endCallsUnderWay);
#endif
}

// A forked child has none of the parent's other threads: counted still, their
// calls would keep its exit from destroying anything.
void forgetParentsCalls() { callsUnderWay.store(callsHere); }

}  // namespace

void watchEngineCallsAtExit() {
    static bool armed = false;
    if (armed) return;
    if (!runAtInterpreterEnd(&armExitCheck)) throw pybind11::error_already_set();
    pthread_atfork(nullptr, nullptr, &forgetParentsCalls);
    armed = true;
}

PyThreadState* releaseForEngineCall() {
    ++callsHere;
    callsUnderWay.fetch_add(1);
    return releaseInterpreter();
}

void takeBackAfterEngineCall(PyThreadState* saved) {
    --callsHere;
    callsUnderWay.fetch_sub(1);
    if (saved) takeInterpreterBack(saved);
}

}  // namespace quorvane::py_bind
