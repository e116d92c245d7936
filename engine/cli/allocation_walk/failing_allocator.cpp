// Preloaded into a test's child (LD_PRELOAD): the C++ allocations the
// process makes from its main on are counted (the static initialisers'
// before it are the loading's, which no program can answer), and the one
// numbered QV_FAIL_ALLOCATION (from 1) fails once,
// as an allocation that finds no room: the new-handler is asked each time,
// and the allocation throws (or, nothrow, gives null) once the handler does
// or there is none. With QV_FAIL_ALLOCATION_RETRY set, the allocation is
// tried again as soon as the handler returns, and then succeeds: the room
// the handler gave back was enough. QV_ALLOCATION_COUNT_FILE names a file
// the count is written to at the process's end.

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> started{false};
std::atomic<unsigned long> calls{0};
unsigned long failAt = 0;
bool retry = false;
const char* countFile = nullptr;

__attribute__((constructor)) void arm() {
    if (const char* at = std::getenv("QV_FAIL_ALLOCATION")) failAt = std::strtoul(at, nullptr, 10);
    retry = std::getenv("QV_FAIL_ALLOCATION_RETRY") != nullptr;
    countFile = std::getenv("QV_ALLOCATION_COUNT_FILE");
}

__attribute__((destructor)) void report() {
    if (!countFile) return;
    char text[32];
    const int size = std::snprintf(text, sizeof text, "%lu\n", calls.load());
    const int fd = ::open(countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::write(fd, text, static_cast<std::size_t>(size)) < 0) {
        // The walk then finds no count.
    }
    ::close(fd);
}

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
    if (started.load(std::memory_order_relaxed) && calls.fetch_add(1, std::memory_order_relaxed) + 1 == failAt) {
        // A handler that keeps returning without giving room would be asked
        // for ever: a few times, then the failure stands.
        bool gaveRoom = false;
        for (int asked = 0; asked < 8; ++asked) {
            if (!handlerGaveRoom(nothrow)) return nullptr;
            if (retry) {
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

using Main = int (*)(int, char**, char**);
Main programMain = nullptr;

int countedMain(int argc, char** argv, char** environment) {
    started.store(true);
    return programMain(argc, argv, environment);
}

}  // namespace

// The C library's start, which runs the static initialisers and then main:
// main is called through countedMain, which starts the count.
extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*loaderFini)(), void* stackEnd) {
    using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
    const auto start = reinterpret_cast<Start>(::dlsym(RTLD_NEXT, "__libc_start_main"));
    programMain = main;
    return start(countedMain, argc, argv, init, fini, loaderFini, stackEnd);
}

void* operator new(std::size_t size) { return allocate(size, 0, false); }
void* operator new[](std::size_t size) { return allocate(size, 0, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a), false); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a), false); }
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
