#include "engine_calls_at_exit.h"

#include "interpreter_unlock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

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

#if defined(__GLIBC__)
// One of the exit's functions, given the exit's status.
void endIfCallsUnderWay(int status, void*) {
    if (callsUnderWay.load() == 0) return;
    std::fflush(nullptr);
    _exit(status);
}
#endif

// The interpreter's last step. No call starts after it: no thread may take
// the lock again, and the module is not loaded into another. The exit runs
// its functions in the reverse order of their registration, so this one,
// registered now, runs ahead of the destructors of every object made until
// now: those a call under way reads.
void armExitCheck() {
#if defined(__GLIBC__)
    on_exit(&endIfCallsUnderWay, nullptr);
#endif
}

// A forked child has none of the parent's other threads: counted still, their
// calls would keep its exit from destroying anything.
void forgetParentsCalls() { callsUnderWay.store(callsHere); }

}  // namespace

void watchEngineCallsAtExit() {
    static const bool armed = [] {
        pthread_atfork(nullptr, nullptr, &forgetParentsCalls);
        return Py_AtExit(&armExitCheck) == 0;
    }();
    (void)armed;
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
