#include <quorvane/foundation/strand_set.h>

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/instance_set.h>

#include "parallel_any.h"
#include "touched_arrays.h"

#include <utility>

namespace quorvane {

namespace {

// Every element type's shared empty array, made as the library loads
// (without allocating).
const bool kSharedEmptiesMade = (CowArray<Vec3f>::makeSharedEmptyAtLoad(), CowArray<float>::makeSharedEmptyAtLoad(),
                                 CowArray<uint64_t>::makeSharedEmptyAtLoad(),
                                 CowArray<StrandRoot>::makeSharedEmptyAtLoad(), true);

// The offsets of a set without strands, shared by every set a move leaves
// empty: a move runs where nothing may throw (and often while a shortage
// unwinds), so it takes a share of this array instead of making one. Every
// constructor but the moves asks for it first, so that it exists before
// any set can be moved from; made on first use, as nothing may allocate
// before main.
const CowArray<uint64_t>& noStrandOffsets() {
    static BuiltOnce<const CowArray<uint64_t>> offsets;
    return offsets.get([] {
        CowArray<uint64_t> made;
        made.resetUnique().push_back(0);
        return made;
    });
}

}  // namespace

StrandSet::StrandSet() {
    noStrandOffsets();
    offsets_.resetUnique().push_back(0);
}

StrandSet::StrandSet(const StrandSet& other)
    : ids_(other.ids_),
      roots_(other.roots_),
      offsets_(other.offsets_),
      positions_(other.positions_),
      widths_(other.widths_),
      strandChannels_(other.strandChannels_),
      pointChannels_(other.pointChannels_),
      instances_(other.instances_),
      cardLayers_(other.cardLayers_),
      featherLayers_(other.featherLayers_) {
    noStrandOffsets();
    copyCachesFrom(other);
}

StrandSet::StrandSet(StrandSet&& other) noexcept
    : ids_(std::move(other.ids_)),
      roots_(std::move(other.roots_)),
      offsets_(std::move(other.offsets_)),
      positions_(std::move(other.positions_)),
      widths_(std::move(other.widths_)),
      strandChannels_(std::move(other.strandChannels_)),
      pointChannels_(std::move(other.pointChannels_)),
      instances_(std::move(other.instances_)),
      cardLayers_(std::move(other.cardLayers_)),
      featherLayers_(std::move(other.featherLayers_)) {
    takeCachesAndDropSource(other);
}

StrandSet& StrandSet::operator=(const StrandSet& other) {
    if (this == &other) return *this;
    ids_ = other.ids_;
    roots_ = other.roots_;
    offsets_ = other.offsets_;
    positions_ = other.positions_;
    widths_ = other.widths_;
    strandChannels_ = other.strandChannels_;
    pointChannels_ = other.pointChannels_;
    instances_ = other.instances_;
    cardLayers_ = other.cardLayers_;
    featherLayers_ = other.featherLayers_;
    copyCachesFrom(other);
    return *this;
}

StrandSet& StrandSet::operator=(StrandSet&& other) noexcept {
    if (this == &other) return *this;
    ids_ = std::move(other.ids_);
    roots_ = std::move(other.roots_);
    offsets_ = std::move(other.offsets_);
    positions_ = std::move(other.positions_);
    widths_ = std::move(other.widths_);
    strandChannels_ = std::move(other.strandChannels_);
    pointChannels_ = std::move(other.pointChannels_);
    instances_ = std::move(other.instances_);
    cardLayers_ = std::move(other.cardLayers_);
    featherLayers_ = std::move(other.featherLayers_);
    takeCachesAndDropSource(other);
    return *this;
}

StrandSet::~StrandSet() = default;

// Leaves a moved-from set valid and empty: offsets [0], no channels, no
// cache. Allocates nothing: the offsets are a share of the empty set's.
void StrandSet::takeCachesAndDropSource(StrandSet& other) {
    other.offsets_ = noStrandOffsets();
    other.strandChannels_.clear();
    other.pointChannels_.clear();
    other.instances_.reset();
    other.cardLayers_.clear();
    other.featherLayers_.clear();
    copyCachesFrom(other);
    other.invalidateCaches();
}

std::size_t StrandSet::maxPointCount() const {
    const std::vector<uint64_t>& o = offsets_.get();
    const std::size_t n = strandCount();
    uint64_t best = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint64_t count = o[i + 1] - o[i];
        if (count > best) best = count;
    }
    return static_cast<std::size_t>(best);
}

std::size_t StrandSet::uniformPointCount() const {
    const std::vector<uint64_t>& o = offsets_.get();
    const std::size_t n = strandCount();
    if (n == 0) return 0;
    const uint64_t first = o[1] - o[0];
    // A million strands' offsets are 8 MB: read in blocks on every core.
    const bool uneven = detail::anyBlockHolds(n, 65536, [&](std::size_t from, std::size_t to) {
        bool differs = false;
        for (std::size_t i = from; i < to; ++i) differs |= o[i + 1] - o[i] != first;
        return differs;
    });
    return uneven ? 0 : static_cast<std::size_t>(first);
}

std::vector<Vec3f>& StrandSet::mutablePositions() {
    invalidateCaches();
    return positions_.mutableVector(detachMutex_);
}

std::vector<Vec3f>& StrandSet::positionsForOverwrite() {
    invalidateCaches();
    {
        std::lock_guard<std::mutex> lock(detachMutex_);
        const std::size_t n = positions_.get().size();
        // Held by another set as well (the share asked for here counts one):
        // the array is replaced, never copied.
        if (n * sizeof(Vec3f) >= detail::kTouchFirstBytes && positions_.shared().use_count() > 2) {
            bool pooled = false;
            detail::resetSizedTouched(positions_, n, &pooled);
        }
    }
    return positions_.vectorForOverwrite(detachMutex_);
}

std::vector<float>& StrandSet::widthsForOverwrite() {
    {
        std::lock_guard<std::mutex> lock(detachMutex_);
        const std::size_t n = pointCount();
        // As for positions: a shared array, or one of another length, is
        // replaced by one of a width a point, never copied or filled.
        const bool shared = widths_.shared().use_count() > 2;
        if (n * sizeof(float) >= detail::kTouchFirstBytes && (shared || widths_.get().size() != n)) {
            bool pooled = false;
            detail::resetSizedTouched(widths_, n, &pooled);
        }
    }
    std::vector<float>& widths = widths_.vectorForOverwrite(detachMutex_);
    widths.resize(pointCount(), 0.0f);
    return widths;
}

Vec3f* StrandSet::mutableStrandPoints(std::size_t i) {
    invalidateCaches();
    return positions_.mutableVector(detachMutex_).data() + offsets_.get()[i];
}

void StrandSet::detachSharedArrays() {
    ids_.detachFromOthers();
    roots_.detachFromOthers();
    offsets_.detachFromOthers();
    positions_.detachFromOthers();
    widths_.detachFromOthers();
    for (auto& entry : strandChannels_) entry.second.values.detachFromOthers();
    for (auto& entry : pointChannels_) entry.second.values.detachFromOthers();
}

std::vector<Vec3f>& StrandSet::copyPositionsFrom(const StrandSet& other) {
    invalidateCaches();
    return positions_.copyFrom(other.positions_);
}

std::vector<float>& StrandSet::copyWidthsFrom(const StrandSet& other) { return widths_.copyFrom(other.widths_); }

std::vector<Vec3f>& StrandSet::takePositionsFrom(StrandSet& other) {
    invalidateCaches();
    other.invalidateCaches();
    return positions_.takeFrom(other.positions_);
}

std::vector<float>& StrandSet::takeWidthsFrom(StrandSet& other) { return widths_.takeFrom(other.widths_); }

void StrandSet::assignPositions(const StrandSet& other) {
    if (this == &other) return;
    positions_ = other.positions_;
    copyCachesFrom(other);
}

// Layers are counted while present: their contents are the cards' business.
bool StrandSet::hasNoDerivedGeometry() const {
    for (const auto& layer : cardLayers_)
        if (layer && !layer->cards.empty()) return false;
    for (const auto& layer : featherLayers_)
        if (layer && !layer->samples.empty()) return false;
    return !instances_ || !instances_->hasMeshedInstances();
}

bool StrandSet::hasNoDerivedGeometryOrInstances() const {
    if (instances_ && !instances_->instances.empty()) return false;
    return hasNoDerivedGeometry();
}

}  // namespace quorvane
