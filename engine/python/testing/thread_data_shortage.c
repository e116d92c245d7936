// Preloaded into a test's child (LD_PRELOAD): once armed, memory is short
// for every thread but the one that armed it, as when the heap is spent and
// only small blocks are left in the free lists: the loader's blocks of a
// module's thread-local data fail, and so does any block of 16 KB or more.
// The threads still start (their stacks are mapped, and the loader takes
// their thread-local tables with calloc). Armed and lifted through
// qv_arm_thread_data_shortage and qv_lift_thread_data_shortage.

#define _GNU_SOURCE
#include <errno.h>
#include <link.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_int armed;
static atomic_long armer;
static uintptr_t loaderFirst, loaderEnd;

static int findLoader(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    (void)data;
    if (!info->dlpi_name || !strstr(info->dlpi_name, "ld-linux")) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* header = &info->dlpi_phdr[i];
        if (header->p_type != PT_LOAD) continue;
        const uintptr_t first = info->dlpi_addr + header->p_vaddr, end = first + header->p_memsz;
        if (loaderFirst == 0 || first < loaderFirst) loaderFirst = first;
        if (end > loaderEnd) loaderEnd = end;
    }
    return 1;
}

void qv_arm_thread_data_shortage(void) {
    if (loaderFirst == 0) dl_iterate_phdr(findLoader, NULL);
    atomic_store(&armer, (long)syscall(SYS_gettid));
    atomic_store(&armed, 1);
}

void qv_lift_thread_data_shortage(void) { atomic_store(&armed, 0); }

static int shortHere(size_t size, const void* caller) {
    if (!atomic_load_explicit(&armed, memory_order_relaxed)) return 0;
    if ((long)syscall(SYS_gettid) == atomic_load(&armer)) return 0;
    const uintptr_t at = (uintptr_t)caller;
    return size >= 16384 || (at >= loaderFirst && at < loaderEnd);
}

void* malloc(size_t size) {
    if (shortHere(size, __builtin_return_address(0))) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    // The loader's own calloc (a new thread's table) is let through.
    if (count != 0 && size > SIZE_MAX / count) return __libc_calloc(count, size);
    if (atomic_load_explicit(&armed, memory_order_relaxed) && count * size >= 16384 &&
        (long)syscall(SYS_gettid) != atomic_load(&armer)) {
        const uintptr_t at = (uintptr_t)__builtin_return_address(0);
        if (!(at >= loaderFirst && at < loaderEnd)) {
            errno = ENOMEM;
            return NULL;
        }
    }
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    if (shortHere(size, __builtin_return_address(0))) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    if (shortHere(size, __builtin_return_address(0))) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    if (shortHere(size, __builtin_return_address(0))) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (shortHere(size, __builtin_return_address(0))) return ENOMEM;
    void* block = __libc_memalign(alignment, size);
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}
