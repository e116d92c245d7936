#include "thread_stack.h"

#include <pthread.h>

namespace quorvane::py_bind {

namespace {

struct StackBounds {
    bool read = false;
    bool known = false;
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

thread_local StackBounds bounds;

}  // namespace

void noteThreadStack() {
    if (bounds.read) return;
    bounds.read = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* start = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &start, &size) == 0 && start != nullptr && size != 0) {
        bounds.low = reinterpret_cast<std::uintptr_t>(start);
        // The highest stack of the address space ends where the addresses
        // do; a size reported past that is held to it.
        const std::uintptr_t room = UINTPTR_MAX - bounds.low;
        bounds.high = bounds.low + (size > room ? room : size);
        bounds.known = true;
    }
    pthread_attr_destroy(&attributes);
}

OnThisStack onThisThreadsStack(const void* address) {
    noteThreadStack();
    if (!bounds.known) return OnThisStack::kUnknown;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return at >= bounds.low && at < bounds.high ? OnThisStack::kYes : OnThisStack::kNo;
}

}  // namespace quorvane::py_bind
