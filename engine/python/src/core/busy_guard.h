#pragma once

// Marks an engine object (a session, a display builder) busy while a call
// runs on it without the interpreter lock. Nothing behind these objects has
// a lock of its own, so a call that would reach one meanwhile is refused:
// from the same thread (a simulation feed or progress callable calling back
// into its session) and from another thread alike. A session's mutators let
// its own thread through (its feed sets inputs); a guide hierarchy's do not.

#include <thread>
#include <utility>

namespace quorvane::py_bind {

// What the busy errors call the object by default, and a writer.
constexpr const char* kSessionNoun = "the session";
constexpr const char* kWriterNoun = "the writer";
constexpr const char* kStrokeHostNoun = "the stroke host";

// What the thread that holds a guide hierarchy busy is told when a callable
// of its call (a brush's weight) tries to change it.
constexpr const char* kHierarchyInUse =
    "the guide hierarchy is busy in a call on this thread: a callable it runs may read it, not change it";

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

// A guide hierarchy busy: nothing may change it, not even from the thread of
// the call that edits it.
class HierarchyBusyScope : public BusyScope {
public:
    explicit HierarchyBusyScope(const void* hierarchy) : BusyScope(hierarchy, kSessionNoun, kHierarchyInUse) {}
};

// A mutator bound as a method that first refuses while another thread's
// unlocked call runs on the object.
template <typename T, typename Result, typename... Args>
auto refusedWhileBusy(Result (T::*method)(Args...)) {
    return [method](T& self, Args... args) -> Result {
        requireNotBusyElsewhere(&self);
        return (self.*method)(std::forward<Args>(args)...);
    };
}

}  // namespace quorvane::py_bind
