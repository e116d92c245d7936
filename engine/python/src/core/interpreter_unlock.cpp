#include "interpreter_unlock.h"

#include "engine_calls_at_exit.h"
#include "interpreter_end_hook.h"
#include "thread_stack.h"

#include <quorvane/foundation/parallel.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <pthread.h>
#include <unistd.h>

// The module's links wrap the interpreter's PyGILState_GetThisThreadState
// (--wrap, see the module's CMakeLists.txt): the state pybind11 takes the
// lock through where it has made none of its own (to drop a Python error it
// holds, to call a Python function through std::function). The interpreter
// answers the state this thread first had, the main interpreter's even while
// the thread holds the lock through a subinterpreter's, and pybind11 would
// then wait for the lock this thread holds. Where this thread holds the lock
// the answer is the state it holds it through, which pybind11 then takes as
// held.
extern "C" PyThreadState* __real_PyGILState_GetThisThreadState();

namespace {

// The current thread state, or null, asked without a check.
PyThreadState* currentState() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#else
    return _PyThreadState_UncheckedGet();
#endif
}

}  // namespace

extern "C" PyThreadState* __wrap_PyGILState_GetThisThreadState() {
    if (quorvane::py_bind::lockHeldHere()) return currentState();
    return __real_PyGILState_GetThisThreadState();
}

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

// Set by the last exit function of the interpreter that loaded the module,
// once it has finalized: no thread may ask it anything after that, not even
// whether it holds the lock (the interpreter's answer then is yes, for every
// thread, and taking the lock makes a thread state in an interpreter that is
// no more). It is never cleared: an interpreter started afterwards cannot
// load the module, so every thread still in the module's code belongs to the
// interpreter that ended (and one that outlived the end's wait must not take
// a new interpreter's runtime flags for its own).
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
// The thread state this thread's innermost call into the engine gave the
// lock up with (while lockHere is kLockReleased): its callables take the
// lock back through it.
thread_local PyThreadState* releasedState = nullptr;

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

bool noteLoadingInterpreter() {
    static bool noted = false;
    if (!noted) noted = runAtInterpreterEnd(&noteInterpreterGone);
    return noted;
}

bool loadingInterpreterEnded() { return interpreterGone.load(); }

void forgetRegistryThreadState() { PYBIND11_TLS_DELETE_VALUE(pybind11::detail::get_internals().tstate); }

bool interpreterEnding() { return interpreterGone.load() || finalizing() || !Py_IsInitialized(); }

bool lockHeldHere() {
#if PY_VERSION_HEX >= 0x030C0000
    // The current state is this thread's own from 3.12 on.
    return currentState() != nullptr;
#else
    // Before 3.12 the current state is the runtime's, whichever thread holds
    // the lock, and no mark on it says which thread that is: the thread that
    // made it need not be the one running it (a subinterpreter's runner
    // borrows the state its creator made, and a host may swap in a state
    // made on another thread), so that thread's id answers yes on a thread
    // that waits and no on the one that holds the lock.
    PyThreadState* current = currentState();
    if (current == nullptr) return false;
#if PY_VERSION_HEX >= 0x030A0000
    // The thread that runs Python under it keeps the frames' bookkeeping on
    // its own stack. Another thread's state may be freed as it is read (that
    // thread ending), so it counts only when it is still current afterwards,
    // which it stays while this thread holds the lock.
    const void* frames = current->cframe;
    if (frames != &current->root_cframe) {
        switch (onThisThreadsStack(frames)) {
            case OnThisStack::kYes:
                return currentState() == current;
            case OnThisStack::kNo:
                return false;
            case OnThisStack::kUnknown:
                break;
        }
    }
#endif
    // No Python runs under it (a host's C code holds the lock and calls in
    // directly), or this thread's stack is unknown: held through the state
    // this thread first had, or through one it made.
    if (current == __real_PyGILState_GetThisThreadState()) return true;
    const unsigned long owner = current->thread_id;
    return owner == PyThread_get_thread_ident() && currentState() == current;
#endif
}

void watchInterpreterEnd() {
    noteThreadStack();
    registerMark();
    if (!noteLoadingInterpreter()) throw pybind11::error_already_set();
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

// A call into the engine readies its thread for it first (a thread of the
// script's may be new to the engine), while nothing unwinds.
InterpreterUnlock::InterpreterUnlock()
    : saved_((noteThreadStack(), enterEngineThread(), releaseForEngineCall())),
      outer_(lockHere),
      outerState_(releasedState) {
    lockHere = saved_ ? kLockReleased : kLockHeld;
    if (saved_) releasedState = saved_;
}

InterpreterUnlock::~InterpreterUnlock() {
    lockHere = outer_;
    releasedState = outerState_;
    takeBackAfterEngineCall(saved_);
}

InterpreterLockForCallable::InterpreterLockForCallable() : outer_(lockHere) {
    noteThreadStack();
    const auto count = [] {
        threadsInCallables.fetch_add(1);
        ++callablesHere;
    };
    switch (lockHere) {
        case kLockHeld:
            // A call that kept the lock calls its callables on its own thread:
            // that asks for nothing, and the interpreter cannot finalize while
            // this thread holds its lock.
            count();
            break;
        case kLockReleased:
            // Back through the state the call gave up: the interpreter the
            // call came from, which a subinterpreter's is.
            if (!askUnlessEnding([&] {
                    PyEval_RestoreThread(releasedState);
                    count();
                }))
                throw std::runtime_error(kShuttingDown);
            taken_ = Taken::kOwnState;
            break;
        default:
            // Whether this thread holds the lock is read from the runtime's
            // current state, but past the end only the thread that finalizes
            // may hold it.
            if (interpreterEnding() && !mayHoldLockAtEnd()) throw std::runtime_error(kShuttingDown);
            if (lockHeldHere()) {
                count();
                break;
            }
            if (!askUnlessEnding([&] {
                    state_ = PyGILState_Ensure();
                    count();
                }))
                throw std::runtime_error(kShuttingDown);
            taken_ = Taken::kEnsured;
    }
    lockHere = kLockHeld;
}

InterpreterLockForCallable::~InterpreterLockForCallable() {
    lockHere = outer_;
    --callablesHere;
    threadsInCallables.fetch_sub(1);
    switch (taken_) {
        case Taken::kOwnState:
            PyEval_SaveThread();
            break;
        case Taken::kEnsured:
            PyGILState_Release(state_);
            break;
        case Taken::kHeldAlready:
            break;
    }
}

pybind11::object callHoldingLock(const pybind11::handle& callable, const pybind11::tuple& arguments) {
    if (interpreterEnding() && !mayHoldLockAtEnd()) throw std::runtime_error(kShuttingDown);
    PyObject* answer = callFromEngine(callable.ptr(), arguments.ptr());
    if (!answer) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(answer);
}

}  // namespace quorvane::py_bind
