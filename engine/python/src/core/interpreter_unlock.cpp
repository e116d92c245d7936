#include "interpreter_unlock.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace quorvane::py_bind {

namespace {

// All sequentially consistent: a thread that counts itself in and then
// finds asking allowed is seen by the wait of the thread that ends the
// interpreter, which follows its refusing any more askers.
std::atomic<bool> endMarked{false};
std::atomic<int> threadsAsking{0};
// The calls into the engine the thread that marked the end is inside: while
// there are any, the interpreter cannot finalize, so others may ask.
std::atomic<int> enderReleases{0};
// Threads of the engine's inside a callable: ended by the interpreter in
// the callable's Python, they too would unwind the engine's frames.
std::atomic<int> threadsInCallables{0};
// How long the end waits for callables to return; one that does not (a
// loop, a long sleep) must not hold the process up for ever.
constexpr auto kCallableWait = std::chrono::seconds(5);

// Set by the interpreter's last exit function, once it has finalized: no
// thread may ask it anything after that, not even whether it holds the lock
// (the interpreter's answer then is yes, for every thread, and taking the
// lock makes a thread state in an interpreter that is no more).
std::atomic<bool> interpreterGone{false};

// The thread that ran the end's mark: the one that finalizes afterwards.
thread_local bool markedHere = false;
// The callables this thread is inside, which a forked child still counts.
thread_local int callablesHere = 0;

// Whether this thread holds the lock, as its innermost call into the engine
// or callable left it; unknown on a thread that is in neither (one of the
// engine's own, or a clean-up outside any call).
enum LockHere : int { kLockUnknown, kLockHeld, kLockReleased };
thread_local int lockHere = kLockUnknown;

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

bool askingAllowed() { return (!endMarked.load() || enderReleases.load() != 0) && !interpreterEnding(); }

// While the interpreter finalizes only the thread that finalizes it (the one
// that marked the end) holds the lock, and once it is through none does.
bool mayHoldLockAtEnd() { return markedHere && !interpreterGone.load(); }

void noteInterpreterGone() { interpreterGone.store(true); }

constexpr const char* kShuttingDown = "the Python interpreter is shutting down";

// Runs `ask` (which asks for the lock and returns once this thread has it)
// unless asking is no longer safe; answers whether it ran.
template <typename Ask>
bool askUnlessEnding(Ask ask) {
    threadsAsking.fetch_add(1);
    const bool allowed = askingAllowed();
    if (allowed) ask();
    threadsAsking.fetch_sub(1);
    return allowed;
}

// Without the lock: until every thread that was let ask has had the lock
// and gone on, and, when `callablesToo`, the callables running have
// returned (within a bound).
void letAskersThrough(bool callablesToo) {
    const auto giveUp = std::chrono::steady_clock::now() + kCallableWait;
    while (threadsAsking.load() != 0 ||
           (callablesToo && threadsInCallables.load() != 0 && std::chrono::steady_clock::now() < giveUp))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void markEnd();

// Registers the end's mark with Python's atexit module.
void registerMark() { pybind11::module_::import("atexit").attr("register")(pybind11::cpp_function(&markEnd)); }

// Runs with the lock, before the interpreter's last steps: marks the end,
// then gives the lock up until every thread that asked before the mark has
// had it and gone on, and the callables running have returned (within a
// bound).
void markEnd() {
    // The interpreter runs its atexit functions at its end with no Python
    // frame left; a script's own atexit._run_exitfuncs() is no end: marked,
    // a thread inside a call would never return from it (and a join of it
    // never end). The run forgets its functions, so the mark is registered
    // again at the start of the real end, ahead of the atexit functions.
    if (PyEval_GetFrame() != nullptr) {
        const pybind11::module_ threading = pybind11::module_::import("threading");
        // Run by an atexit function at the end, it is the end.
        if (!pybind11::getattr(threading, "_SHUTTING_DOWN", pybind11::bool_(false)).cast<bool>()) {
            if (pybind11::hasattr(threading, "_register_atexit"))
                threading.attr("_register_atexit")(pybind11::cpp_function(&registerMark));
            return;
        }
    }
    endMarked.store(true);
    markedHere = true;
    PyThreadState* saved = PyEval_SaveThread();
    letAskersThrough(true);
    PyEval_RestoreThread(saved);
}

// A forked child has none of the other threads the parent counted: counted
// still, they would hold its end up.
void forgetParentsThreads() {
    threadsAsking.store(0);
    threadsInCallables.store(callablesHere);
}

}  // namespace

bool interpreterEnding() { return interpreterGone.load() || finalizing() || !Py_IsInitialized(); }

void watchInterpreterEnd() {
    registerMark();
    Py_AtExit(&noteInterpreterGone);
    pthread_atfork(nullptr, nullptr, &forgetParentsThreads);
}

PyThreadState* releaseInterpreter() {
    if (interpreterEnding()) return nullptr;
    if (!endMarked.load()) return PyEval_SaveThread();
    if (!markedHere) return nullptr;
    enderReleases.fetch_add(1);
    return PyEval_SaveThread();
}

void takeInterpreterBack(PyThreadState* saved) {
    if (markedHere) {
        // The last of its calls: what follows may be the interpreter's last
        // steps, which no thread may still be asking through.
        if (enderReleases.load() > 0 && enderReleases.fetch_sub(1) == 1) letAskersThrough(false);
        PyEval_RestoreThread(saved);
        return;
    }
    if (askUnlessEnding([saved] { PyEval_RestoreThread(saved); })) return;
    // The process ends once the interpreter is through; nothing here may
    // run Python again, nor unwind into the interpreter's frames below.
    for (;;) pause();
}

PyObject* callFromEngine(PyObject* callable, PyObject* arguments) {
    try {
        return PyObject_Call(callable, arguments, nullptr);
    } catch (...) {
        // Nothing else comes through the interpreter's frames than the
        // unwind that ends the thread (not a C++ object to bind a reference
        // to). Leaving this handler would either end the thread through the
        // engine's frames or abort the process.
        for (;;) pause();
    }
}

InterpreterUnlock::InterpreterUnlock() : saved_(releaseInterpreter()), outer_(lockHere) {
    lockHere = saved_ ? kLockReleased : kLockHeld;
}

InterpreterUnlock::~InterpreterUnlock() {
    lockHere = outer_;
    if (saved_) takeInterpreterBack(saved_);
}

InterpreterLockForCallable::InterpreterLockForCallable() : outer_(lockHere) {
    const auto take = [this] {
        state_ = PyGILState_Ensure();
        threadsInCallables.fetch_add(1);
        ++callablesHere;
    };
    switch (lockHere) {
        case kLockHeld:
            // A call that kept the lock calls its callables on its own thread:
            // that asks for nothing, and the interpreter cannot finalize while
            // this thread holds its lock.
            take();
            break;
        case kLockReleased:
            if (!askUnlessEnding(take)) throw std::runtime_error(kShuttingDown);
            break;
        default:
            // Only the interpreter knows whether this thread holds its lock, and
            // it may be asked that only while it stands.
            if (interpreterEnding() && !mayHoldLockAtEnd()) throw std::runtime_error(kShuttingDown);
            if (PyGILState_Check())
                take();
            else if (!askUnlessEnding(take))
                throw std::runtime_error(kShuttingDown);
    }
    lockHere = kLockHeld;
}

InterpreterLockForCallable::~InterpreterLockForCallable() {
    lockHere = outer_;
    --callablesHere;
    threadsInCallables.fetch_sub(1);
    PyGILState_Release(state_);
}

pybind11::object callHoldingLock(const pybind11::handle& callable, const pybind11::tuple& arguments) {
    if (interpreterEnding() && !mayHoldLockAtEnd()) throw std::runtime_error(kShuttingDown);
    PyObject* answer = callFromEngine(callable.ptr(), arguments.ptr());
    if (!answer) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(answer);
}

}  // namespace quorvane::py_bind
