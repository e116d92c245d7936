#pragma once

// A process-wide cache of immutable builds: weak references by key plus one
// strong reference to the entry built last, so a table lives while anyone
// holds it and the latest survives a short gap between users.

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/named_cache.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quorvane::detail {

// Only for caches that live to the end of the process: a forked child keeps
// the entries (every value is whole once stored), and the lock, held only
// over the map, crosses the fork with them.
template <typename Key, typename Value>
class SharedCache {
public:
    // Registered under `name` with the process's other caches, which a host
    // lets go of all at once: what users still hold stays theirs.
    explicit SharedCache(const char* name) {
        keepAcrossFork(mutex_.forkLock());
        registerNamedCacheGivingWay(name, [this](bool wait) { return clear(wait); }, nullptr);
    }
    SharedCache(const SharedCache&) = delete;
    SharedCache& operator=(const SharedCache&) = delete;

    std::shared_ptr<const Value> get(const Key& key, const std::function<std::shared_ptr<const Value>()>& build) {
        {
            std::lock_guard<CacheLock> lock(mutex_);
            const auto it = entries_.find(key);
            if (it != entries_.end())
                if (std::shared_ptr<const Value> live = it->second.lock()) return live;
        }
        // Built without the lock: two threads that miss at once both build,
        // and the later store wins.
        std::shared_ptr<const Value> made = build();
        std::shared_ptr<const Value> released;
        {
            std::lock_guard<CacheLock> lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end();)
                it = it->second.expired() ? entries_.erase(it) : std::next(it);
            entries_[key] = made;
            released = std::move(last_);
            last_ = made;
        }
        return made;
    }

    // Forgets every entry and lets the last one built go (after unlocking);
    // where `wait` is false, only where the lock is free now, and only the
    // last one goes: the others are held by users, so forgetting them frees
    // nothing and would have the next ask build a second copy of a table
    // still alive just as room is short. Whether it did.
    bool clear(bool wait = true) {
        std::shared_ptr<const Value> released;
        std::map<Key, std::weak_ptr<const Value>> old;
        const std::unique_lock<CacheLock> lock = clearingLock(mutex_, wait);
        if (!lock.owns_lock()) return false;
        if (wait) old.swap(entries_);
        released = std::move(last_);
        return true;
    }

private:
    CacheLock mutex_;
    std::map<Key, std::weak_ptr<const Value>> entries_;
    std::shared_ptr<const Value> last_;
};

}  // namespace quorvane::detail
