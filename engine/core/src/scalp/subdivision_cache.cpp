/*
 * Keeps the most recently used subdivision plans for the whole process, so meshes with equal
 * topology and levels share one plan. A lookup hashes the cage into a key, searches the list under
 * the mutex, and on a miss builds the plan unlocked and puts it at the front.
 */
#include <quorvane/hash.h>
#include <quorvane/named_cache.h>
#include <quorvane/subdivision.h>

#include <list>
#include <mutex>
#include <utility>

namespace quorvane {

namespace {

constexpr size_t kMaxPlans = 8;

struct PlanCache {
    std::mutex mutex;
    std::list<std::pair<uint64_t, std::shared_ptr<const SubdivisionPlan>>> entries;  // most recent first
};

PlanCache& planCache() {
    static PlanCache* cache = [] {
        auto* c = new PlanCache();  // lives to process exit, after any static user
        registerNamedCache(
            "subdivision plans",
            [c] {
                // Declared outside the locked block, so the plans are destroyed after the mutex is
                // released.
                decltype(c->entries) old;
                {
                    std::lock_guard<std::mutex> lock(c->mutex);
                    old.swap(c->entries);
                }
            },
            nullptr);
        return c;
    }();
    return *cache;
}

// Topology, polygons, UVs, pieces, point count and levels; never positions.
uint64_t planKey(const ScalpMesh& cage, int levels) {
    uint64_t k = 0x43a2d02f8c8f697ull;
    k = hashCombine(k, cage.topologyHash);
    k = hashCombine(k, cage.polygonsHash);
    k = hashCombine(k, cage.cornerUvsHash);
    k = hashCombine(k, cage.points.size());
    k = hashCombine(k, static_cast<uint64_t>(static_cast<int64_t>(levels)));
    // A cage without pieces keeps the key made of the values above.
    if (cage.piecesHash != 0) k = hashCombine(k, cage.piecesHash);
    return k;
}

}  // namespace

std::shared_ptr<const SubdivisionPlan> SubdivisionPlan::of(const ScalpMesh& cage, int levels) {
    PlanCache& cache = planCache();
    const uint64_t key = planKey(cage, levels);
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
            if (it->first != key) continue;
            // Moves the found node to the front without copying it, which keeps the list ordered
            // by last use.
            cache.entries.splice(cache.entries.begin(), cache.entries, it);
            return cache.entries.front().second;
        }
    }
    // Built without the lock: two threads missing together may both insert.
    std::shared_ptr<const SubdivisionPlan> plan = build(cage, levels);
    // Outlives the lock below, so a dropped plan is freed without holding up other threads.
    // Callers that still share it keep it alive.
    decltype(cache.entries) dropped;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.entries.emplace_front(key, plan);
        while (cache.entries.size() > kMaxPlans) dropped.splice(dropped.begin(), cache.entries, std::prev(cache.entries.end()));
    }
    return plan;
}

}  // namespace quorvane
