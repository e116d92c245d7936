// A thread_local object with a destructor is noted for its thread's exit
// the first time the thread uses it, and the C library allocates that note
// itself: when the allocation fails it ends the process ("failed to register
// TLS destructor"), which no caller can catch. A thread of a loop meets its
// first thread_local at any point of an evaluation, so the note is made only
// once a trial allocation of its size has room, the memory reserve given up
// for it when it had none.

#include <quorvane/foundation/memory_reserve.h>

#include <cstdlib>

// The C library's own registration, which the C++ runtime's is a plain
// call of on this C library. Called here directly rather than found as
// "the next definition" at run time: with the C++ runtime linked into the
// program (or a module loaded on its own) there is no next definition, and
// every thread_local destructor would silently never run.
extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* library) noexcept;

extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* library) noexcept {
    // The C library's note is a few pointers long; the trial asks for far
    // more, from the same arena and past the per-thread cache of freed
    // blocks the note's allocation does not look in, so that its room is
    // still there when the note is made.
    if (void* room = std::calloc(1, 64 << 10))
        std::free(room);
    else
        quorvane::giveUpMemoryReserve();
    return __cxa_thread_atexit_impl(destructor, object, library);
}
