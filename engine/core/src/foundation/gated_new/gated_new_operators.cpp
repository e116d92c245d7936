// The program's operator new, for the programs that run jobs (the console
// program and its MCP server, the Python module, the procedurals): every
// block passes the large-block gate (large_block_gate.h), so that what a
// job's memory group cannot hold is refused as a failed allocation before
// it is taken, never ended by the kernel after. Built into those programs
// alone, not into the engine's library: a test program keeps its own
// operator new.
//
// With QUORVANE_GATED_NEW_FORWARDS (a program whose C++ runtime is the
// process's), the block is taken by the operator new that comes after the
// program's where it is another's (one preloaded before it, as an
// allocation walk does), which keeps its own new-handler loop; the
// runtime's own is taken as it takes it, by malloc, so that the new handler
// runs here, outside the gate. With
// QUORVANE_GATED_NEW_PROCESS_HEAP (a loadable library whose operator delete
// is the process's: a procedural on the shared C++ runtime), by the
// process's own operator new, which may be a host's of its own heap: the
// library's blocks are freed by the process's operator delete, and by host
// code, and a block of malloc's given to a host's heap would break it.
// Otherwise (a library with a C++ runtime of its own, whose delete is that
// runtime's free), by malloc here, as the runtime's would.

#include <quorvane/foundation/large_block_gate.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if QUORVANE_GATED_NEW_FORWARDS || QUORVANE_GATED_NEW_PROCESS_HEAP
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#endif

namespace {

// One try of the heap: null when it has no room, or when the size rounded
// up to the alignment would pass what a size can hold (a request near
// SIZE_MAX, which would otherwise wrap to a small block). The new-handler
// loop is the caller's.
void* takeOnce(std::size_t size, std::size_t alignment) {
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    if (size > SIZE_MAX - (alignment - 1)) return nullptr;
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

#if QUORVANE_GATED_NEW_FORWARDS || QUORVANE_GATED_NEW_PROCESS_HEAP
using PlainNew = void* (*)(std::size_t);
using AlignedNew = void* (*)(std::size_t, std::align_val_t);

// The operator new after this one, once looked up: null where there is none,
// or where it is the C++ runtime's own. The runtime's takes its block from
// malloc (aligned_alloc for an alignment) and, where that gives none, runs
// the new handler in a loop of its own: under the gate's mutex, where a
// handler that takes a large block itself, or lets another thread's go (the
// memory reserve's frees the reserve and tries again), would recurse into
// the gate or wait on a thread that waits on the gate. Its one try of the
// heap is taken here instead, and the handler runs in this file's loop,
// outside the gate; its operator delete frees the block as it frees its
// own. An operator of another's (an allocation walk's, a host's heap) is
// called as it is.
template <typename Function>
struct Next {
    std::atomic<Function> found{nullptr};
    std::atomic<bool> looked{false};
};

bool isTheRuntimes(const void* function) {
    Dl_info info{};
    if (::dladdr(function, &info) == 0 || !info.dli_fname) return false;
    const char* slash = std::strrchr(info.dli_fname, '/');
    return std::strncmp(slash ? slash + 1 : info.dli_fname, "libstdc++.so", 12) == 0;
}

template <typename Function>
Function next(Next<Function>& kept, const char* name) {
    if (kept.looked.load(std::memory_order_acquire)) return kept.found.load(std::memory_order_relaxed);
#if QUORVANE_GATED_NEW_PROCESS_HEAP
    // The process's operator new, the one its operator delete pairs with
    // (this library's own is kept to it, so it is not found); the runtime
    // this library loaded beside itself where the process has none in its
    // global scope.
    Function found = reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
    if (!found) found = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
#else
    Function found = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
#endif
    if (found && isTheRuntimes(reinterpret_cast<const void*>(found))) found = nullptr;
    kept.found.store(found, std::memory_order_relaxed);
    kept.looked.store(true, std::memory_order_release);
    return found;
}

// The names looked up; a test build asks for names no library has, to stand
// for a process where the loader gives no operator after this one.
#ifdef QUORVANE_GATED_NEW_NAME_SUFFIX
#define QV_NEXT_NAME(name) name QUORVANE_GATED_NEW_NAME_SUFFIX
#else
#define QV_NEXT_NAME(name) name
#endif

Next<PlainNew> nextPlain, nextArray;
Next<AlignedNew> nextAligned, nextAlignedArray;

// Each throws as the operator it calls does; the gate lets the throw through.
// Where no operator comes after this one (a process whose runtime the loader
// did not give one) or it is the runtime's, the block is malloc's, as the
// runtime's own operator new takes it and its operator delete frees it:
// never a call through null.
void* takePlain(std::size_t size, std::size_t alignment) {
    if (const PlainNew found = next(nextPlain, QV_NEXT_NAME("_Znwm"))) return found(size);
    return takeOnce(size, alignment);
}
void* takeArray(std::size_t size, std::size_t alignment) {
    if (const PlainNew found = next(nextArray, QV_NEXT_NAME("_Znam"))) return found(size);
    return takeOnce(size, alignment);
}
void* takeAligned(std::size_t size, std::size_t alignment) {
    if (const AlignedNew found = next(nextAligned, QV_NEXT_NAME("_ZnwmSt11align_val_t")))
        return found(size, std::align_val_t(alignment));
    return takeOnce(size, alignment);
}
void* takeAlignedArray(std::size_t size, std::size_t alignment) {
    if (const AlignedNew found = next(nextAlignedArray, QV_NEXT_NAME("_ZnamSt11align_val_t")))
        return found(size, std::align_val_t(alignment));
    return takeOnce(size, alignment);
}
#else
void* takePlain(std::size_t size, std::size_t alignment) { return takeOnce(size, alignment); }
void* takeArray(std::size_t size, std::size_t alignment) { return takeOnce(size, alignment); }
void* takeAligned(std::size_t size, std::size_t alignment) { return takeOnce(size, alignment); }
void* takeAlignedArray(std::size_t size, std::size_t alignment) { return takeOnce(size, alignment); }
#endif

// A block through the gate, the new handler asked each time it gives none
// (the memory reserve's lets the idle pools go, then its room); std::bad_alloc
// once there is no handler.
void* gatedNew(std::size_t size, std::size_t alignment, void* (*take)(std::size_t, std::size_t)) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* block = quorvane::gatedBlock(size, take, alignment)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* gatedNewNothrow(std::size_t size, std::size_t alignment, void* (*take)(std::size_t, std::size_t)) noexcept {
    try {
        return gatedNew(size, alignment, take);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) { return gatedNew(size, 0, takePlain); }
void* operator new[](std::size_t size) { return gatedNew(size, 0, takeArray); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return gatedNewNothrow(size, 0, takePlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return gatedNewNothrow(size, 0, takeArray); }
void* operator new(std::size_t size, std::align_val_t a) {
    return gatedNew(size, static_cast<std::size_t>(a), takeAligned);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return gatedNew(size, static_cast<std::size_t>(a), takeAlignedArray);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return gatedNewNothrow(size, static_cast<std::size_t>(a), takeAligned);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return gatedNewNothrow(size, static_cast<std::size_t>(a), takeAlignedArray);
}
