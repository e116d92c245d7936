#include "busy_guard.h"

#include <pybind11/pybind11.h>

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
    const char* ownThreadRefusal;
};

std::mutex busyMutex;
std::unordered_map<const void*, BusyMark>& busyObjects() {
    static auto* objects = new std::unordered_map<const void*, BusyMark>();
    return *objects;
}

constexpr const char* kReentered = "the session is evaluating: a simulation feed only sets inputs";

std::runtime_error busyElsewhere(const char* what) {
    return std::runtime_error(std::string(what) + " is busy in another thread");
}

}  // namespace

BusyScope::BusyScope(const void* object, const char* what, const char* ownThreadRefusal) : object_(object) {
    std::lock_guard<std::mutex> lock(busyMutex);
    auto& objects = busyObjects();
    const auto found = objects.find(object);
    if (found != objects.end()) {
        const BusyMark& mark = found->second;
        if (mark.thread != std::this_thread::get_id()) throw busyElsewhere(what);
        throw std::runtime_error(mark.ownThreadRefusal ? mark.ownThreadRefusal : kReentered);
    }
    objects.emplace(object, BusyMark{std::this_thread::get_id(), ownThreadRefusal});
}

BusyScope::~BusyScope() {
    std::lock_guard<std::mutex> lock(busyMutex);
    busyObjects().erase(object_);
}

void requireNotBusyElsewhere(const void* object, const char* what) {
    std::lock_guard<std::mutex> lock(busyMutex);
    const auto& objects = busyObjects();
    const auto found = objects.find(object);
    if (found == objects.end()) return;
    const BusyMark& mark = found->second;
    if (mark.thread != std::this_thread::get_id()) throw busyElsewhere(what);
    if (mark.ownThreadRefusal) throw std::runtime_error(mark.ownThreadRefusal);
}

}  // namespace quorvane::py_bind
