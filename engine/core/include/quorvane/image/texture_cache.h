#pragma once

// The process-wide cache of decoded textures: entries keyed by path (or UDIM
// pattern) and file stamp, least recently used first out once the total
// passes the byte budget (QUORVANE_TEXTURE_CACHE_MB, 1 GiB when unset).
// Registered as "textures" among the named caches.

#include <quorvane/foundation/named_cache.h>
#include <quorvane/image/texture.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quorvane {

class TextureCache {
public:
    // A budget of 0 reads it from the environment on first need.
    explicit TextureCache(uint64_t budgetBytes = 0) : budget_(budgetBytes) {}
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // The entry's texture when its stamp matches; a stale entry is dropped.
    std::shared_ptr<const Texture> get(const std::string& key, uint64_t stamp);
    // Stores (replacing the key's entry), then evicts the oldest entries to
    // the budget; the newest is never evicted.
    void put(const std::string& key, uint64_t stamp, std::shared_ptr<const Texture> texture);
    void clear();
    // Where `wait` is false, only where its lock is free now; whether it was.
    bool clear(bool wait);
    uint64_t bytes() const;
    uint64_t budget() const;
    // In a forked child: the entries are let go of unread (a thread of the
    // parent may have been changing them, or be loading a tile under a
    // texture's own lock) and the lock is built afresh; the budget stays.
    void forgetInForkedChild();

private:
    struct Entry {
        uint64_t stamp = 0;
        std::shared_ptr<const Texture> texture;
        std::list<std::string>::iterator lruPosition;
    };

    uint64_t totalLocked() const;

    mutable CacheLock mutex_;
    std::map<std::string, Entry> entries_;
    std::list<std::string> lru_;  // most recent first
    uint64_t budget_;
};

// The process's cache; the first call registers it as "textures".
TextureCache& textureCache();

// The budget in bytes that QUORVANE_TEXTURE_CACHE_MB gives, read now: unset
// gives 1024 MiB; a value read as a decimal integer of 0 or less (a word
// included) gives 1 MiB.
uint64_t textureCacheBudgetFromEnvironment();

}  // namespace quorvane
