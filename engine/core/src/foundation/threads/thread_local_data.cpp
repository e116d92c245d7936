#include "foundation/threads/thread_local_data.h"

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/memory_reserve.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include <link.h>
#include <pthread.h>

// The loader's entry that a module's code calls to reach its thread-local
// data, making the thread's block of it at the first call: {module, offset}.
extern "C" void* __tls_get_addr(void* index);

namespace quorvane::detail {

namespace {

struct TlsIndex {
    unsigned long module;
    unsigned long offset;
};

// The modules whose data the calling thread lacks, and their size.
struct Missing {
    static constexpr std::size_t kMost = 64;
    unsigned long modules[kMost];
    std::size_t count = 0;
    std::size_t bytes = 0;
};

// Reads only: the loader shows a thread's block of a module only where it
// was made, and makes none for the asking.
int noteMissing(dl_phdr_info* info, std::size_t, void* data) {
    if (info->dlpi_tls_modid == 0 || info->dlpi_tls_data != nullptr) return 0;
    Missing& missing = *static_cast<Missing*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_TLS)
            missing.bytes += info->dlpi_phdr[i].p_memsz + info->dlpi_phdr[i].p_align;
    if (missing.count < Missing::kMost) missing.modules[missing.count++] = info->dlpi_tls_modid;
    return 0;
}

// A thread whose data is made holds this key's value: reading it touches
// no thread-local data of a module.
pthread_key_t readyKey;
bool keyMade = false;
pthread_once_t keyOnce = PTHREAD_ONCE_INIT;

void makeKey() { keyMade = pthread_key_create(&readyKey, nullptr) == 0; }

// How many threads are inside the loader's walk or its making of a block,
// each holding one of the loader's locks. A forked child has the parent's
// count: where it is not 0 a lock of the loader may have been held at the
// fork by a thread the child does not have, and the child's own walk would
// wait for it for ever, so the child makes no walk of its own.
std::atomic<int> inLoader{0};

struct InLoader {
    InLoader() noexcept { inLoader.fetch_add(1, std::memory_order_acq_rel); }
    ~InLoader() { inLoader.fetch_sub(1, std::memory_order_acq_rel); }
    InLoader(const InLoader&) = delete;
    InLoader& operator=(const InLoader&) = delete;
};

bool loaderMayBeHeld() noexcept { return inForkedChild() && inLoader.load(std::memory_order_acquire) != 0; }

void walkLoader(Missing& missing) noexcept {
    const InLoader walking;
    dl_iterate_phdr(noteMissing, &missing);
}

bool missingNone() noexcept {
    Missing missing;
    walkLoader(missing);
    return missing.count == 0;
}

// The trial asks for far more than the blocks, from the same arena and past
// the per-thread cache of freed blocks their allocation does not look in,
// so that its room is still there when they are made.
bool roomFor(std::size_t bytes) noexcept {
    const std::size_t trial = bytes * 2 + (std::size_t(64) << 10);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (void* room = std::calloc(1, trial)) {
            std::free(room);
            return true;
        }
        giveUpMemoryReserve();
    }
    return false;
}

}  // namespace

bool readyThreadLocalData() noexcept {
    pthread_once(&keyOnce, makeKey);
    if (keyMade && pthread_getspecific(readyKey) != nullptr) return true;
    // Its first touch makes each block, as before there was this walk.
    if (loaderMayBeHeld()) return true;
    Missing missing;
    walkLoader(missing);
    if (missing.count != 0) {
        if (!roomFor(missing.bytes)) return false;
        // Outside the loader's walk: making a block takes the loader's own
        // lock of thread-local data.
        const InLoader making;
        for (std::size_t i = 0; i < missing.count; ++i) {
            TlsIndex index{missing.modules[i], 0};
            (void)__tls_get_addr(&index);
        }
        // More modules than the list holds: their turn comes next time.
        if (missing.count == Missing::kMost && !missingNone()) return readyThreadLocalData();
    }
    // Without the mark (no room for the key's second level) the walk above
    // answers each time.
    static int mark = 0;
    if (keyMade) (void)pthread_setspecific(readyKey, &mark);
    return true;
}

}  // namespace quorvane::detail
