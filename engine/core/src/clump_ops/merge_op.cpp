// Merge: the strands of a, then those of b, with unique ids, their clump,
// braid and feather numbers kept apart, look values filled where one side
// lacks them, instances and layers united, and an optional seam where the
// two sides' shapes meet halfway.

#include "look_channels.h"
#include <quorvane/foundation/id_hash.h>

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/editable_strands.h>
#include <quorvane/expr/expression.h>
#include <quorvane/foundation/group_ids.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/id_hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_arrays_ask.h>
#include <quorvane/graph/graph_error.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane {

namespace {

// Group numbers are stored as floats. Both incremental routes check that a's are unchanged, since
// b's are offset with a as the reference.
const char* const kGroupChannels[3] = {"clumpId", "braidId", "featherId"};

// The next candidate after a colliding id, a fixed sequence per id.
uint64_t nextMergeId(uint64_t y) { return hash64(y ^ (0x3c6ef372fe94f82aull + (y << 6) + (y >> 2))); }

// Non-zero ids by open addressing (slot hash64(x) masked), id 0 as a flag
// with a slot of its own past the others. Each slot can also hold where a
// walk through taken ids that passed its id ended (see uniqueMergeIds).
class MergeIdSet {
public:
    // count must be an upper bound on the ids inserted. The capacity is a power of two so that the
    // mask can wrap a slot, and at least twice count so that a probe meets an empty slot: 100 ids
    // get 256 slots.
    explicit MergeIdSet(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < 2 * count) capacity <<= 1;
        slots_.assign(capacity, 0);
        mask_ = capacity - 1;
    }
    // False when the id was there already; `slot` is where it stands.
    bool insert(uint64_t x, std::size_t& slot) {
        // Zero marks an empty slot in the table, so the id 0 is kept outside it, at index
        // slots_.size().
        if (x == 0) {
            slot = slots_.size();
            if (zero_) return false;
            zero_ = true;
            return true;
        }
        // Linear probing: a collision moves on by one slot and the mask wraps past the end. Ids
        // are not removed, so an empty slot proves that x is absent.
        for (slot = hash64(x) & mask_;; slot = (slot + 1) & mask_) {
            if (slots_[slot] == x) return false;
            if (slots_[slot] == 0) {
                slots_[slot] = x;
                return true;
            }
        }
    }
    bool insert(uint64_t x) {
        std::size_t slot;
        return insert(x, slot);
    }
    // Where the last walk that passed the id at `slot` ended, if one did.
    bool walkedFrom(std::size_t slot, uint64_t& end) const {
        // A flag is kept beside the end because any 64-bit value, zero included, can be a valid
        // end.
        if (walked_.empty() || !hasWalked_[slot]) return false;
        end = walked_[slot];
        return true;
    }
    void setWalked(std::size_t slot, uint64_t end) {
        if (walked_.empty()) {
            // Only sets that collide pay for it.
            walked_.assign(slots_.size() + 1, 0);
            // One element more than the table, for the slot of id 0.
            hasWalked_.assign(slots_.size() + 1, 0);
        }
        // A later walk replaces the earlier end, which only moves it further along the sequence.
        walked_[slot] = end;
        hasWalked_[slot] = 1;
    }

private:
    std::vector<uint64_t> slots_;
    std::size_t mask_ = 0;
    bool zero_ = false;
    std::vector<uint64_t> walked_;
    std::vector<uint8_t> hasWalked_;
};

// New ids for b's strands whose ids collide with a's or an earlier one of b;
// the map lists each replaced id once, to its first replacement.
std::unordered_map<uint64_t, uint64_t, IdHash> uniqueMergeIds(const StrandSet& a, StrandSet& b) {
    std::unordered_map<uint64_t, uint64_t, IdHash> map;
    MergeIdSet used(a.strandCount() + b.strandCount());
    // a's ids go in first, so a collision is settled by changing b. The result is ignored:
    // duplicates within a stay as they are.
    for (uint64_t id : a.ids()) used.insert(id);
    // Stays null until the first collision, so that b's ids are not asked for writing when they
    // are all free.
    std::vector<uint64_t>* ids = nullptr;
    // A walk remembers where it ended at every taken id it passed: from such
    // an id on, every id of the sequence up to that end is taken (ids are
    // only ever added), so a later walk that reaches it goes on from the
    // end. Without that a set merged with a copy of itself, and that again
    // (a look referenced twice and merged, at every level), walks the whole
    // run of earlier replacements for each strand: a cost growing with the
    // square of the strands. The ids chosen are those of the plain walk.
    std::vector<std::size_t> path;
    for (std::size_t i = 0; i < b.strandCount(); ++i) {
        const uint64_t x = b.ids()[i];
        std::size_t slot;
        // A free id is claimed by the same call that tests it, so a later strand of b with this id
        // collides.
        if (used.insert(x, slot)) continue;
        path.clear();
        uint64_t y = x;
        // Say x and its successor n1 are taken and n2 is free. The walk passes x and n1, claims n2
        // and records n2 as the end for both. The next strand with id x jumps from x to n2,
        // records that slot too and tries the successor of n2.
        for (;;) {
            path.push_back(slot);
            uint64_t end;
            if (used.walkedFrom(slot, end)) {
                y = end;
                used.insert(y, slot);  // taken: finds its slot
                continue;
            }
            y = nextMergeId(y);
            if (used.insert(y, slot)) break;
        }
        // This must wait until y is claimed: only then is the whole sequence up to y taken, which
        // is what a recorded end promises.
        for (const std::size_t passed : path) used.setWalked(passed, y);
        if (!ids) ids = &b.mutableIds();
        (*ids)[i] = y;
        // emplace leaves an existing entry alone, so a later strand with the same old id does not
        // redirect it.
        map.emplace(x, y);
    }
    return map;
}

bool sameInstance(const InstanceSet& setA, const InstanceSet::Instance& x, const InstanceSet& setB,
                  const InstanceSet::Instance& y) {
    // Prototypes are compared by name, as an index has meaning only within its own set's list. An
    // index past the list counts as an empty name.
    auto prototypeName = [](const InstanceSet& set, uint32_t index) {
        return index < set.prototypes.size() ? set.prototypes[index] : std::string();
    };
    return x.strand == y.strand && x.id == y.id &&
           prototypeName(setA, x.prototype) == prototypeName(setB, y.prototype) && x.t == y.t && x.orient == y.orient &&
           x.direction == y.direction && x.spin == y.spin && x.scale == y.scale && x.offset == y.offset;
}

std::shared_ptr<const InstanceSet> mergeInstances(const std::shared_ptr<const InstanceSet>& a,
                                                  const std::shared_ptr<const InstanceSet>& b,
                                                  const std::unordered_map<uint64_t, uint64_t, IdHash>& idMap) {
    if (!b || b == a) return a;
    std::size_t shared = 0;
    // Counts how many instances both lists share from the start; these are taken from a alone.
    // With i1, i2 in a and i1, i2, i3 in b, only i3 is added. The first difference ends the count.
    if (a)
        while (shared < a->instances.size() && shared < b->instances.size() &&
               sameInstance(*a, a->instances[shared], *b, b->instances[shared]))
            ++shared;
    // Nothing is left to add, which also covers a b without instances; a is handed back without a
    // copy, and may be null.
    if (shared == b->instances.size()) return a;
    // b's own prototype and material lists go with its instances, so their
    // indices remap onto the merged names (not into a's lists).
    InstanceSet rest;
    rest.prototypes = b->prototypes;
    rest.materials = b->materials;
    rest.hideStrands = b->hideStrands;
    rest.instances.assign(b->instances.begin() + static_cast<std::ptrdiff_t>(shared), b->instances.end());
    // Instances name their strand by id, so they must follow the ids that uniqueMergeIds replaced;
    // ids missing from the map were kept.
    for (InstanceSet::Instance& instance : rest.instances) {
        const auto found = idMap.find(instance.strand);
        if (found != idMap.end()) instance.strand = found->second;
    }
    // a is shared and const, so the append goes to a copy of it.
    auto merged = a ? std::make_shared<InstanceSet>(*a) : std::make_shared<InstanceSet>();
    merged->append(rest);
    return merged;
}

// What a merge holds at its peak, asked before it takes any of it: the
// result's arrays of both sides' strands, the map of b's ids, and where the
// seam is blended the copies of both sides' points it moves.
void refuseBeforeTheMerge(const StrandSet& a, const StrandSet& b, bool blended) {
    // The total of both sides is sized, as the merged set holds them together at the end.
    const uint64_t strands = sizeSum(a.strandCount(), b.strandCount());
    const uint64_t points = sizeSum(a.pointCount(), b.pointCount());
    // A node of the id map and its buckets (twice while it grows), and the
    // merged look channels' tables, for each of b's strands.
    constexpr uint64_t kIdEntry = 64;
    uint64_t bytes = sizeSum(strandArraysBytes(a, strands, points), sizeProduct(b.strandCount(), kIdEntry));
    if (blended) bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(points, sizeof(Vec3f))));
    // An empty string means the step may go on; otherwise the text becomes the error that stops
    // the merge.
    const std::string refusal = stepMemoryRefusal(
        "Merge: a result of " + std::to_string(strands) + " strands of " + std::to_string(points) + " points", bytes);
    if (!refusal.empty()) throw GraphError(refusal);
}

// Moves out's copy of self's strands toward other's shape near the seam.
void seamBlend(const StrandSet& self, const StrandSet& other, float blend, float strength, StrandSet& out) {
    const std::vector<float>* marks = previewChannel(other);
    std::vector<Vec3f> roots;
    std::vector<std::size_t> strandOf;
    for (std::size_t q = 0; q < other.strandCount(); ++q) {
        if (other.strandPointCount(q) < 2) continue;
        // Written as a negation so that a NaN mark is skipped along with those below 0.5. Without
        // marks, or past their end, a strand counts.
        if (marks && q < marks->size() && !((*marks)[q] >= 0.5f)) continue;
        roots.push_back(other.strandPoints(q)[0]);
        // The index knows roots by their position in this list: if strands 0 and 2 are kept, root
        // 1 leads back to strand 2.
        strandOf.push_back(q);
    }
    if (roots.empty()) return;
    const PointIndex index(roots);
    // Fetched once before the strands may run in parallel; each call of one then writes just its
    // own strand's range.
    std::vector<Vec3f>& positions = out.mutablePositions();
    auto one = [&](std::size_t s) {
        const std::size_t n = self.strandPointCount(s);
        if (n < 2) return;
        const Vec3f* p = self.strandPoints(s);
        const Vec3f r = p[0];
        std::size_t found[4];
        float distances[4];
        const std::size_t k = index.nearest(r, 4, found, distances);
        if (k == 0) return;
        // The index returns squared distances, hence the root here and the direct use of
        // distances[j] as a square below.
        const float d0 = std::sqrt(distances[0]);
        if (d0 >= blend) return;
        const float t = 1.0f - d0 / blend;
        // A smooth falloff from the seam, halved because the other side moves as well: at distance
        // 0 and full strength each goes half the way. At a quarter of blend, t is 0.75 and the
        // weight is 0.5 * 0.5625 * 1.5, about 0.42.
        const float weight = strength * 0.5f * t * t * (3.0f - 2.0f * t);
        thread_local std::vector<Vec3f> acc;
        thread_local std::vector<Vec3f> resampled;
        // The buffers are reused from strand to strand on a thread, so the sums have to be
        // cleared; resampled is overwritten for each neighbour instead.
        acc.assign(n, Vec3f(0.0f, 0.0f, 0.0f));
        resampled.resize(n);
        float sum = 0.0f;
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t q = strandOf[found[j]];
            // Neighbours may have other point counts; resampled to n points, their point i can be
            // paired with point i of this strand.
            resampleInto(other.strandPoints(q), other.strandPointCount(q), resampled.data(), n, 1.0f);
            // Nearer roots count more, by inverse squared distance. The small term keeps the
            // weight finite when roots coincide: with blend 1 a distance of 0 gives 10000.
            const float w = 1.0f / (blend * blend * 0.0001f + distances[j]);
            // Taken relative to the neighbour's own root, so its shape is averaged and not its
            // place.
            for (std::size_t i = 0; i < n; ++i) acc[i] += (resampled[i] - resampled[0]) * w;
            sum += w;
        }
        // Also stops a NaN sum, which would otherwise spread into the positions.
        if (!(sum > 0.0f)) return;
        Vec3f* o = positions.data() + out.strandBegin(s);
        // acc[0] is zero, so the target of point 0 is r itself and the root stays where it was.
        for (std::size_t i = 0; i < n; ++i) o[i] = p[i] + weight * (r + acc[i] / sum - p[i]);
    };
    const std::size_t count = self.strandCount();
    if (count > 256)
        parallelRange(0, count, one, 256);
    else
        for (std::size_t s = 0; s < count; ++s) one(s);
}

template <typename Layer>
std::vector<std::shared_ptr<const Layer>> unitedLayers(const std::vector<std::shared_ptr<const Layer>>& a,
                                                       const std::vector<std::shared_ptr<const Layer>>& b) {
    std::vector<std::shared_ptr<const Layer>> out = a;
    // Layers are matched by pointer: one reached through both sides is kept once, while equal but
    // separate objects both stay. a's order comes first.
    for (const auto& layer : b)
        if (std::find(out.begin(), out.end(), layer) == out.end()) out.push_back(layer);
    return out;
}

bool sameBits(const float* x, const float* y, std::size_t n) {
    // Comparing bits lets equal NaNs match and tells 0 from -0. The test for n keeps memcmp away
    // from the null pointers that empty vectors may give.
    return n == 0 || std::memcmp(x, y, n * sizeof(float)) == 0;
}

// Two missing defaults do not count as the same.
bool sameDefault(std::optional<float> x, std::optional<float> y) { return x && y && *x == *y; }

// Names and defaults must match, values may differ. A side that passes has the full set of
// channels of the merged result, so it needs no look values filled in.
bool sameChannelsAs(const StrandSet& x, const StrandSet& prev) {
    if (x.strandChannelNames() != prev.strandChannelNames() || x.pointChannelNames() != prev.pointChannelNames())
        return false;
    for (const std::string& name : x.strandChannelNames())
        if (!sameDefault(x.strandChannelDefault(name), prev.strandChannelDefault(name))) return false;
    for (const std::string& name : x.pointChannelNames())
        if (!sameDefault(x.pointChannelDefault(name), prev.pointChannelDefault(name))) return false;
    return true;
}

// x's group numbers are prev's first ones, bit for bit.
bool sameGroups(const StrandSet& x, const StrandSet& prev) {
    for (const char* name : kGroupChannels) {
        const std::vector<float>* mine = x.strandChannel(name);
        if (!mine) continue;
        const std::vector<float>* theirs = prev.strandChannel(name);
        if (!theirs || theirs->size() < x.strandCount() || mine->size() < x.strandCount()) return false;
        if (!sameBits(mine->data(), theirs->data(), x.strandCount())) return false;
    }
    return true;
}

// Tells whether prev holds x's strands from strandStart on with the same ids, roots, point counts
// and defaults. Positions, widths and channel values are not compared, apart from the group
// numbers when asked.
bool isSameLayoutAt(const StrandSet& x, const StrandSet& prev, std::size_t strandStart, std::size_t pointStart,
                    bool checkGroups) {
    const std::size_t n = x.strandCount();
    if (prev.strandCount() < strandStart + n) return false;
    // The incremental route does not unite instances or layers again, so a side that has some is
    // turned down.
    if ((x.instances() && !x.instances()->instances.empty()) || !x.cardLayers().empty() || !x.featherLayers().empty())
        return false;
    if (n == 0) return true;
    // A strand of b whose id was replaced in the merge differs here, which rejects the reuse.
    if (!std::equal(x.ids().begin(), x.ids().end(), prev.ids().begin() + static_cast<std::ptrdiff_t>(strandStart)))
        return false;
    if (std::memcmp(x.roots().data(), prev.roots().data() + strandStart, n * sizeof(StrandRoot)) != 0) return false;
    // Runs to n inclusive, as offsets has an end entry. With pointStart 800, offsets 0, 8, 16 of x
    // must appear as 800, 808, 816.
    for (std::size_t i = 0; i <= n; ++i)
        if (prev.offsets()[strandStart + i] - pointStart != x.offsets()[i]) return false;
    for (const std::string& name : x.strandChannelNames())
        if (!sameDefault(x.strandChannelDefault(name), prev.strandChannelDefault(name))) return false;
    for (const std::string& name : x.pointChannelNames())
        if (!sameDefault(x.pointChannelDefault(name), prev.pointChannelDefault(name))) return false;
    // Asked for a only: b's numbers were offset in prev and would not match its input.
    return !checkGroups || sameGroups(x, prev);
}

// Copies a side's widths and channel values into r where they differ from
// prev's, each array detached at most once.
void copyChangedValues(const StrandSet& side, const StrandSet& prev, StrandSet& r, std::size_t strandStart,
                       std::size_t pointStart) {
    // Positions are left alone, so the caller must know that the side's points are those already
    // in prev.
    const std::size_t points = side.pointCount();
    if (!sameBits(side.widths().data(), prev.widths().data() + pointStart, points))
        std::memcpy(r.mutableWidths().data() + pointStart, side.widths().data(), points * sizeof(float));
    for (const std::string& name : prev.strandChannelNames()) {
        const std::vector<float>* mine = side.strandChannel(name);
        const std::vector<float>* theirs = prev.strandChannel(name);
        // A channel the side lacks keeps prev's values, and the size checks keep the copies within
        // both vectors.
        if (!mine || mine->size() < side.strandCount() || theirs->size() < strandStart + side.strandCount()) continue;
        if (!sameBits(mine->data(), theirs->data() + strandStart, side.strandCount()))
            std::memcpy(r.mutableStrandChannel(name)->data() + strandStart, mine->data(),
                        side.strandCount() * sizeof(float));
    }
    for (const std::string& name : prev.pointChannelNames()) {
        const std::vector<float>* mine = side.pointChannel(name);
        const std::vector<float>* theirs = prev.pointChannel(name);
        if (!mine || mine->size() < points || theirs->size() < pointStart + points) continue;
        if (!sameBits(mine->data(), theirs->data() + pointStart, points))
            std::memcpy(r.mutablePointChannel(name)->data() + pointStart, mine->data(), points * sizeof(float));
    }
}

// Handles inputs whose points were kept and returns null when prev's structure does not fit, in
// which case the caller goes on to its next route.
std::shared_ptr<StrandSet> mergeValuesInPlace(const StrandSet& a, const StrandSet& b, const StrandSet& prev,
                                              bool aChanged, bool bChanged) {
    // The copies are sized by point count, so widths of another length would be read or written
    // out of range.
    if (a.widths().size() != a.pointCount() || b.widths().size() != b.pointCount() ||
        prev.widths().size() != prev.pointCount())
        return nullptr;
    if ((aChanged && !sameChannelsAs(a, prev)) || (bChanged && !sameChannelsAs(b, prev))) return nullptr;
    // Other group numbers in a could change the offsets of b's, even if b itself is unchanged.
    if (aChanged && !sameGroups(a, prev)) return nullptr;
    // b is const and shared, so its group numbers are offset in a copy.
    StrandSet shifted(b);
    if (bChanged) offsetGroupIds(a, shifted);
    auto r = std::make_shared<StrandSet>(prev);
    if (aChanged) copyChangedValues(a, prev, *r, 0, 0);
    if (bChanged) copyChangedValues(shifted, prev, *r, a.strandCount(), a.pointCount());
    return r;
}

// Lists strands 0 to n - 1, for an input that came without a list of its changes.
std::shared_ptr<const StrandChanges> listingAll(std::size_t n) {
    auto record = std::make_shared<StrandChanges>();
    record->strands.resize(n);
    for (std::size_t i = 0; i < n; ++i) record->strands[i] = static_cast<uint32_t>(i);
    return record;
}

bool unchangedOrValuesOnly(const IncrementalInputs& incremental, std::size_t i) {
    if (incremental.unchanged(i)) return true;
    // The record may be absent, so its index and pointer are tested before pointsKept is read.
    return i < incremental.inputChanges.size() && incremental.inputChanges[i] &&
           incremental.inputChanges[i]->pointsKept;
}

// evaluate builds the merge from scratch. evaluateIncremental tries to reuse the previous result,
// first for changes of values alone and then strand by strand, and returns false where neither
// applies.
class MergeOp final : public Operator {
public:
    std::string typeName() const override { return "Merge"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"a", PortType::Strands, false, ValueKind::Any},
                PortSpec{"b", PortType::Strands, true, ValueKind::Any}};
    }
    bool inputRequired(std::size_t) const override { return true; }
    std::string role() const override { return "utility"; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("blend", ParamValue{0.0},
                      "Where a and b meet, strands this close to the other side take on its shape, meeting halfway at "
                      "the seam (0: no blending; nothing on b: a passes through)",
                      "length")
                .softRange(0, 2),
            ParamSpec("strength", ParamValue{1.0}, "How far the shapes meet at the seam, 0-1", "fraction").range(0, 1),
        };
    }

    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const StrandSet> a = requireStrands(inputs, 0, "Merge");
        const std::shared_ptr<const StrandSet> b = strandsFromValue(&inputs.at(1));
        // With nothing to add, a's own pointer is returned without a copy.
        if (!b || b->strandCount() == 0) return NodeValue{a};
        const float blend = params().getFloat("blend", 0.0);
        const float strength = params().getFloat("strength", 0.0);
        // Must precede the two copies below, and its last argument has to state the same condition
        // as the blend that follows.
        refuseBeforeTheMerge(*a, *b, blend > 0.0f && strength > 0.0f && a->strandCount() > 0);
        auto A = std::make_shared<StrandSet>(*a);
        StrandSet B(*b);
        if (blend > 0.0f && strength > 0.0f && a->strandCount() > 0) {
            // Both calls read the inputs a and b, not the moved copies; otherwise b would bend
            // toward an a that has already moved and the sides would not meet halfway.
            seamBlend(*a, *b, blend, strength, *A);
            seamBlend(*b, *a, blend, strength, B);
        }
        // Ids and group numbers are settled in B before it is appended, since afterwards its
        // strands are mixed with a's in one set.
        const std::unordered_map<uint64_t, uint64_t, IdHash> idMap = uniqueMergeIds(*a, B);
        offsetGroupIds(*a, B);
        A->append(B);
        fillMergedLookChannels(*a, B, *A);
        // b's instances still name the input's strand ids, which is why idMap is passed along.
        A->setInstances(mergeInstances(a->instances(), b->instances(), idMap));
        A->setCardLayers(unitedLayers(a->cardLayers(), b->cardLayers()));
        A->setFeatherLayers(unitedLayers(a->featherLayers(), b->featherLayers()));
        return NodeValue{std::shared_ptr<const StrandSet>(std::move(A))};
    }

    bool evaluateIncremental(const EvalContext&, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
                             NodeValue& out, StrandChanges& changes) override {
        const std::shared_ptr<const StrandSet> a = requireStrands(inputs, 0, "Merge");
        const std::shared_ptr<const StrandSet> b = inputs.size() > 1 ? strandsFromValue(&inputs[1]) : nullptr;
        if (!incremental || !b || b->strandCount() == 0 || a->strandCount() == 0) return false;
        // A blended strand depends on its neighbours on the other side, so the strands listed as
        // changed would not cover all those that move.
        if (params().getNumber("blend", 0.0) > 0.0 && params().getNumber("strength", 0.0) > 0.0) return false;
        std::shared_ptr<const StrandChanges> ca;
        std::shared_ptr<const StrandChanges> cb;
        if (incremental->changesOf(0)) ca = incremental->inputChanges[0];
        if (incremental->changesOf(1)) cb = incremental->inputChanges[1];
        std::shared_ptr<const StrandSet> prev = strandsFromValue(&incremental->previous);
        // The counts must add up, because what is not rewritten stays at its place in prev.
        if (!prev || prev->strandCount() != a->strandCount() + b->strandCount() ||
            prev->pointCount() != a->pointCount() + b->pointCount())
            return false;

        if (unchangedOrValuesOnly(*incremental, 0) && unchangedOrValuesOnly(*incremental, 1) &&
            !(incremental->unchanged(0) && incremental->unchanged(1))) {
            if (std::shared_ptr<StrandSet> r =
                    mergeValuesInPlace(*a, *b, *prev, !incremental->unchanged(0), !incremental->unchanged(1))) {
                out = NodeValue{std::shared_ptr<const StrandSet>(std::move(r))};
                changes = StrandChanges{};
                // This route has no list of strands to give, so the whole result is reported as
                // changed.
                changes.all = true;
                return true;
            }
        }

        bool made = false;
        // One side may lack a list of changes if its layout in prev still fits; all its strands
        // are then listed. With both lists missing there is nothing to gain.
        if (!ca) {
            if (!cb || !isSameLayoutAt(*a, *prev, 0, 0, true)) return false;
            ca = listingAll(a->strandCount());
            made = true;
        }
        if (!cb) {
            if (!isSameLayoutAt(*b, *prev, a->strandCount(), a->pointCount(), false)) return false;
            cb = listingAll(b->strandCount());
            made = true;
        }
        // Listing a whole side pays off only if at most half the result is rewritten: of 1000
        // strands 450 pass, while 501 would need 1002 and are refused.
        if (made && prev->strandCount() < 2 * (ca->strands.size() + cb->strands.size())) return false;
        if (ca->strands.empty() && cb->strands.empty()) {
            out = NodeValue{std::move(prev)};
            changes = StrandChanges{};
            return true;
        }
        // The indices are used unchecked further down, both to read channels and to pick the
        // subsets.
        for (uint32_t s : ca->strands)
            if (s >= a->strandCount()) return false;
        for (uint32_t s : cb->strands)
            if (s >= b->strandCount()) return false;
        // If a changed strand of a got another group number, the offset of b's unchanged strands
        // might no longer hold. Where b lacks the channel there is nothing to offset.
        for (const char* name : kGroupChannels) {
            const std::vector<float>* inA = a->strandChannel(name);
            if (!inA || !b->strandChannel(name)) continue;
            const std::vector<float>* inPrev = prev->strandChannel(name);
            if (!inPrev) return false;
            for (uint32_t s : ca->strands)
                if (std::memcmp(&(*inA)[s], &(*inPrev)[s], sizeof(float)) != 0) return false;
        }
        const StrandSet A = a->subset(std::vector<std::size_t>(ca->strands.begin(), ca->strands.end()));
        StrandSet B = b->subset(std::vector<std::size_t>(cb->strands.begin(), cb->strands.end()));
        // Offset against the whole of a, not the subset A, whose numbers may stop short of a's;
        // the result then agrees with a full merge.
        offsetGroupIds(*a, B);
        StrandSet E(A);
        E.append(B);
        fillMergedLookChannels(A, B, E);
        std::vector<uint32_t> indices = ca->strands;
        // Same order as E, a's strands and then b's, so entry i of the list is the place of E's
        // strand i. With 100 strands in a, strand 3 of b goes to 103.
        for (uint32_t s : cb->strands) indices.push_back(s + static_cast<uint32_t>(a->strandCount()));
        // The strands are written into prev's channels, so E must have the same ones.
        if (E.strandChannelNames() != prev->strandChannelNames() || E.pointChannelNames() != prev->pointChannelNames())
            return false;
        std::shared_ptr<StrandSet> r = editableStrandsCopy(prev, *incremental, mutex_);
        prev.reset();
        writeStrandsAt(*r, E, indices);
        out = NodeValue{std::shared_ptr<const StrandSet>(std::move(r))};
        changes = StrandChanges{};
        // Moved out last, as the write above still needs the list.
        changes.strands = std::move(indices);
        return true;
    }

private:
    // Passed to editableStrandsCopy; evaluate does not take it.
    std::mutex mutex_;
};

}  // namespace

// The name has to equal MergeOp::typeName, and the factory makes a new operator on each call.
void registerMergeOperator(OperatorRegistry& registry) {
    registry.add("Merge", OperatorInfo{"utility", "Combines two sets of strands.", "combine join", "", false},
                 [] { return std::make_unique<MergeOp>(); });
}

}  // namespace quorvane
