#include <quorvane/foundation/large_block_gate.h>

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/standard_streams.h>

#include "foundation/heap_in_use.h"
#include "foundation/threads/machine_memory.h"
#include "foundation/threads/system_memory_room.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace quorvane {

// The process's idle array pools and named caches (named_cache.h), where the
// program has them: let go of without waiting on any lock. The thread that
// asks for a block may hold a cache's own lock (a brush alpha's while it
// builds one, a cache's while it copies an entry out), so a cache is emptied
// only where its lock is free at once and passed over where it is busy; one
// whose entries a caller still holds keeps them alive for that caller (they
// are shared), only the cache's hold goes. The results of parked work are not
// let go of here: their release takes the graph's locks, which the asking
// thread may hold; the steps' asks and a refusal's answer let them go,
// outside every lock.
std::size_t releaseIdleArrays() noexcept __attribute__((weak));
std::size_t releaseNamedCachesUnlessBusy() noexcept __attribute__((weak));

namespace {

// Taken with the group's lock file for one reading and the granting and
// touching of one block. Held briefly, and no other lock is taken under it
// but the lock file's. Built before any code runs (its constructor is a
// constant one), so blocks the statics' making takes pass it too.
std::mutex theGateMutex;

std::mutex& gateMutex() { return theGateMutex; }

// The group lock file's descriptor, its name, and the process it was
// opened by: a forked child shares its parent's open file, and with it the
// parent's hold of the lock, so it opens its own; a process moved to another
// group opens that group's. Read and changed under the gate's mutex.
int lockFd = -1;
pid_t lockOwner = 0;
char lockName[1200];
// The lock file the descriptor was opened on: a host that closes
// descriptors it did not open (a daemon's start, a sandbox's) may give the
// number to a file of its own, whose lock the gate's unlocking would let go.
dev_t lockDevice = 0;
ino_t lockInode = 0;
std::atomic<bool> lockUnusable{false};

// The thread holding the gate, for a block its own taking asks for (a new
// handler's). No thread-local state: the gate serves threads started short
// of their thread-local data too, where the loader cannot make any.
std::atomic<pthread_t> gateHolder{};
std::atomic<bool> gateHeld{false};
// The mid-sized blocks taken since the room was last read.
std::atomic<uint64_t> midSinceRead{0};

std::atomic<uint64_t> refusedBytes{0}, refusedRoom{0};

// The last block of C code's the gate refused on this thread, and the room
// it found. Kept apart from the process's note above, which any thread's
// operator new reads and any thread's granted block clears: a decoder's
// refusal on one thread is neither said in another thread's shortage nor
// cleared by another thread's block before its own decoding's words are
// made. C code runs on threads whose thread-local data is made.
struct Refusal {
    uint64_t bytes = 0, room = 0;
};
thread_local Refusal tCRefusal;

struct MadeAtLoad {
    MadeAtLoad() { detail::keepAcrossFork(gateMutex()); }
} madeAtLoad;

uint64_t fnv1a(const char* text) noexcept {
    uint64_t hash = 1469598103934665603ull;
    for (; *text; ++text) hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
    return hash;
}

// The lock file at `name`, opened for this user alone: -1 where none can be
// had there. Another user's file, or no file (a FIFO, a folder), at the
// name is not taken as the lock: whoever holds it could stop this process.
int openLockFile(const char* name, struct stat& status) noexcept {
    const int fd = openAboveStandardStreams(
        [&] { return ::open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600); });
    if (fd < 0) return -1;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the kept descriptor is still the lock file it was opened on.
bool lockFdIsOurs() noexcept {
    struct stat status {};
    return ::fstat(lockFd, &status) == 0 && status.st_dev == lockDevice && status.st_ino == lockInode;
}

// The lock file of the process's shared group; -1 without a group limit or
// where no file can be had (the gate then serves this process alone). Under
// /dev/shm, or under /tmp where /dev/shm takes none (read-only, missing, or
// its name not a file of this user's), so that jobs of one group still take
// the gate in turn: each of them falls back alike.
// The process's shared group, found afresh only where the process may have
// moved (its /proc/self/cgroup reads otherwise than when it was last found),
// or a limit above it may have been set since (once a second): the walk of
// every group's limit is a dozen records, at every block. Under the gate's
// mutex.
std::size_t sharedGroup(char* group, std::size_t size) noexcept {
    static char lastList[4096], lastGroup[1024];
    static std::size_t lastLength = 0;
    static const char* lastRoot = nullptr;
    static pid_t lastPid = 0;
    static timespec lastAt{};
    const char* root = detail::systemRecordsRoot();
    char path[1100], list[sizeof lastList];
    if (std::snprintf(path, sizeof path, "%s/proc/self/cgroup", root) >= int(sizeof path) ||
        detail::kernelRecordText(path, list, sizeof list) == 0)
        list[0] = '\0';
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const pid_t self = ::getpid();
    const bool fresh = lastPid == self && lastRoot == root && std::strcmp(list, lastList) == 0 &&
                       now.tv_sec - lastAt.tv_sec < 1 && list[0] != '\0';
    if (!fresh) {
        lastLength = detail::sharedMemoryGroup(lastGroup, sizeof lastGroup);
        std::memcpy(lastList, list, sizeof list);
        lastRoot = root;
        lastPid = self;
        lastAt = now;
    }
    if (lastLength == 0 || lastLength >= size) return 0;
    std::memcpy(group, lastGroup, lastLength + 1);
    return lastLength;
}

int groupLockFd() noexcept {
    char group[1024], name[sizeof lockName], fallback[sizeof lockName];
    if (sharedGroup(group, sizeof group) == 0 || !detail::gateLockName(group, name, sizeof name))
        return -1;
    const bool hasFallback = detail::gateLockName(group, fallback, sizeof fallback, true) && std::strcmp(fallback, name) != 0;
    const pid_t self = ::getpid();
    // A descriptor the host closed or gave to a file of its own is no longer
    // the gate's to use or close; a forked child's copy of its parent's is
    // the child's to close.
    const bool kept = lockFd >= 0 && lockFdIsOurs();
    if (kept && lockOwner == self &&
        (std::strcmp(name, lockName) == 0 || (hasFallback && std::strcmp(fallback, lockName) == 0)))
        return lockFd;
    if (kept) ::close(lockFd);
    lockFd = -1;
    lockOwner = self;
    struct stat status {};
    int fd = openLockFile(name, status);
    const char* opened = name;
    if (fd < 0 && hasFallback) {
        fd = openLockFile(fallback, status);
        opened = fallback;
    }
    if (fd < 0) return -1;
    std::memcpy(lockName, opened, sizeof lockName);
    lockDevice = status.st_dev;
    lockInode = status.st_ino;
    lockFd = fd;
    return fd;
}

// Set once the lock was awaited in full without being had, cleared when it
// is had again.
std::atomic<bool> lockStuck{false};

// The group's lock, awaited for a bounded time: a job of this program stuck
// while holding it (stopped by a debugger) leaves the others to read the
// room alone rather than wait for ever. Once one wait ran out, the next are
// short until the lock is had again: a holder that stays stuck would
// otherwise cost every block two seconds, a job of thousands of blocks hours.
class GroupLock {
public:
    GroupLock() : fd_(lockUnusable.load(std::memory_order_relaxed) ? -1 : groupLockFd()) {
        if (fd_ < 0) return;
        // A millisecond each.
        const int tries = lockStuck.load(std::memory_order_relaxed) ? 20 : 2000;
        for (int tried = 0; tried < tries; ++tried) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                lockStuck.store(false, std::memory_order_relaxed);
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                lockUnusable.store(true, std::memory_order_relaxed);
                return;
            }
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
        lockStuck.store(true, std::memory_order_relaxed);
    }
    ~GroupLock() {
        if (held_) ::flock(fd_, LOCK_UN);
    }
    GroupLock(const GroupLock&) = delete;
    GroupLock& operator=(const GroupLock&) = delete;

private:
    int fd_;
    bool held_ = false;
};

// Every page of the block charged to the group now: asked of the kernel in
// one call, or written page by page (each page's first byte written with
// itself) where the kernel has no such call.
void touchEveryPage(void* block, std::size_t bytes) noexcept {
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const uintptr_t page = pageSize > 0 ? uintptr_t(pageSize) : 4096;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block), end = begin + bytes;
    const uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
    if (last > first && ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0) return;
    for (uintptr_t at = first; at < last; at += page) {
        volatile unsigned char* byte = reinterpret_cast<volatile unsigned char*>(at);
        *byte = *byte;
    }
}

// The room for a block now, read afresh.
uint64_t roomNow() { return detail::availableMemoryBytes(0); }

void refuse(uint64_t bytes, uint64_t room, Refusal* own) noexcept {
    if (own) {
        own->bytes = bytes;
        own->room = room;
        return;
    }
    refusedRoom.store(room, std::memory_order_relaxed);
    refusedBytes.store(bytes, std::memory_order_release);
}

void granted(Refusal* own) noexcept {
    if (own)
        own->bytes = 0;
    else
        refusedBytes.store(0, std::memory_order_relaxed);
}

}  // namespace

namespace detail {

bool gateLockName(const char* group, char* out, std::size_t size, bool fallback) noexcept {
    // Under the stand-in records' root while a test sets one.
    const char* root = systemRecordsRoot();
    char folder[1100];
    struct stat status {};
    std::snprintf(folder, sizeof folder, "%s/dev/shm", root);
    if (fallback || ::stat(folder, &status) != 0 || !S_ISDIR(status.st_mode))
        std::snprintf(folder, sizeof folder, "%s/tmp", root);
    const int length = std::snprintf(out, size, "%s/quorvane-memory-%lu-%016llx.lock", folder,
                                     static_cast<unsigned long>(::geteuid()),
                                     static_cast<unsigned long long>(fnv1a(group)));
    return length > 0 && static_cast<std::size_t>(length) < size;
}

}  // namespace detail

namespace {

// The gate's work for a block of `bytes` that `take()` allocates (or gives
// null, or throws): for an operator new's block and for C code's alike. A
// refusal is noted in `own` where it is given (C code's, this thread's),
// in the process's note otherwise.
template <typename Take>
void* passGate(std::size_t bytes, Take&& take, Refusal* own = nullptr) {
    if (bytes < kGatedBlockBytes) {
        if (bytes < kMidBlockBytes) return take();
        const uint64_t since = midSinceRead.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (since < kMidBlocksBetweenReads) return take();
        midSinceRead.store(0, std::memory_order_relaxed);
        // The blocks taken between readings are what the slack beside each
        // large block leaves for: once the room is below half of it, the
        // next is refused.
        const uint64_t room = roomNow();
        if (room < kGateSlackBytes / 2) {
            // The room said is what lies past the half kept back, as a
            // large block's refusal says what lies past its slack: the
            // block is more than that, which the words must bear out.
            refuse(bytes, 0, own);
            return nullptr;
        }
        return take();
    }
    // A block the gate's own work asks for (a new handler run by the
    // taking) is taken as it is: the gate is this thread's already.
    if (gateHeld.load(std::memory_order_acquire) && pthread_equal(gateHolder.load(std::memory_order_relaxed), pthread_self()))
        return take();
    const uint64_t needed = sizeSum(uint64_t(bytes), kGateSlackBytes);
    bool released = false;
    for (;;) {
        {
            const std::lock_guard<std::mutex> process(gateMutex());
            struct Holding {
                Holding() {
                    gateHolder.store(pthread_self(), std::memory_order_relaxed);
                    gateHeld.store(true, std::memory_order_release);
                }
                ~Holding() { gateHeld.store(false, std::memory_order_release); }
            } holding;
            const GroupLock group;
            const uint64_t room = roomNow();
            if (room >= needed) {
                void* block = take();
                if (block) {
                    touchEveryPage(block, bytes);
                    granted(own);
                }
                return block;
            }
            if (released) {
                refuse(bytes, room > kGateSlackBytes ? room - kGateSlackBytes : 0, own);
                return nullptr;
            }
        }
        // What the process holds idle goes, outside the gate, and the pages
        // of the blocks it freed go back to the system, so that the group's
        // use no longer counts them.
        released = true;
        if (releaseIdleArrays) (void)releaseIdleArrays();
        if (releaseNamedCachesUnlessBusy) (void)releaseNamedCachesUnlessBusy();
#if QV_PLAIN_MALLOC
        ::malloc_trim(0);
#endif
    }
}

}  // namespace

void* gatedBlock(std::size_t bytes, void* (*take)(std::size_t, std::size_t), std::size_t alignment) {
    return passGate(bytes, [&] { return take(bytes, alignment); });
}

bool lastGateRefusal(uint64_t& bytes, uint64_t& room) noexcept {
    bytes = refusedBytes.exchange(0, std::memory_order_acq_rel);
    room = refusedRoom.load(std::memory_order_relaxed);
    return bytes != 0;
}

bool lastCBlockRefusal(uint64_t& bytes, uint64_t& room) noexcept {
    Refusal& own = tCRefusal;
    bytes = own.bytes;
    room = own.room;
    own = Refusal{};
    return bytes != 0;
}

}  // namespace quorvane

// C code's blocks (a decoder's buffers, an inflater's window): malloc's
// own, so that the gated free, free and realloc all take them, whichever
// program they run in, gated operator new or not.
extern "C" {

void* quorvane_gated_malloc(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    return quorvane::passGate(bytes, [&] { return std::malloc(bytes); }, &quorvane::tCRefusal);
}

void* quorvane_gated_calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    const std::size_t bytes = count * size == 0 ? 1 : count * size;
    return quorvane::passGate(bytes, [&] { return std::calloc(1, bytes); }, &quorvane::tCRefusal);
}

void* quorvane_gated_realloc(void* block, std::size_t bytes) {
    if (!block) return quorvane_gated_malloc(bytes);
    if (bytes == 0) bytes = 1;
    // A small block, or one that shrinks, takes no room worth a reading;
    // one that grows may be moved and copied, the old held beside the new
    // until the copy is done, so its whole new size passes the gate as a
    // fresh block would. The old block stays whole where it is refused, as
    // realloc leaves it.
    if (bytes < quorvane::kMidBlockBytes) return std::realloc(block, bytes);
#if defined(__GLIBC__)
    if (bytes <= ::malloc_usable_size(block)) return std::realloc(block, bytes);
#endif
    return quorvane::passGate(bytes, [&] { return std::realloc(block, bytes); }, &quorvane::tCRefusal);
}

void quorvane_gated_free(void* block) { std::free(block); }

}  // extern "C"
