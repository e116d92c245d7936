#include "busy_guard.h"

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/fork_guard.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace quorvane::py_bind {

namespace {

// The thread that marked an object, and what that thread's own calls on it
// are told (none: they pass).
struct BusyMark {
    std::thread::id thread;
    OwnThreadRefusals ownThread;
};

// One call's hold on an object its caller keeps. The call's name is kept
// here, not read through `holder`: in a forked child the holder stands on
// the stack of a thread the child does not have.
struct Hold {
    const CallHolds* holder;
    std::thread::id thread;
    const char* call;
    const char* noun;
    bool writes;
};

std::mutex busyMutex;
std::unordered_map<const void*, BusyMark>& busyObjects() {
    static BuiltOnce<std::unordered_map<const void*, BusyMark>> objects;
    return objects.get([] { return std::unordered_map<const void*, BusyMark>(); });
}

std::unordered_multimap<const void*, Hold>& heldObjects() {
    static BuiltOnce<std::unordered_multimap<const void*, Hold>> objects;
    return objects.get([] { return std::unordered_multimap<const void*, Hold>(); });
}

// In a forked child, the marks and holds of the parent's other threads name
// threads the child does not have, and a thread the child starts may be
// given one of their ids. What they marked or wrote may be half changed, so
// it stays refused, now to every thread of the child, as by a thread that
// never ends; their holders are gone, so no new call's end can take a mark
// of theirs for its own. What they only read is whole: those holds go.
void parentThreadsInChild(void*) {
    const std::thread::id self = std::this_thread::get_id();
    for (auto& [object, mark] : busyObjects())
        if (mark.thread != self) mark = BusyMark{std::thread::id(), {}};
    auto& held = heldObjects();
    for (auto it = held.begin(); it != held.end();) {
        Hold& hold = it->second;
        if (hold.thread == self) {
            ++it;
        } else if (!hold.writes) {
            it = held.erase(it);
        } else {
            hold.holder = nullptr;
            hold.thread = std::thread::id();
            ++it;
        }
    }
}

// The lock is a leaf, held only over the two tables; the child rewrites
// them under it.
const bool busyKept = (detail::keepAcrossFork(busyMutex, parentThreadsInChild), true);

constexpr const char* kReentered = "the session is evaluating: a simulation feed only sets inputs";

std::runtime_error busyElsewhere(const char* what) {
    return std::runtime_error(std::string(what) + " is busy in another thread");
}

std::string holding(const Hold& hold) { return std::string(hold.call) + (hold.writes ? " writes it" : " reads it"); }

std::runtime_error heldElsewhere(const Hold& hold) {
    return std::runtime_error(std::string(hold.noun) + " is busy in another thread: " + holding(hold));
}

std::runtime_error heldHere(const Hold& hold) {
    return std::runtime_error(std::string(hold.noun) + " is busy in a call on this thread: " + holding(hold) +
                              ", and a callable it runs may not change it");
}

// The first hold of the object by another thread, else the first of this
// thread's; null when none holds it. The caller holds busyMutex.
const Hold* firstHold(const void* object) {
    const auto range = heldObjects().equal_range(object);
    const Hold* own = nullptr;
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.thread != std::this_thread::get_id()) return &it->second;
        if (!own) own = &it->second;
    }
    return own;
}

}  // namespace

BusyScope::BusyScope(const void* object, const char* what, const char* ownThreadRefusal)
    : BusyScope(object, what, OwnThreadRefusals{ownThreadRefusal, ownThreadRefusal}) {}

BusyScope::BusyScope(const void* object, const char* what, OwnThreadRefusals ownThread) : object_(object) {
    std::lock_guard<std::mutex> lock(busyMutex);
    auto& objects = busyObjects();
    const auto found = objects.find(object);
    if (found != objects.end()) {
        const BusyMark& mark = found->second;
        if (mark.thread != std::this_thread::get_id()) throw busyElsewhere(what);
        throw std::runtime_error(mark.ownThread.changes ? mark.ownThread.changes : kReentered);
    }
    objects.emplace(object, BusyMark{std::this_thread::get_id(), ownThread});
}

BusyScope::~BusyScope() {
    std::lock_guard<std::mutex> lock(busyMutex);
    busyObjects().erase(object_);
}

namespace {

// Refuses another thread's busy mark on `object`, and on the marking thread
// the refusal the mark gives the kind of use (its changes' or its reads').
void requireUsable(const void* object, const char* what, const char* OwnThreadRefusals::*refusal) {
    std::lock_guard<std::mutex> lock(busyMutex);
    const auto& objects = busyObjects();
    const auto found = objects.find(object);
    if (found == objects.end()) return;
    const BusyMark& mark = found->second;
    if (mark.thread != std::this_thread::get_id()) throw busyElsewhere(what);
    if (mark.ownThread.*refusal) throw std::runtime_error(mark.ownThread.*refusal);
}

}  // namespace

void requireNotBusyElsewhere(const void* object, const char* what) {
    requireUsable(object, what, &OwnThreadRefusals::changes);
}

void requireReadable(const void* object, const char* what) { requireUsable(object, what, &OwnThreadRefusals::reads); }

CallHolds::~CallHolds() {
    std::lock_guard<std::mutex> lock(busyMutex);
    auto& held = heldObjects();
    for (const void* object : objects_) {
        const auto range = held.equal_range(object);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.holder != this) continue;
            held.erase(it);
            break;
        }
    }
}

void CallHolds::add(const void* object, const char* noun, bool writes) {
    if (!object || std::find(objects_.begin(), objects_.end(), object) != objects_.end()) return;
    std::lock_guard<std::mutex> lock(busyMutex);
    auto& held = heldObjects();
    const auto range = held.equal_range(object);
    for (auto it = range.first; it != range.second; ++it) {
        const Hold& other = it->second;
        if (!writes && !other.writes) continue;
        if (other.thread != std::this_thread::get_id()) throw heldElsewhere(other);
        throw heldHere(other);
    }
    objects_.reserve(objects_.size() + 1);
    held.emplace(object, Hold{this, std::this_thread::get_id(), call_, noun, writes});
    objects_.push_back(object);
}

void CallHolds::add(std::shared_ptr<const void> object, const char* noun, bool writes) {
    if (!object) return;
    releaseUnreached();
    const void* address = object.get();
    if (std::any_of(kept_.begin(), kept_.end(), [&](const auto& kept) { return kept.get() == address; })) return;
    kept_.reserve(kept_.size() + 1);
    add(address, noun, writes);
    kept_.push_back(std::move(object));
}

void CallHolds::releaseUnreached() {
    std::lock_guard<std::mutex> lock(busyMutex);
    auto& held = heldObjects();
    for (auto kept = kept_.begin(); kept != kept_.end();) {
        // Only this hold reaches it: no one can read or change it any more,
        // nor take a new reference meanwhile.
        if (kept->use_count() != 1) {
            ++kept;
            continue;
        }
        const void* object = kept->get();
        const auto range = held.equal_range(object);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.holder != this) continue;
            held.erase(it);
            break;
        }
        objects_.erase(std::remove(objects_.begin(), objects_.end(), object), objects_.end());
        // The hold goes before the object, so its address names nothing held.
        kept = kept_.erase(kept);
    }
}

void requireFreeToRead(const void* object) {
    std::lock_guard<std::mutex> lock(busyMutex);
    // Calls that only read it read beside this one: nothing changes the
    // object while any call holds it.
    const auto range = heldObjects().equal_range(object);
    for (auto it = range.first; it != range.second; ++it) {
        const Hold& hold = it->second;
        if (hold.writes && hold.thread != std::this_thread::get_id()) throw heldElsewhere(hold);
    }
}

void requireFreeToChange(const void* object) {
    std::lock_guard<std::mutex> lock(busyMutex);
    const Hold* hold = firstHold(object);
    if (!hold) return;
    if (hold->thread != std::this_thread::get_id()) throw heldElsewhere(*hold);
    throw heldHere(*hold);
}

}  // namespace quorvane::py_bind
