/*
 * Moves strands, and the cards, feathers and instances attached to them, from a rest scalp to its
 * current pose. Each strand gets a rigid mapping between the surface frames at its root, and its
 * points go through that mapping. Cards follow their first strand, feather curves follow the rest
 * surface nearest their first sample, and instances find their strand through a sorted id index
 * kept in a process cache. Where nothing moves, the input pointer itself is returned, and callers
 * here compare pointers to detect a change.
 */
#include <quorvane/cards/scalp_carry.h>

#include <quorvane/cards/feather_layer.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace quorvane {
namespace {

// Grains that keep a task's work well above its scheduling cost.
constexpr std::size_t kMappingGrain = 1024;
// Counted in strands, not points, since the point loop runs over strands.
constexpr std::size_t kPointGrain = 256;
constexpr std::size_t kInstanceGrain = 1024;

// The set is held weakly so that a cached index does not keep its strands alive. Once the set is
// gone, lock() gives null and the entry matches no live set.
struct IdIndexEntry {
    std::weak_ptr<const StrandSet> strands;
    std::shared_ptr<const StrandIdIndex> table;
};

// FrameMapping::mapPoint without its identity test, for a mapping known to
// move: the same sums in the same order, so the points match it to the bit.
inline Vec3f mapMovedPoint(const FrameMapping& m, const Vec3f& p) {
    // The coordinates of p in the rest frame are laid out along the current frame's axes. The
    // origin is added to the tangent term first; regrouping these float sums could change the last
    // bits.
    const Vec3f d = p - m.from.origin;
    const float a = dot(d, m.from.tangent);
    const float b = dot(d, m.from.normal);
    const float c = dot(d, m.from.binormal);
    return Vec3f(((a * m.to.tangent.x + m.to.origin.x) + b * m.to.normal.x) + c * m.to.binormal.x,
                 ((a * m.to.tangent.y + m.to.origin.y) + b * m.to.normal.y) + c * m.to.binormal.y,
                 ((a * m.to.tangent.z + m.to.origin.z) + b * m.to.normal.z) + c * m.to.binormal.z);
}

void mapPoints(const FrameMapping& m, std::vector<Vec3f>& points) {
    for (Vec3f& p : points) p = m.mapPoint(p);
}

void mapVectors(const FrameMapping& m, std::vector<Vec3f>& vectors) {
    for (Vec3f& v : vectors) v = m.mapVector(v);
}

// Positions take the whole mapping and directions go through mapVector. A geometric field added to
// the card needs a line in the matching group, or it stays in the rest pose.
void mapCard(CardMesh::Card& card, const FrameMapping& m) {
    mapPoints(m, card.center);
    mapPoints(m, card.path);
    mapPoints(m, card.rootAnchors);
    mapVectors(m, card.side);
    mapVectors(m, card.normal);
    mapVectors(m, card.shadeNormal);
    mapVectors(m, card.pathSide);
    mapVectors(m, card.pathNormal);
    mapVectors(m, card.pathShadeNormal);
}

using CarriedSets = std::unordered_map<const StrandSet*, std::shared_ptr<const StrandSet>>;

// The layer itself when none of its cards moves, else a moved copy.
std::shared_ptr<const CardMesh> carryCardLayer(const std::shared_ptr<const CardMesh>& layer,
                                               const std::shared_ptr<const StrandSet>& strands, const ScalpMesh& rest,
                                               const ScalpMesh& current, CarriedSets& carriedSets) {
    // The copy is dropped if no card changes, so that the caller sees the original pointer and
    // knows the layer is unmoved.
    auto copy = std::make_shared<CardMesh>(*layer);
    bool changed = false;
    for (CardMesh::Card& card : copy->cards) {
        // A card without a source takes its strand indices from the set that holds the layer.
        const StrandSet& owner = card.source ? *card.source : *strands;
        // A card with no strands, or whose first index is outside the owner's strands or roots,
        // has no root to follow and is left as it is, its source included.
        if (card.strands.empty() || card.strands[0] >= owner.strandCount() || card.strands[0] >= owner.roots().size()) {
            continue;
        }
        const FrameMapping mapping = frameMappingAt(rest, current, owner.roots()[card.strands[0]]);
        // A card naming the set that holds it is carried with that set's points.
        if (card.source && card.source != strands) {
            // Each source set is carried once and shared by the cards that name it, across all the
            // card layers of this carry.
            auto it = carriedSets.find(card.source.get());
            if (it == carriedSets.end()) {
                it = carriedSets.emplace(card.source.get(), carryOntoScalp(card.source, rest, current)).first;
            }
            // The source can move while this card's own mapping is the identity, so the two
            // changes are tested separately.
            if (it->second != card.source) changed = true;
            card.source = it->second;
        }
        if (!mapping.isIdentity()) {
            mapCard(card, mapping);
            changed = true;
        }
    }
    if (!changed) return layer;
    return copy;
}

std::shared_ptr<const FeatherLayer> carryFeatherLayer(const std::shared_ptr<const FeatherLayer>& layer,
                                                      const ScalpMesh& rest, const ScalpMesh& current) {
    auto copy = std::make_shared<FeatherLayer>(*layer);
    bool changed = false;
    // Curve k - 1 owns the samples from offsets[k - 1] up to but not including offsets[k].
    for (std::size_t k = 1; k < copy->offsets.size(); ++k) {
        const uint64_t start = copy->offsets[k - 1];
        const uint64_t end = copy->offsets[k];
        // An empty or reversed range, or one running past the samples, is skipped before its first
        // sample is read.
        if (!(start < end && end <= copy->samples.size())) continue;
        // The curve's root is looked up on the rest mesh because the samples are still in the rest
        // pose.
        const SurfacePoint p = rest.closestPoint(copy->samples[start].position);
        if (p.root.face < 0) continue;
        // The corner is chosen on the rest mesh and used for both frames. Choosing again on the
        // current mesh could pick another edge after a stretch and add a turn the surface never
        // made.
        const int32_t corner = longestEdgeCorner(rest, p.root);
        const FrameMapping mapping{surfaceFrameAt(rest, p.root, corner), surfaceFrameAt(current, p.root, corner)};
        if (mapping.isIdentity()) continue;
        for (uint64_t i = start; i < end; ++i) {
            // The radius is not touched, so a carried curve keeps its width.
            FrameSample& s = copy->samples[i];
            s.position = mapping.mapPoint(s.position);
            s.tangent = mapping.mapVector(s.tangent);
            s.normal = mapping.mapVector(s.normal);
            s.binormal = mapping.mapVector(s.binormal);
        }
        changed = true;
    }
    if (!changed) return layer;
    return copy;
}

// Counts the capacity, since that is what the table has allocated. The strand set is not counted,
// as the entry does not own it.
std::size_t idIndexBytes(const IdIndexEntry& entry) {
    return entry.table ? sizeof(StrandIdIndex) + entry.table->capacity() * sizeof(StrandIdIndex::value_type) : 0;
}

ProcessCache<IdIndexEntry>& idIndexCache() {
    static BuiltOnce<ProcessCache<IdIndexEntry>> cache;
    return processCacheOnce(cache, "strand id indexes", idIndexBytes);
}

}  // namespace

// Fills one mapping per strand and returns whether at least one moves. The set needs a root for
// each strand, because roots[i] is read without a size check.
bool strandFrameMappings(const StrandSet& strands, const ScalpMesh& rest, const ScalpMesh& current,
                         std::vector<FrameMapping>& mappings) {
    const std::size_t n = strands.strandCount();
    mappings.assign(n, FrameMapping{});
    // Bytes rather than vector<bool>, whose packed bits would make tasks writing neighbouring
    // strands race on the same word.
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
    // Null must not reach the search below, where an expired entry also locks to null and would
    // compare equal.
    if (!strands) return std::make_shared<const StrandIdIndex>();
    const auto found = idIndexCache().find([&](const IdIndexEntry& entry) { return entry.strands.lock() == strands; });
    if (found) return found->table;
    // Built outside the lock: two threads indexing at once both build and
    // the later store wins.
    auto table = std::make_shared<StrandIdIndex>();
    const std::vector<uint64_t>& ids = strands->ids();
    table->reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) table->emplace_back(ids[i], static_cast<uint32_t>(i));
    // Pairs sort by id, then by index. Ids 30, 10, 20, 10 become (10,1), (10,3), (20,2), (30,0),
    // so the lowest index comes first among duplicates.
    std::sort(table->begin(), table->end());
    std::shared_ptr<const StrandIdIndex> shared = std::move(table);
    idIndexCache().pushNewest(IdIndexEntry{strands, shared}, 1);
    return shared;
}

std::shared_ptr<const StrandSet> carryOntoScalp(const std::shared_ptr<const StrandSet>& strands, const ScalpMesh& rest,
                                                const ScalpMesh& current) {
    if (!strands) return strands;
    std::vector<FrameMapping> mappings;
    const bool anyMoved = strandFrameMappings(*strands, rest, current, mappings);

    std::vector<std::shared_ptr<const CardMesh>> cardLayers;
    bool cardLayersChanged = false;
    CarriedSets carriedSets;
    for (const auto& layer : strands->cardLayers()) {
        cardLayers.push_back(layer ? carryCardLayer(layer, strands, rest, current, carriedSets) : layer);
        if (cardLayers.back() != layer) cardLayersChanged = true;
    }
    std::vector<std::shared_ptr<const FeatherLayer>> featherLayers;
    bool featherLayersChanged = false;
    for (const auto& layer : strands->featherLayers()) {
        featherLayers.push_back(layer && !layer->samples.empty() ? carryFeatherLayer(layer, rest, current) : layer);
        if (featherLayers.back() != layer) featherLayersChanged = true;
    }
    // Returning the same pointer also tells carryCardLayer that a card's source did not move.
    if (!anyMoved && !cardLayersChanged && !featherLayersChanged) return strands;

    auto carried = std::make_shared<StrandSet>(*strands);
    if (cardLayersChanged) carried->setCardLayers(std::move(cardLayers));
    if (featherLayersChanged) carried->setFeatherLayers(std::move(featherLayers));
    // With only layers changed, the copied points and instance directions are already right.
    if (!anyMoved) return carried;
    const std::shared_ptr<const InstanceSet>& instances = strands->instances();
    if (instances && !instances->instances.empty()) {
        const auto table = strandIdIndex(strands);
        auto turned = std::make_shared<InstanceSet>(*instances);
        parallelRange(
            0, turned->instances.size(),
            [&](std::size_t k) {
                InstanceSet::Instance& instance = turned->instances[k];
                // Searching for (id, 0) lands on the first entry with that id or, if there is
                // none, on the next larger id or the end. The exact test below rejects those, and
                // the instance keeps its direction.
                const auto at =
                    std::lower_bound(table->begin(), table->end(), std::make_pair(instance.strand, uint32_t(0)));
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
            // Each task writes only its own strand's range of points, so the tasks need no lock.
            const FrameMapping& mapping = mappings[i];
            const uint64_t begin = offsets[i];
            const uint64_t end = offsets[i + 1];
            if (mapping.isIdentity()) {
                // Still strands are copied rather than mapped, because a trip through the frame
                // arithmetic could alter their last bits.
                std::copy(from.begin() + static_cast<std::ptrdiff_t>(begin),
                          from.begin() + static_cast<std::ptrdiff_t>(end),
                          points.begin() + static_cast<std::ptrdiff_t>(begin));
                return;
            }
            // Identity mappings have returned above, which is what mapMovedPoint requires.
            for (uint64_t p = begin; p < end; ++p) points[p] = mapMovedPoint(mapping, from[p]);
        },
        kPointGrain);
    return carried;
}

// Only the geometry is mapped; the card's source and strand indices come through as they were.
CardMesh::Card carryCard(const CardMesh::Card& card, const FrameMapping& mapping) {
    CardMesh::Card out = card;
    mapCard(out, mapping);
    return out;
}

}  // namespace quorvane
