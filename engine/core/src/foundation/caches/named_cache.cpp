#include <quorvane/foundation/named_cache.h>

#include <quorvane/foundation/cow_array.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/kept_results.h>
#include <quorvane/foundation/memory_reserve.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvane {

namespace detail {
// The pools made so far (array_pool.cpp): releaseIdleArrays makes none, since
// the allocation that makes one may be what runs it.
std::size_t releaseMadePools() noexcept;
}  // namespace detail

namespace {

struct CacheRegistry {
    CacheLock mutex;
    std::vector<NamedCacheEntry> entries;
};

// Never destroyed, so caches can still be released while statics die at exit.
CacheRegistry& registry() {
    static BuiltOnce<CacheRegistry> instance;
    return instance.getAllocated([] {
        auto* made = new CacheRegistry;
        // A forked child keeps every entry: a cache registers only once.
        detail::keepAcrossFork(made->mutex.forkLock());
        return made;
    });
}

// Callbacks run on a copy, outside the lock, so they may take their own
// cache's lock or register further caches without waiting on the registry.
std::vector<NamedCacheEntry> entriesSnapshot() {
    CacheRegistry& r = registry();
    const std::lock_guard<CacheLock> lock(r.mutex);
    return r.entries;
}

// Each pool once, in a fixed order.
std::size_t arrayPoolBytesHeld() {
    return detail::ArrayPool<Vec3f>::instance().bytesHeld() + detail::ArrayPool<float>::instance().bytesHeld() +
           detail::ArrayPool<uint64_t>::instance().bytesHeld() + detail::ArrayPool<StrandRoot>::instance().bytesHeld() +
           detail::ArrayPool<Vec3f>::workArrays().bytesHeld() + detail::ArrayPool<uint64_t>::workArrays().bytesHeld() +
           detail::ArrayPool<StrandRoot>::workArrays().bytesHeld();
}

}  // namespace

void registerNamedCache(const char* name, std::function<void()> clear, std::function<std::size_t()> bytes) {
    NamedCacheEntry entry{name ? std::string(name) : std::string(), std::move(clear), std::move(bytes), nullptr};
    CacheRegistry& r = registry();
    const std::lock_guard<CacheLock> lock(r.mutex);
    r.entries.push_back(std::move(entry));
}

void registerNamedCacheGivingWay(const char* name, std::function<bool(bool wait)> clear,
                                 std::function<std::size_t()> bytes) {
    std::function<void()> awaited;
    std::function<bool()> unlessBusy;
    if (clear) {
        awaited = [clear] { clear(true); };
        unlessBusy = [clear] { return clear(false); };
    }
    NamedCacheEntry entry{name ? std::string(name) : std::string(), std::move(awaited), std::move(bytes),
                          std::move(unlessBusy)};
    CacheRegistry& r = registry();
    const std::lock_guard<CacheLock> lock(r.mutex);
    r.entries.push_back(std::move(entry));
}

std::size_t releaseNamedCachesUnlessBusy() noexcept {
    std::size_t emptied = 0;
    try {
        // The registry's own lock is not awaited either: the asking thread
        // may be registering a cache.
        std::vector<NamedCacheEntry> entries;
        {
            CacheRegistry& r = registry();
            const std::unique_lock<CacheLock> lock = clearingLock(r.mutex, false);
            if (!lock.owns_lock()) return 0;
            entries = r.entries;
        }
        for (const NamedCacheEntry& entry : entries) {
            if (!entry.clearUnlessBusy) continue;
            try {
                emptied += entry.clearUnlessBusy() ? 1 : 0;
            } catch (...) {
                // A cache that could not be emptied keeps what it holds.
            }
        }
    } catch (...) {
        // No room to list the caches: what went so far went.
    }
    return emptied;
}

std::vector<std::string> detail::namedCachesOnlyAwaited() {
    std::vector<std::string> names;
    for (const NamedCacheEntry& entry : entriesSnapshot())
        if (entry.clear && !entry.clearUnlessBusy) names.push_back(entry.name);
    return names;
}

std::size_t processCacheBytes() {
    std::size_t total = 0;
    for (const NamedCacheEntry& entry : entriesSnapshot())
        if (entry.bytes) total += entry.bytes();
    return total + arrayPoolBytesHeld();
}

void releaseProcessCaches() {
    for (const NamedCacheEntry& entry : entriesSnapshot())
        if (entry.clear) entry.clear();
    releaseArrayPools();
}

void releaseArrayPools() {
    detail::ArrayPool<Vec3f>::instance().release();
    detail::ArrayPool<float>::instance().release();
    detail::ArrayPool<uint64_t>::instance().release();
    detail::ArrayPool<StrandRoot>::instance().release();
    detail::ArrayPool<Vec3f>::workArrays().release();
    detail::ArrayPool<uint64_t>::workArrays().release();
    detail::ArrayPool<StrandRoot>::workArrays().release();
}

std::size_t releaseIdleArrays() noexcept { return detail::releaseMadePools(); }

std::size_t releaseIdleMemory() noexcept {
    try {
        for (const NamedCacheEntry& entry : entriesSnapshot()) {
            if (!entry.clear) continue;
            try {
                entry.clear();
            } catch (...) {
                // A cache that could not be emptied keeps what it holds; the
                // others and the pools still go.
            }
        }
    } catch (...) {
        // No room to list the caches: the pools still go.
    }
    // The node results of work no call is on (a server's other open grooms)
    // are made again when next asked: they go before the process refuses,
    // and what the heap got back is the process's alone.
    const std::size_t results = releaseParkedResults();
    const std::size_t arrays = releaseIdleArrays();
    return results > SIZE_MAX - arrays ? SIZE_MAX : results + arrays;
}

void releaseCachesAfterShortage() noexcept {
    releaseIdleMemory();
    holdMemoryReserve();
}

}  // namespace quorvane
