#pragma once

// Marks an engine object (a session, a display builder) busy while a call
// runs on it without the interpreter lock. Nothing behind these objects has
// a lock of its own, so a call that would reach one meanwhile is refused:
// from the same thread (a simulation feed or progress callable calling back
// into its session) and from another thread alike. A session's mutators let
// its own thread through (its feed sets inputs); a guide hierarchy lets
// nothing through, readers included.

#include <thread>
#include <utility>

namespace quorvane::py_bind {

// What the busy errors call the object by default, and a writer.
constexpr const char* kSessionNoun = "the session";
constexpr const char* kWriterNoun = "the writer";
constexpr const char* kStrokeHostNoun = "the stroke host";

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

class BusyScope {
public:
    // Throws RuntimeError when `object` is busy; `what` names the object in
    // the message ("the writer is busy in another thread"). With
    // `ownThreadRefusal`, the marking thread's own mutators are refused too,
    // with that message.
    explicit BusyScope(const void* object, const char* what = kSessionNoun, const char* ownThreadRefusal = nullptr);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    const void* object_;
};

// Throws RuntimeError when another thread holds `object` busy; the thread
// that does (its feed setting inputs) passes unless its mark refuses it.
void requireNotBusyElsewhere(const void* object, const char* what = kSessionNoun);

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

}  // namespace quorvane::py_bind
