#include "busy_guard.h"

#include <pybind11/pybind11.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace quorvane::py_bind {

namespace {

std::mutex busyMutex;
std::unordered_map<const void*, std::thread::id>& busyObjects() {
    static auto* objects = new std::unordered_map<const void*, std::thread::id>();
    return *objects;
}

constexpr const char* kReentered = "the session is evaluating: a simulation feed only sets inputs";

std::runtime_error busyElsewhere(const char* what) {
    return std::runtime_error(std::string(what) + " is busy in another thread");
}

}  // namespace

BusyScope::BusyScope(const void* object, const char* what) : object_(object) {
    std::lock_guard<std::mutex> lock(busyMutex);
    auto& objects = busyObjects();
    const auto found = objects.find(object);
    if (found != objects.end()) {
        if (found->second == std::this_thread::get_id()) throw std::runtime_error(kReentered);
        throw busyElsewhere(what);
    }
    objects.emplace(object, std::this_thread::get_id());
}

BusyScope::~BusyScope() {
    std::lock_guard<std::mutex> lock(busyMutex);
    busyObjects().erase(object_);
}

void requireNotBusyElsewhere(const void* object, const char* what) {
    std::lock_guard<std::mutex> lock(busyMutex);
    const auto& objects = busyObjects();
    const auto found = objects.find(object);
    if (found != objects.end() && found->second != std::this_thread::get_id()) throw busyElsewhere(what);
}

}  // namespace quorvane::py_bind
