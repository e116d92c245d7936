#pragma once

// The operator new of the allocation walks: an allocation the walk chose
// fails once, as one that finds no room. The new-handler is asked each time
// (the memory reserve's gives its room back); when the shortage is one the
// reserve answers, the allocation is tried again as soon as the handler
// returns and succeeds, otherwise it throws (or, nothrow, gives null) once
// the handler gives up or there is none.
//
// A source of the walk defines `void* allocate(std::size_t size,
// std::size_t alignment, bool nothrow)` that calls failingAllocate, then
// QUORVANE_FAILING_NEW_OPERATORS once.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace quorvane::testing {

// False when the allocation is to fail now.
inline bool newHandlerGaveRoom(bool nothrow) {
    const std::new_handler handler = std::get_new_handler();
    if (!handler) {
        if (nothrow) return false;
        throw std::bad_alloc();
    }
    if (!nothrow) {
        handler();
        return true;
    }
    try {
        handler();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

inline void* failingAllocate(std::size_t size, std::size_t alignment, bool nothrow, bool failNow, bool reserveAnswers) {
    if (size == 0) size = 1;
    if (failNow) {
        // A handler that keeps returning without giving room would be asked
        // for ever: a few times, then the failure stands.
        bool gaveRoom = false;
        for (int asked = 0; asked < 8; ++asked) {
            if (!newHandlerGaveRoom(nothrow)) return nullptr;
            if (reserveAnswers) {
                gaveRoom = true;
                break;
            }
        }
        if (!gaveRoom) {
            if (nothrow) return nullptr;
            throw std::bad_alloc();
        }
    }
    for (;;) {
        void* block = alignment > alignof(std::max_align_t)
                          ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                          : std::malloc(size);
        if (block) return block;
        if (!newHandlerGaveRoom(nothrow)) return nullptr;
    }
}

}  // namespace quorvane::testing

#define QUORVANE_FAILING_NEW_OPERATORS                                                                         \
    void* operator new(std::size_t size) { return allocate(size, 0, false); }                                  \
    void* operator new[](std::size_t size) { return allocate(size, 0, false); }                                \
    void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }   \
    void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); } \
    void* operator new(std::size_t size, std::align_val_t a) {                                                 \
        return allocate(size, static_cast<std::size_t>(a), false);                                             \
    }                                                                                                          \
    void* operator new[](std::size_t size, std::align_val_t a) {                                               \
        return allocate(size, static_cast<std::size_t>(a), false);                                             \
    }                                                                                                          \
    void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {                 \
        return allocate(size, static_cast<std::size_t>(a), true);                                              \
    }                                                                                                          \
    void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {               \
        return allocate(size, static_cast<std::size_t>(a), true);                                              \
    }                                                                                                          \
    void operator delete(void* block) noexcept { std::free(block); }                                           \
    void operator delete[](void* block) noexcept { std::free(block); }                                         \
    void operator delete(void* block, std::size_t) noexcept { std::free(block); }                              \
    void operator delete[](void* block, std::size_t) noexcept { std::free(block); }                            \
    void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }                         \
    void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }                       \
    void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }            \
    void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }          \
    void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }                    \
    void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
