#pragma once

// Runs test code on a thread with a small stack, as many host and renderer
// worker threads have, so that a walk that recurses per node shows up as a
// crash in every build.

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace quorvane::coretest {

constexpr std::size_t kSmallStackBytes = 256 * 1024;

// Calls fn on a new thread with a stack of `bytes` and waits for it; an
// exception from fn reaches the caller.
inline void runOnSmallStack(const std::function<void()>& fn, std::size_t bytes = kSmallStackBytes) {
    struct Job {
        const std::function<void()>* fn;
        std::exception_ptr error;
    } job{&fn, nullptr};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) throw std::runtime_error("pthread_attr_init failed");
    const int sized = pthread_attr_setstacksize(&attributes, bytes);
    pthread_t thread;
    const int started = sized != 0 ? sized
                                   : pthread_create(
                                         &thread, &attributes,
                                         [](void* data) -> void* {
                                             Job& j = *static_cast<Job*>(data);
                                             try {
                                                 (*j.fn)();
                                             } catch (...) {
                                                 j.error = std::current_exception();
                                             }
                                             return nullptr;
                                         },
                                         &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) throw std::runtime_error("no thread with a stack of " + std::to_string(bytes) + " bytes");
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace quorvane::coretest
