/*
 * Finds the strands a planned run starts from and the evaluated strands it has to end at, out of
 * the results the graph kept. runBaseStrands takes the run's start, sends it through mergeBase at
 * each Merge stage, then checks that the passed-over nodes left the strands alone and that start
 * and output share one layout. Nothing is evaluated here, so a result that was not kept ends in a
 * refusal with its reason in `why`. mergeBase keeps its last result for the whole process, under a
 * lock, so asking again with the same strands gives the same pointer.
 */
#include "quorvane/foundation/built_once.h"
#include "quorvane/look/strand_layout.h"

#include <cstring>
#include <mutex>

#include "quorvane/look/gpu_node_types.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_plan_helpers.h"
#include "quorvane/look/look_plan_passes.h"
#include "quorvane/graph/operator.h"
#include "quorvane/foundation/fork_guard.h"
#include "quorvane/foundation/named_cache.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

// Has to match the stage kind a chain gives a Merge: otherwise runBaseStrands would skip
// mergeBase, and the layout check would refuse a run whose Merge adds strands.
constexpr int32_t kMerge = 26;

// The one result mergeBase keeps, for the base and Merge result it came from.
struct MergeBaseCache {
    // Guards the three pointers below, which are replaced together.
    CacheLock mutex;
    // Weak, so the cache keeps neither input alive. Compared through lock(), an expired entry
    // cannot match a new set that lands at the old address.
    std::weak_ptr<const StrandSet> base;
    std::weak_ptr<const StrandSet> merged;
    std::shared_ptr<const StrandSet> result;
};

MergeBaseCache& mergeBaseCache() {
    static BuiltOnce<MergeBaseCache> cache;
    return cache.getAllocated([] {
        auto* made = new MergeBaseCache;
        // Begun empty in a forked child: a thread of the parent may have been
        // storing a result under the lock.
        detail::forgetInForkedChild([](void* c) { detail::remakeInPlace(*static_cast<MergeBaseCache*>(c)); }, made);
        registerNamedCacheGivingWay(
            "merge bases",
            [made](bool wait) {
                // Must be declared before the lock: locals are destroyed in reverse order, so the
                // strands go after the mutex is free.
                std::shared_ptr<const StrandSet> released;  // freed after unlocking
                const std::unique_lock<CacheLock> lock = clearingLock(made->mutex, wait);
                if (!lock.owns_lock()) return false;
                // Giving way to a block that does not fit, a result a user
                // still holds stays: letting it go frees nothing, and the next
                // merge would make it a second time just as room is short.
                if (!wait && made->result.use_count() > 1) return true;
                released = std::move(made->result);
                made->base.reset();
                made->merged.reset();
                return true;
            },
            nullptr);
        return made;
    });
}

// Equal counts are not enough: strands of 3 and 5 points and strands of 5 and 3 agree in both
// counts, and the offsets tell them apart.
bool sameLayout(const StrandSet& a, const StrandSet& b) {
    return a.strandCount() == b.strandCount() && a.pointCount() == b.pointCount() && a.offsets() == b.offsets();
}

// The node hands the strands at its followed input on, points and layout.
bool keepsStrands(const GraphDocument& doc, uint32_t node) {
    const Graph& graph = doc.graph;
    const std::size_t input = switchIndex(graph, node);
    if (upstreamNode(graph, node, input) == 0) return false;
    const std::shared_ptr<const StrandSet> out = cachedStrands(graph, node);
    const std::shared_ptr<const StrandSet> in = cachedInputStrands(graph, node, input);
    if (!out || !in) return false;
    if (out == in) return true;
    // Compares the storage, not the values: a node that wrote equal positions into an array of its
    // own counts as changing the strands.
    return gpuPassesThrough(graph.operatorOf(node).typeName()) && out->positionsStorage() == in->positionsStorage() &&
           out->offsets() == in->offsets();
}

}  // namespace

// Sets base and output on success alone; on failure they keep what the caller had and why says
// what stopped the run.
bool runBaseStrands(const GraphDocument& doc, const LookChain& run, std::shared_ptr<const StrandSet>& base,
                    std::shared_ptr<const StrandSet>& output, std::string& why) {
    const Graph& graph = doc.graph;
    std::shared_ptr<const StrandSet> start = chainStartStrands(graph, run);
    const std::shared_ptr<const StrandSet> cachedOut = cachedStrands(graph, run.output);
    if (!start || !cachedOut) {
        why = "not evaluated";
        return false;
    }
    for (const LookStage& stage : run.stages) {
        if (stage.kind != kMerge) continue;
        // Each Merge builds on the start the one before it made, so the stages must be taken in
        // run order.
        start = mergeBase(graph, stage.node, start, why);
        if (!start) return false;
    }
    for (uint32_t node : run.passed) {
        if (!keepsStrands(doc, node)) {
            why = "node '" + doc.nodeName(node) + "' changes the strands";
            return false;
        }
    }
    if (!sameLayout(*start, *cachedOut)) {
        why = "the strands' layout changes after the base";
        return false;
    }
    base = std::move(start);
    output = cachedOut;
    return true;
}

std::shared_ptr<const StrandSet> mergeBase(const Graph& graph, uint32_t merge,
                                           const std::shared_ptr<const StrandSet>& base, std::string& why) {
    const std::shared_ptr<const StrandSet> merged = cachedStrands(graph, merge);
    const std::shared_ptr<const StrandSet> inputA = cachedInputStrands(graph, merge, 0);
    if (!merged || !inputA || !base) {
        why = "not evaluated";
        return nullptr;
    }
    MergeBaseCache& cache = mergeBaseCache();
    {
        // Held for the lookup and again for the store, not while building: two threads may both
        // build, and the later store is the one kept.
        std::lock_guard<CacheLock> lock(cache.mutex);
        if (cache.result && cache.base.lock() == base && cache.merged.lock() == merged) return cache.result;
    }
    const std::size_t strands = base->strandCount();
    const std::size_t points = base->pointCount();
    // The counts come first because they bound the memcmp calls, which read as many ids and
    // offsets from merged as base has.
    const bool laidOut = inputA->strandCount() == strands && merged->strandCount() >= strands &&
                         merged->pointCount() >= points &&
                         std::memcmp(merged->ids().data(), base->ids().data(), strands * sizeof(uint64_t)) == 0 &&
                         std::memcmp(merged->offsets().data(), base->offsets().data(),
                                     base->offsets().size() * sizeof(uint64_t)) == 0;
    if (!laidOut) {
        why = "the strands the GPU starts from up a Merge's input a are not laid out as its first";
        return nullptr;
    }
    auto result = std::make_shared<StrandSet>(*merged);
    // With 100 points in base and 160 in merged, points 0 to 99 come from base and 100 to 159 from
    // merged. Everything but the positions stays as the Merge made it.
    std::vector<Vec3f> positions =
        mergePointArrays(base->positions(), merged->positions(), points, merged->pointCount(), 1);
    result->positionsForOverwrite() = std::move(positions);
    std::shared_ptr<const StrandSet> made = std::move(result);
    std::lock_guard<CacheLock> lock(cache.mutex);
    cache.base = base;
    cache.merged = merged;
    cache.result = made;
    return made;
}

}  // namespace quorvane
