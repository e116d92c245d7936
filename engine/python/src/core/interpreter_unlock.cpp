#include "interpreter_unlock.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace quorvane::py_bind {

namespace {

// Both sequentially consistent: a thread that counts itself in and then
// finds no mark is seen by the end's wait, which follows the mark.
std::atomic<bool> endMarked{false};
std::atomic<int> threadsAsking{0};
// Threads of the engine's inside a callable: ended by the interpreter in
// the callable's Python, they too would unwind the engine's frames.
std::atomic<int> threadsInCallables{0};
// How long the end waits for callables to return; one that does not (a
// loop, a long sleep) must not hold the process up for ever.
constexpr auto kCallableWait = std::chrono::seconds(5);

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Runs `ask` (which asks for the lock and returns once this thread has it)
// unless the end is marked; answers whether it ran.
template <typename Ask>
bool askUnlessEnding(Ask ask) {
    threadsAsking.fetch_add(1);
    const bool ending = endMarked.load() || finalizing();
    if (!ending) ask();
    threadsAsking.fetch_sub(1);
    return !ending;
}

// Runs with the lock, before the interpreter's last steps: marks the end,
// then gives the lock up until every thread that asked before the mark has
// had it and gone on, and the callables running have returned (within a
// bound).
void markEnd() {
    endMarked.store(true);
    PyThreadState* saved = PyEval_SaveThread();
    const auto giveUp = std::chrono::steady_clock::now() + kCallableWait;
    while (threadsAsking.load() != 0 ||
           (threadsInCallables.load() != 0 && std::chrono::steady_clock::now() < giveUp))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PyEval_RestoreThread(saved);
}

// A forked child has none of the threads the parent counted: counted still,
// they would hold its end up.
void forgetParentsThreads() {
    threadsAsking.store(0);
    threadsInCallables.store(0);
}

}  // namespace

void watchInterpreterEnd() {
    pybind11::module_::import("atexit").attr("register")(pybind11::cpp_function(&markEnd));
    pthread_atfork(nullptr, nullptr, &forgetParentsThreads);
}

bool interpreterEnding() { return endMarked.load() || finalizing(); }

void takeInterpreterBack(PyThreadState* saved) {
    if (askUnlessEnding([saved] { PyEval_RestoreThread(saved); })) return;
    // The process ends once the interpreter is through; nothing here may
    // run Python again, nor unwind into the interpreter's frames below.
    for (;;) pause();
}

InterpreterLockForCallable::InterpreterLockForCallable() {
    if (!askUnlessEnding([this] {
            state_ = PyGILState_Ensure();
            threadsInCallables.fetch_add(1);
        }))
        throw std::runtime_error("the Python interpreter is shutting down");
}

InterpreterLockForCallable::~InterpreterLockForCallable() {
    threadsInCallables.fetch_sub(1);
    PyGILState_Release(state_);
}

}  // namespace quorvane::py_bind
