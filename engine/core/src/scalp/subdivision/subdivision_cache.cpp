/*
 * Hands out subdivision plans through a process-wide cache, so cages that differ only in positions
 * share one immutable plan. A request hashes the cage's topology inputs and level count into a
 * key; a hit promotes and returns the stored plan, while a miss builds one and inserts it under a
 * limit of eight.
 */
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/scalp/subdivision.h>

#include <utility>

namespace quorvane {

namespace {

constexpr size_t kMaxPlans = 8;

using PlanEntry = std::pair<uint64_t, std::shared_ptr<const SubdivisionPlan>>;
using PlanCache = ProcessCache<PlanEntry>;

PlanCache& planCache() {
    static BuiltOnce<PlanCache> cache;
    return processCacheOnce(cache, "subdivision plans");
}

// Topology, polygons, UVs, pieces, point count and levels; never positions.
uint64_t planKey(const ScalpMesh& cage, int levels) {
    uint64_t k = 0x43a2d02f8c8f697ull;
    k = hashCombine(k, cage.topologyHash);
    k = hashCombine(k, cage.polygonsHash);
    k = hashCombine(k, cage.cornerUvsHash);
    k = hashCombine(k, cage.points.size());
    k = hashCombine(k, static_cast<uint64_t>(static_cast<int64_t>(levels)));
    // A zero pieces hash is left out, so such a cage's key rests on the other inputs alone.
    if (cage.piecesHash != 0) k = hashCombine(k, cage.piecesHash);
    return k;
}

}  // namespace

std::shared_ptr<const SubdivisionPlan> SubdivisionPlan::of(const ScalpMesh& cage, int levels) {
    PlanCache& cache = planCache();
    const uint64_t key = planKey(cage, levels);
    if (const auto cached = cache.findAndPromote([key](const PlanEntry& entry) { return entry.first == key; })) {
        return cached->second;
    }
    // Built without the lock: two threads missing together may both insert.
    std::shared_ptr<const SubdivisionPlan> plan = build(cage, levels);
    // Reached only when build returns: if it throws, as for 4 levels, nothing is cached.
    cache.pushNewest(PlanEntry(key, plan), kMaxPlans);
    return plan;
}

}  // namespace quorvane
