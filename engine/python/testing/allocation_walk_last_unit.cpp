// The last binding unit of a test build whose C++ allocations can be made
// to fail one at a time: the module's own operator new (its C++ runtime is
// linked into it, so this one serves the engine, the bindings and the
// runtime inside, and none of the interpreter's) counts the allocations from
// the moment a test arms it, and the armed one fails once, as an allocation
// that finds no room: the new-handler is asked and, when the shortage is one
// the reserve answers, the allocation is tried again and succeeds;
// otherwise it throws (or, nothrow, gives null) once the handler gives up.

#include "module_body.h"
#include "tools/reference_unit.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <execinfo.h>
#include <unistd.h>

namespace {

std::atomic<unsigned long> counted{0};
std::atomic<unsigned long> failAt{0};  // 0: count only
std::atomic<bool> retryOnce{false};
std::atomic<bool> failed{false};

// False when the allocation is to fail now.
bool handlerGaveRoom(bool nothrow) {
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

void* allocate(std::size_t size, std::size_t alignment, bool nothrow) {
    if (size == 0) size = 1;
    const unsigned long at = failAt.load(std::memory_order_relaxed);
    if (at != 0 && counted.fetch_add(1, std::memory_order_relaxed) + 1 == at) {
        failed.store(true);
        if (std::getenv("QV_ALLOCATION_BACKTRACE")) {
            // Where the failing one was asked for, on stderr (for a person
            // reading a walk's failure; writes without allocating).
            void* frames[48];
            ::backtrace_symbols_fd(frames, ::backtrace(frames, 48), 2);
            ::write(2, "--\n", 3);
        }
        // A handler that keeps returning without giving room would be asked
        // for ever: a few times, then the failure stands.
        bool gaveRoom = false;
        for (int asked = 0; asked < 8; ++asked) {
            if (!handlerGaveRoom(nothrow)) return nullptr;
            if (retryOnce.load()) {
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
        if (!handlerGaveRoom(nothrow)) return nullptr;
    }
}

constexpr unsigned long kCountOnly = ~0ul;

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0, false); }
void* operator new[](std::size_t size) { return allocate(size, 0, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a), false); }
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a), true);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace quorvane::py_bind {

void bindReference(pybind11::module_& module) {
    bindPhotoMeasures(module);
    bindGuidesFromReference(module);
    bindReferencePhotoEditor(module);
    bindReferencePreviews(module);
    // n from 1 fails the n-th allocation from now; 0 counts them only.
    module.def(
        "fail_allocation_at",
        [](unsigned long n, bool reserveAnswers) {
            failAt.store(0);
            counted.store(0);
            failed.store(false);
            retryOnce.store(reserveAnswers);
            failAt.store(n == 0 ? kCountOnly : n);
        },
        pybind11::arg("n"), pybind11::arg("reserve_answers"));
    // Stops the count and says how many there were and whether the armed
    // one failed.
    module.def("stop_allocation_count", [] {
        const unsigned long n = counted.load();
        failAt.store(0);
        return pybind11::make_tuple(n, failed.load());
    });
}

}  // namespace quorvane::py_bind
