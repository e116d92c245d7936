#pragma once

// The registry of process-wide caches, so that a host can let them all go
// when a scene closes and ask how much they hold. Each cache keeps its own
// entries, lock and budget; the registry only knows how to empty and weigh it.

#include <cstddef>
#include <functional>
#include <string>

namespace quorvane {

struct NamedCacheEntry {
    std::string name;
    // Empties the cache; may be empty.
    std::function<void()> clear;
    // What the cache holds in bytes; may be empty (the cache counts as 0).
    std::function<std::size_t()> bytes;
};

// Appends an entry (a null name registers ""). Entries are never removed and
// names are not keys: registering twice gives two entries. Call once per
// cache, on its first use.
void registerNamedCache(const char* name, std::function<void()> clear, std::function<std::size_t()> bytes);

// The bytes the registered caches report plus those the array pools hold. An
// estimate: caches without a byte callback count as nothing.
std::size_t processCacheBytes();

// Empties every registered cache, then the array pools. Callbacks run without
// any registry lock, so one may register another cache; an entry added while
// this runs is not cleared by it. A callback's exception stops it at once.
void releaseProcessCaches();

// Empties only the array pools.
void releaseArrayPools();

}  // namespace quorvane
