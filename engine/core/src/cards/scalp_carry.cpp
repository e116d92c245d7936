/*
 * Moves strands, and the directions of instances attached to them, from a rest scalp onto its
 * current pose. carryOntoScalp first has strandFrameMappings work out one rigid mapping per root,
 * and gives the input back untouched if none of them moves anything. Otherwise it copies the set,
 * turns the instance directions and writes new points into the copy. Instances name strands by id
 * and mappings are stored by index, so strandIdIndex supplies a sorted lookup table, kept in a
 * process-wide cache.
 */
#include <quorvane/scalp_carry.h>

#include <quorvane/instance_set.h>
#include <quorvane/named_cache.h>
#include <quorvane/parallel.h>
#include <quorvane/scalp_mesh.h>
#include <quorvane/strand_set.h>

#include <algorithm>
#include <atomic>

namespace quorvane {
namespace {

// Grains that keep a task's work well above its scheduling cost.
constexpr std::size_t kMappingGrain = 1024;
constexpr std::size_t kPointGrain = 256;
constexpr std::size_t kInstanceGrain = 1024;

struct IdIndexEntry {
    // Held weakly so that the cache does not keep a strand set alive after its owners let it go.
    std::weak_ptr<const StrandSet> strands;
    std::shared_ptr<const StrandIdIndex> table;
};

// FrameMapping::mapPoint without its identity test, for a mapping known to
// move: the same sums in the same order, so the points match it to the bit.
inline Vec3f mapMovedPoint(const FrameMapping& m, const Vec3f& p) {
    // The point is expressed in the source frame as three distances along its axes, then rebuilt
    // with the same distances along the target axes.
    const Vec3f d = p - m.from.origin;
    const float a = dot(d, m.from.tangent);
    const float b = dot(d, m.from.normal);
    const float c = dot(d, m.from.binormal);
    return Vec3f(((a * m.to.tangent.x + m.to.origin.x) + b * m.to.normal.x) + c * m.to.binormal.x,
                 ((a * m.to.tangent.y + m.to.origin.y) + b * m.to.normal.y) + c * m.to.binormal.y,
                 ((a * m.to.tangent.z + m.to.origin.z) + b * m.to.normal.z) + c * m.to.binormal.z);
}

// The cache is allocated on first use and never destroyed, so it can still be reached while other
// static objects are torn down at exit.
ProcessCache<IdIndexEntry>& idIndexCache() {
    static ProcessCache<IdIndexEntry>& cache = *new ProcessCache<IdIndexEntry>();
    return cache;
}

}  // namespace

// Returns whether at least one strand moves. The mappings hold one entry per strand in either
// case, in strand order.
bool strandFrameMappings(const StrandSet& strands, const ScalpMesh& rest, const ScalpMesh& current,
                         std::vector<FrameMapping>& mappings) {
    const std::size_t n = strands.strandCount();
    mappings.assign(n, FrameMapping{});
    // Bytes rather than vector<bool>: the tasks write neighbouring entries at the same time, and
    // packed bits would share memory between them.
    std::vector<uint8_t> moved(n, 0);
    const std::vector<StrandRoot>& roots = strands.roots();
    parallelRange(
        0, n,
        [&](std::size_t i) {
            mappings[i] = frameMappingAt(rest, current, roots[i]);
            moved[i] = mappings[i].isIdentity() ? 0 : 1;
        },
        kMappingGrain);
    return std::find(moved.begin(), moved.end(), 1) != moved.end();
}

std::shared_ptr<const StrandIdIndex> strandIdIndex(const std::shared_ptr<const StrandSet>& strands) {
    if (!strands) return std::make_shared<const StrandIdIndex>();
    // An expired entry locks to null and cannot match, because strands is known to be non-null
    // here. A new set at a reused address is therefore not mistaken for the old one.
    const auto found = idIndexCache().find([&](const IdIndexEntry& entry) { return entry.strands.lock() == strands; });
    if (found) return found->table;
    // Built outside the lock: two threads indexing at once both build and
    // the later store wins.
    auto table = std::make_shared<StrandIdIndex>();
    const std::vector<uint64_t>& ids = strands->ids();
    table->reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) table->emplace_back(ids[i], static_cast<uint32_t>(i));
    // Pairs sort by id and then by index, as the binary search in carryOntoScalp requires. For ids
    // {7, 3, 7} the table is (3, 1), (7, 0), (7, 2).
    std::sort(table->begin(), table->end());
    std::shared_ptr<const StrandIdIndex> shared = std::move(table);
    idIndexCache().pushNewest(IdIndexEntry{strands, shared}, 1);
    return shared;
}

std::shared_ptr<const StrandSet> carryOntoScalp(const std::shared_ptr<const StrandSet>& strands, const ScalpMesh& rest,
                                                const ScalpMesh& current) {
    if (!strands) return strands;
    std::vector<FrameMapping> mappings;
    // Callers can compare pointers to learn whether anything moved.
    if (!strandFrameMappings(*strands, rest, current, mappings)) return strands;

    auto carried = std::make_shared<StrandSet>(*strands);
    const std::shared_ptr<const InstanceSet>& instances = strands->instances();
    if (instances && !instances->instances.empty()) {
        const auto table = strandIdIndex(strands);
        // The input is const and may be shared, so the directions are turned in a copy.
        auto turned = std::make_shared<InstanceSet>(*instances);
        parallelRange(
            0, turned->instances.size(),
            [&](std::size_t k) {
                InstanceSet::Instance& instance = turned->instances[k];
                // Searching for the id with index 0 lands on the first entry of that id, so among
                // duplicate ids the strand with the lowest index is used.
                const auto at =
                    std::lower_bound(table->begin(), table->end(), std::make_pair(instance.strand, uint32_t(0)));
                // The search returns the next larger id when this one is absent, hence the second
                // test. An instance without a strand keeps its direction.
                if (at != table->end() && at->first == instance.strand)
                    instance.direction = mappings[at->second].mapVector(instance.direction);
            },
            kInstanceGrain);
        carried->setInstances(std::move(turned));
    }
    // Every point is written here, unmoved strands by a copy, so the new
    // array is not first filled from the old one; this also drops the cached
    // extents of the old points.
    const std::vector<Vec3f>& from = strands->positions();
    std::vector<Vec3f>& points = carried->positionsForOverwrite();
    const std::vector<uint64_t>& offsets = strands->offsets();
    parallelRange(
        0, strands->strandCount(),
        [&](std::size_t i) {
            const FrameMapping& mapping = mappings[i];
            const uint64_t begin = offsets[i];
            const uint64_t end = offsets[i + 1];
            if (mapping.isIdentity()) {
                std::copy(from.begin() + static_cast<std::ptrdiff_t>(begin),
                          from.begin() + static_cast<std::ptrdiff_t>(end),
                          points.begin() + static_cast<std::ptrdiff_t>(begin));
                return;
            }
            // Tasks write disjoint point ranges, since each strand owns the points between its two
            // offsets, so no lock is needed.
            for (uint64_t p = begin; p < end; ++p) points[p] = mapMovedPoint(mapping, from[p]);
        },
        kPointGrain);
    return carried;
}

}  // namespace quorvane
