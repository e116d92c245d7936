#pragma once

// Marks an engine object (a session, a display builder) busy while a call
// runs on it without the interpreter lock. Nothing behind these objects has
// a lock of its own, so a call that would reach one meanwhile is refused:
// from the same thread (a simulation feed or progress callable calling back
// into its session) and from another thread alike. A session lets its own
// thread read it (and its feed set the moving inputs, session_busy.h); a
// guide hierarchy lets nothing through, readers included.
//
// Beside the marks, holds: an object the caller keeps a reference to (a
// guide set or scalp a session, a mapping or external inputs keep) that a
// call reads or writes without the lock. While a call reads it, its reads
// pass from any thread and its changes are refused, on the call's own thread
// (a callable the call runs) too; while a call writes it, other threads are
// refused its reads as well.

#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

// What the busy errors call the object by default, and a writer.
constexpr const char* kSessionNoun = "the session";
constexpr const char* kWriterNoun = "the writer";
constexpr const char* kStrokeHostNoun = "the stroke host";

// What the held objects are called in their refusals.
constexpr const char* kGuideSetNoun = "the guide set";
constexpr const char* kScalpMeshNoun = "the scalp mesh";
constexpr const char* kTexturePaintNoun = "the texture paint";

// What the thread that holds a guide hierarchy busy is told when a callable
// of its call (a brush's weight, a lasso's projector) tries to use it. The
// call may be half way through an edit, or keep pointers into the hierarchy
// across the callable, so even a read could see it torn.
constexpr const char* kHierarchyInUse =
    "the guide hierarchy is busy in a call on this thread: a callable it runs may neither read nor change it";

// The same for a flow or part set a brush stroke holds. The stroke edits a
// copy that replaces the set at its end: a change would be lost, a read
// would see what the stroke is about to replace.
constexpr const char* kSetInUse =
    "the set is busy in a call on this thread: a callable it runs may neither read nor change it";

// What a callable of a session's call is told when it writes the session's
// data record directly: the session keeps pointers into it for the run.
constexpr const char* kDataInUse =
    "the session's data is busy in a call on this thread: a callable it runs may read it, not change it";

// What the marking thread's own calls on a marked object are told; none:
// they pass.
struct OwnThreadRefusals {
    const char* reads = nullptr;
    const char* changes = nullptr;
};

class BusyScope {
public:
    // Throws RuntimeError when `object` is busy; `what` names the object in
    // the message ("the writer is busy in another thread"). With
    // `ownThreadRefusal`, the marking thread's own reads and changes are
    // refused too, with that message.
    explicit BusyScope(const void* object, const char* what = kSessionNoun, const char* ownThreadRefusal = nullptr);
    BusyScope(const void* object, const char* what, OwnThreadRefusals ownThread);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    const void* object_;
};

// Throws RuntimeError when another thread holds `object` busy; the thread
// that does passes unless its mark refuses its changes. Every change (and
// every call that evaluates) starts here.
void requireNotBusyElsewhere(const void* object, const char* what = kSessionNoun);

// The same for a read: the marking thread passes unless its mark refuses
// its reads.
void requireReadable(const void* object, const char* what = kSessionNoun);

// A guide hierarchy busy: nothing may read or change it, not even from the
// thread of the call that holds it (from a callable that call runs).
class HierarchyBusyScope : public BusyScope {
public:
    explicit HierarchyBusyScope(const void* hierarchy) : BusyScope(hierarchy, kSessionNoun, kHierarchyInUse) {}
};

// Every method of a hierarchy, and every function that reads one, starts
// here: refused while a call holds it, on any thread.
inline void requireHierarchyFree(const void* hierarchy) { requireNotBusyElsewhere(hierarchy); }

// A method bound so that it first refuses while another thread's unlocked
// call runs on the object (or, for a hierarchy, while any call holds it).
template <typename T, typename Result, typename... Args>
auto refusedWhileBusy(Result (T::*method)(Args...)) {
    return [method](T& self, Args... args) -> Result {
        requireNotBusyElsewhere(&self);
        return (self.*method)(std::forward<Args>(args)...);
    };
}

template <typename T, typename Result, typename... Args>
auto refusedWhileBusy(Result (T::*method)(Args...) const) {
    return [method](const T& self, Args... args) -> Result {
        requireNotBusyElsewhere(&self);
        return (self.*method)(std::forward<Args>(args)...);
    };
}

// The objects one call reads (or writes) without the interpreter lock while
// their callers keep them: each is held from add() until this goes. Several
// calls may read one object at once; a call that writes one holds it alone.
// `call` names the call in the refusals ("GroomSession.view").
class CallHolds {
public:
    explicit CallHolds(const char* call) : call_(call) {}
    ~CallHolds();
    CallHolds(const CallHolds&) = delete;
    CallHolds& operator=(const CallHolds&) = delete;

    // Throws RuntimeError when the object is written by another call (or,
    // for `writes`, held by any); holding one object twice holds it once.
    void add(const void* object, const char* noun, bool writes = false);
    // The same for an object the call may let go of before it ends (a feed's
    // guide set the session puts back): kept alive while held, so that its
    // address names no other object meanwhile. One that nothing but this
    // keeps any more is let go of, hold and all, at the next such add: a
    // feed that hands in a guide set at every frame of a run is not kept
    // one per frame.
    void add(std::shared_ptr<const void> object, const char* noun, bool writes = false);
    const char* call() const { return call_; }

private:
    void releaseUnreached();

    const char* call_;
    std::vector<const void*> objects_;
    std::vector<std::shared_ptr<const void>> kept_;
};

// A held object's readers start here: refused while another thread's call
// writes it.
void requireFreeToRead(const void* object);
// Its changers: refused while any call holds it, the holding thread's own
// (a callable that call runs) included.
void requireFreeToChange(const void* object);

}  // namespace quorvane::py_bind
