#pragma once

// The registry of process-wide caches, so that a host can let them all go
// when a scene closes and ask how much they hold. Each cache keeps its own
// entries, lock and budget; the registry only knows how to empty and weigh it.

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/fork_guard.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane {

struct NamedCacheEntry {
    std::string name;
    // Empties the cache; may be empty.
    std::function<void()> clear;
    // What the cache holds in bytes; may be empty (the cache counts as 0).
    std::function<std::size_t()> bytes;
    // Empties the cache only where its lock is free at once, never waiting:
    // false where it is busy (held by another thread, or by the one asking)
    // and left as it is. May be empty: such a cache only goes by `clear`.
    std::function<bool()> clearUnlessBusy;
};

// Appends an entry (a null name registers ""). Entries are never removed and
// names are not keys: registering twice gives two entries. Call once per
// cache, on its first use.
void registerNamedCache(const char* name, std::function<void()> clear, std::function<std::size_t()> bytes);
// As registerNamedCache, for a cache that can also be emptied without
// waiting: `clear(wait)` empties it, awaiting its lock where `wait`, else
// only where the lock is free at once (see clearingLock), and says whether
// it did.
void registerNamedCacheGivingWay(const char* name, std::function<bool(bool wait)> clear,
                                 std::function<std::size_t()> bytes);
// A cache's lock, which knows the thread holding it. The large-block gate is
// asked for a block by whatever thread needs one, also one that holds a
// cache's lock (a cache filling itself, or copying an entry out): such a lock
// must read as busy to that thread without being tried, since a plain mutex
// tried by its own holder is undefined (it may succeed, or deadlock under a
// checking build). A BasicLockable for std::lock_guard and std::unique_lock.
class CacheLock {
public:
    void lock() {
        mutex_.lock();
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        holder_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    // Whether this thread holds it. Only the holder writes its own id, and
    // clears it before letting go, so no other thread's store reads as ours.
    bool heldHere() const { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // The plain mutex, for keepAcrossFork: the fork's handlers take and
    // release it directly, the holder staying none across the fork.
    std::mutex& forkLock() { return mutex_; }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> holder_{};
};

// A cache's lock for letting its entries go: awaited where `wait`, else had
// only where it is free now. The latter serves the large-block gate, whose
// thread may hold that very lock, which it must never wait for nor try. Held
// by the asking thread, it reads as busy either way: a release of every
// cache run under one of them (a shortage met while the cache fills itself)
// passes that cache over rather than waiting on itself for ever.
inline std::unique_lock<CacheLock> clearingLock(CacheLock& lock, bool wait) {
    if (lock.heldHere()) return std::unique_lock<CacheLock>(lock, std::defer_lock);
    if (wait) return std::unique_lock<CacheLock>(lock);
    return std::unique_lock<CacheLock>(lock, std::try_to_lock);
}
// Empties every cache whose lock is free at once (clearUnlessBusy), passing
// over the busy ones and those that can only be awaited, without waiting on
// any lock: what a large block that does not fit lets go of before it is
// refused, on whatever thread asks for it. The caches emptied.
std::size_t releaseNamedCachesUnlessBusy() noexcept;
namespace detail {
// The names of the registered caches that can only be awaited (none of the
// engine's own should be): for the test that walks them.
std::vector<std::string> namedCachesOnlyAwaited();
}  // namespace detail

// The bytes the registered caches report plus those the array pools hold. An
// estimate: caches without a byte callback count as nothing.
std::size_t processCacheBytes();

// Empties every registered cache, then the array pools. Callbacks run without
// any registry lock, so one may register another cache; an entry added while
// this runs is not cleared by it. A callback's exception stops it at once.
void releaseProcessCaches();

// Empties only the array pools.
void releaseArrayPools();

// What the process holds idle and lets go of before any refusal for want of
// memory, the memory rule's and a failed allocation's alike: every
// registered cache (what it holds is made again on demand), the results of
// parked work (kept_results.h) and the array pools. The bytes the pools and
// the parked work gave back: theirs are the process's alone, where a
// cache's entries may still be held by their users (the room they leave is
// what the system then counts). A cache that cannot be emptied is left as
// it is.
std::size_t releaseIdleMemory() noexcept;

// The part of releaseIdleMemory that a failed allocation runs first, from
// the new handler, before the memory reserve goes: the array pools, each
// passed over whose lock is taken. Allocates nothing. The bytes freed.
std::size_t releaseIdleArrays() noexcept;

// What a call that ran out of memory does before it runs again or answers:
// lets go of what the process holds idle (releaseIdleMemory) and holds the
// memory reserve again, so the next try has the room the first one had.
void releaseCachesAfterShortage() noexcept;

// A small process-wide cache: entries under one lock, most recent first.
// Entries that leave it are destroyed after unlocking, so freeing a large
// one never holds up other threads' lookups.
template <typename Entry>
class ProcessCache {
public:
    // The first entry `match` accepts, copied out; the order is unchanged.
    template <typename Match>
    std::optional<Entry> find(Match match) {
        const std::lock_guard<CacheLock> lock(mutex_);
        for (const Entry& entry : entries_)
            if (match(entry)) return entry;
        return std::nullopt;
    }

    // As find, and the entry found becomes the most recent.
    template <typename Match>
    std::optional<Entry> findAndPromote(Match match) {
        const std::lock_guard<CacheLock> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!match(*it)) continue;
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front();
        }
        return std::nullopt;
    }

    // Puts `entry` first and lets the oldest beyond `capacity` go.
    void pushNewest(Entry entry, std::size_t capacity) {
        std::list<Entry> dropped;  // declared before the lock: freed after unlocking
        const std::lock_guard<CacheLock> lock(mutex_);
        entries_.push_front(std::move(entry));
        while (entries_.size() > capacity) dropped.splice(dropped.begin(), entries_, std::prev(entries_.end()));
    }

    // The sum of `bytesOf(entry)` over the entries.
    template <typename Bytes>
    std::size_t bytes(Bytes bytesOf) {
        const std::lock_guard<CacheLock> lock(mutex_);
        std::size_t sum = 0;
        for (const Entry& entry : entries_) sum += bytesOf(entry);
        return sum;
    }

    void clear() { clear(true); }
    // Where `wait` is false, only where the lock is free now (clearingLock);
    // whether it was emptied.
    bool clear(bool wait) {
        std::list<Entry> old;  // declared before the lock: freed after unlocking
        const std::unique_lock<CacheLock> lock = clearingLock(mutex_, wait);
        if (!lock.owns_lock()) return false;
        old.swap(entries_);
        return true;
    }

    // In a forked child: the entries are let go of unread (a thread of the
    // parent may have been changing the list, or be still building inside
    // an entry's object) and the lock is built afresh.
    void forgetInForkedChild() {
        detail::remakeInPlace(entries_);
        detail::remakeInPlace(mutex_);
    }

private:
    CacheLock mutex_;
    std::list<Entry> entries_;
};

// A function's process cache, made on its first use without a static's
// guard, begun afresh in a forked child, and registered under `name`, so
// that statics can still use and release it while the process exits, and a
// host lets it go with the others and weighs it by `bytesOf` (an entry's
// bytes; none: it counts as nothing):
//     static BuiltOnce<ProcessCache<Entry>> cache;
//     return processCacheOnce(cache, "name");
template <typename Entry>
ProcessCache<Entry>& processCacheOnce(BuiltOnce<ProcessCache<Entry>>& slot, const char* name,
                                      std::size_t (*bytesOf)(const Entry&) = nullptr) {
    return slot.getAllocated([name, bytesOf] {
        auto* cache = new ProcessCache<Entry>();
        detail::forgetInForkedChild(
            [](void* made) { static_cast<ProcessCache<Entry>*>(made)->forgetInForkedChild(); }, cache);
        std::function<std::size_t()> bytes;
        if (bytesOf) bytes = [cache, bytesOf] { return cache->bytes(bytesOf); };
        registerNamedCacheGivingWay(
            name, [cache](bool wait) { return cache->clear(wait); }, std::move(bytes));
        return cache;
    });
}

}  // namespace quorvane
