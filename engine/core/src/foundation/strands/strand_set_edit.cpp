/*
 * Grows, resets, merges and filters strand sets while keeping their parallel arrays in step:
 * per-strand arrays as long as the strand count, per-point arrays as long as the point count, and
 * one offset more than strands. Growth writes through the copy-on-write arrays under the detach
 * mutex, so copies of the set keep their values. Both ways of resizing compute offsets first and
 * hand them to one function that makes the other arrays and then swaps them all in. Density
 * filtering only picks indices and leaves the copying to the subset code. Cached results are
 * dropped wherever strands or points of an existing set change.
 */
#include <quorvane/foundation/strand_set.h>

#include <stdexcept>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>

#include "touched_arrays.h"

#include <algorithm>
#include <cstring>

namespace quorvane {

namespace {

// Elements in one parallel block when a large array is written.
constexpr std::size_t kFillBlock = 65536;
// Grain given to parallelRange() by the loops that run over strands instead of blocks.
constexpr std::size_t kStrandGrain = 256;

// The largest counts a resize takes: every array they size must be one a
// vector can hold (positions have the widest points, offsets the widest
// strands), so a count past them is refused before anything changes.
const std::size_t kMaxResizePoints = std::vector<Vec3f>().max_size();
// One less than a vector can hold, because offsets need an entry more than there are strands.
const std::size_t kMaxResizeStrands =
    std::min(std::vector<uint64_t>().max_size(), std::vector<StrandRoot>().max_size()) - 1;
constexpr const char* kTooManyPoints = "StrandSet::resize: more points than a strand set can hold";
constexpr const char* kTooManyStrands = "StrandSet::resize: more strands than a strand set can hold";

// Fills a point channel's places of each strand of a set with that strand's
// value of the strand channel of the same name.
void spreadStrandValues(std::vector<float>& points, std::size_t base, const std::vector<uint64_t>& offsets,
                        std::size_t strands, const std::vector<float>& strandValues) {
    // Places are counted from the first offset, so the strands start at `base` whatever number the
    // offsets start with. With base 3 and offsets 0, 1, 3, strand 0 fills place 3 and strand 1
    // fills places 4 and 5.
    const uint64_t first = offsets[0];
    for (std::size_t i = 0; i < strands; ++i) {
        const std::size_t begin = base + static_cast<std::size_t>(offsets[i] - first);
        const std::size_t end = base + static_cast<std::size_t>(offsets[i + 1] - first);
        for (std::size_t p = begin; p < end; ++p) points[p] = strandValues[i];
    }
}

// As CowArray::resetFilled, a large new array made on every core.
template <typename T>
void resetFilledTouched(CowArray<T>& array, std::size_t n, const T& value, bool skipFill) {
    bool pooled = false;
    std::vector<T>& v = detail::resetSizedTouched(array, n, &pooled);
    // The elements then hold whatever the array came with, so the caller has to write each one
    // before reading it.
    if (skipFill) return;
    const T zero{};
    // A new array already holds T{}, so only a pooled one, or a value other than T{}, needs the
    // pass below. Widths of 1 are therefore filled either way. The comparison is by bytes.
    if (!pooled && std::memcmp(&value, &zero, sizeof(T)) == 0) return;
    T* out = v.data();
    // The block count is rounded up and the last block is cut at n: 100000 elements give blocks of
    // 65536 and 34464. No two blocks share an element, so the writes need no lock.
    parallelRange(
        0, (n + kFillBlock - 1) / kFillBlock,
        [out, n, &value](std::size_t b) {
            const std::size_t end = (b + 1) * kFillBlock < n ? (b + 1) * kFillBlock : n;
            std::fill(out + b * kFillBlock, out + end, value);
        },
        1);
}

// Returns null when there is no channel of that name. The pointer leads to the channel's own
// array, so use it before that channel is written.
const std::vector<float>* channelValues(const StrandSet::ChannelMap& map, const std::string& name) {
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second.values.get();
}

// A channel only the appended set has: `ownCount` of its default, ready for
// the appended values.
std::vector<float>& startAdoptedChannel(StrandSet::ChannelMap& map, const std::string& name, float defaultValue,
                                        std::size_t ownCount, std::size_t totalCount) {
    StrandSet::Channel& added = map[name];
    added.defaultValue = defaultValue;
    std::vector<float>& values = added.values.resetUnique();
    // Room for the total is made at once, so the caller's insert does not have to move the values
    // again.
    values.reserve(totalCount);
    values.assign(ownCount, defaultValue);
    return values;
}

}  // namespace

// Adds one strand after the last and returns its index. Ids are not compared with those present,
// so duplicates are accepted. The width check runs before any change, so a rejected call leaves
// the set as it was; empty widths become 1 for each point.
std::size_t StrandSet::addStrand(uint64_t id, const std::vector<Vec3f>& points, const std::vector<float>& widths,
                                 StrandRoot root) {
    if (!widths.empty() && widths.size() != points.size()) {
        throw std::invalid_argument("StrandSet::addStrand: widths must be empty or match points");
    }
    // The inputs may be this set's own arrays, which the appends below grow.
    if (&points == &positions_.get() || &widths == &widths_.get()) {
        // Both are copied even if only one belongs to the set. The copies are not the set's
        // arrays, so the inner call passes this test and goes on to the appends.
        const std::vector<Vec3f> pointsCopy(points);
        const std::vector<float> widthsCopy(widths);
        return addStrand(id, pointsCopy, widthsCopy, root);
    }
    invalidateCaches();
    std::vector<uint64_t>& idValues = ids_.mutableVector(detachMutex_);
    std::vector<Vec3f>& positionValues = positions_.mutableVector(detachMutex_);
    std::vector<float>& widthValues = widths_.mutableVector(detachMutex_);

    const std::size_t index = idValues.size();
    idValues.push_back(id);
    roots_.mutableVector(detachMutex_).push_back(root);
    positionValues.insert(positionValues.end(), points.begin(), points.end());
    if (widths.empty()) {
        widthValues.insert(widthValues.end(), points.size(), 1.0f);
    } else {
        widthValues.insert(widthValues.end(), widths.begin(), widths.end());
    }
    // The new strand ends at the point total, so this has to follow the insert above: adding 2
    // points to a set with offsets 0, 3 gives 0, 3, 5.
    offsets_.mutableVector(detachMutex_).push_back(positionValues.size());

    // The caller passes no channel values, so channels grow by their defaults; otherwise their
    // sizes would no longer match the strand and point counts.
    for (auto& entry : strandChannels_) {
        entry.second.values.mutableVector(detachMutex_).push_back(entry.second.defaultValue);
    }
    for (auto& entry : pointChannels_) {
        std::vector<float>& values = entry.second.values.mutableVector(detachMutex_);
        values.insert(values.end(), points.size(), entry.second.defaultValue);
    }
    return index;
}

// Adds the other set's strands after this set's own, in order and with their ids unchanged. The
// result has the channels of both sets, and a channel both have keeps this set's default. The
// other set's instances, card layers and feather layers are not taken over.
void StrandSet::append(const StrandSet& other) {
    if (&other == this) {
        // Appending a set to itself would grow arrays while reading them; a copy
        // shares them, so every append below copies first.
        const StrandSet snapshot(other);
        append(snapshot);
        return;
    }
    invalidateCaches();
    // Read before anything grows: these are the places where the other set's strands and points
    // will begin.
    const std::size_t oldStrands = strandCount();
    const std::size_t oldPoints = pointCount();

    ids_.append(other.ids_.get(), detachMutex_);
    roots_.append(other.roots_.get(), detachMutex_);
    positions_.append(other.positions_.get(), detachMutex_);
    widths_.append(other.widths_.get(), detachMutex_);

    const std::size_t otherStrands = other.strandCount();
    const std::vector<uint64_t>& otherOffsets = other.offsets_.get();
    std::vector<uint64_t>& offsetValues = offsets_.mutableVector(detachMutex_);
    offsetValues.reserve(offsetValues.size() + otherStrands);
    // Starts at 1 because the other set's leading 0 would only repeat this set's last offset. With
    // 5 points here, offsets 0, 2, 3 there add 7 and 8.
    for (std::size_t i = 1; i <= otherStrands; ++i) offsetValues.push_back(oldPoints + otherOffsets[i]);

    const std::size_t newPoints = pointCount();
    const std::size_t newStrands = strandCount();
    // spreadStrandValues() reads one offset beyond the strand count, so it runs on the other set
    // only if that entry exists.
    const bool otherOffsetsFit = otherOffsets.size() == otherStrands + 1;

    // Point channels first: a point channel missing on one side is filled per
    // strand from that side's strand channel of the same name, not yet merged.
    for (auto& entry : pointChannels_) {
        Channel& own = entry.second;
        const auto found = other.pointChannels_.find(entry.first);
        if (found != other.pointChannels_.end()) {
            own.values.append(found->second.values.get(), detachMutex_);
            continue;
        }
        std::vector<float>& values = own.values.mutableVector(detachMutex_);
        // The default goes in first and stays wherever the other set has no matching strand
        // channel to spread.
        values.resize(newPoints, own.defaultValue);
        const std::vector<float>* perStrand = channelValues(other.strandChannels_, entry.first);
        if (perStrand && perStrand->size() == otherStrands && otherOffsetsFit) {
            spreadStrandValues(values, oldPoints, otherOffsets, otherStrands, *perStrand);
        }
    }
    for (const auto& entry : other.pointChannels_) {
        // Names that both sets have were merged in the loop above.
        if (pointChannels_.count(entry.first) != 0) continue;
        std::vector<float>& values =
            startAdoptedChannel(pointChannels_, entry.first, entry.second.defaultValue, oldPoints, newPoints);
        const std::vector<float>* perStrand = channelValues(strandChannels_, entry.first);
        if (perStrand && perStrand->size() == oldStrands) {
            // This set's offsets have grown by now, but their first oldStrands + 1 entries still
            // describe the old strands, which begin at place 0.
            spreadStrandValues(values, 0, offsets_.get(), oldStrands, *perStrand);
        }
        const std::vector<float>& foreign = entry.second.values.get();
        values.insert(values.end(), foreign.begin(), foreign.end());
    }

    // Growing these before the point channels would make the size test against oldStrands fail,
    // and adopted point channels would get the default in place of this set's strand values.
    for (auto& entry : strandChannels_) {
        Channel& own = entry.second;
        const auto found = other.strandChannels_.find(entry.first);
        if (found != other.strandChannels_.end()) {
            own.values.append(found->second.values.get(), detachMutex_);
        } else {
            own.values.mutableVector(detachMutex_).resize(newStrands, own.defaultValue);
        }
    }
    for (const auto& entry : other.strandChannels_) {
        if (strandChannels_.count(entry.first) != 0) continue;
        std::vector<float>& values =
            startAdoptedChannel(strandChannels_, entry.first, entry.second.defaultValue, oldStrands, newStrands);
        const std::vector<float>& foreign = entry.second.values.get();
        values.insert(values.end(), foreign.begin(), foreign.end());
    }
}

// Takes totals, not extra amounts, and leaves channel arrays alone. No value changes, so caches
// stay, but an array shared with a copy is detached to get its own room.
void StrandSet::reserve(std::size_t strands, std::size_t points) {
    ids_.mutableVector(detachMutex_).reserve(strands);
    roots_.mutableVector(detachMutex_).reserve(strands);
    offsets_.mutableVector(detachMutex_).reserve(strands + 1);
    positions_.mutableVector(detachMutex_).reserve(points);
    widths_.mutableVector(detachMutex_).reserve(points);
}

// Replaces every array of the set. The offsets must already fit: strands + 1 entries that run from
// 0 to points, as nothing here checks them. A skip flag leaves positions or widths for the caller
// to write.
void StrandSet::resetArrays(CowArray<uint64_t> offsets, std::size_t strands, std::size_t points, unsigned flags) {
    // Every new array is made before the set changes, so a failed allocation
    // leaves the set as it was. Ids are all 0; a pooled array is zeroed, a new
    // one already is.
    CowArray<uint64_t> ids;
    CowArray<StrandRoot> roots;
    CowArray<Vec3f> positions;
    CowArray<float> widths;
    resetFilledTouched(ids, strands, uint64_t(0), false);
    resetFilledTouched(roots, strands, StrandRoot(), false);
    resetFilledTouched(positions, points, Vec3f(), (flags & SkipPositionFill) != 0);
    resetFilledTouched(widths, points, 1.0f, (flags & SkipWidthFill) != 0);
    // New channel arrays are kept in the maps' iteration order. The maps do not change before the
    // loops at the end, so the same k finds the same channel there.
    std::vector<CowArray<float>> strandValues(strandChannels_.size());
    std::vector<CowArray<float>> pointValues(pointChannels_.size());
    std::size_t k = 0;
    for (const auto& entry : strandChannels_) strandValues[k++].resetFilled(strands, entry.second.defaultValue, false);
    k = 0;
    for (const auto& entry : pointChannels_) pointValues[k++].resetFilled(points, entry.second.defaultValue, false);

    // From here on the finished arrays are only moved into place. Channel names and defaults stay,
    // and so do instances and layers, which clear() drops.
    invalidateCaches();
    offsets_ = std::move(offsets);
    ids_ = std::move(ids);
    roots_ = std::move(roots);
    positions_ = std::move(positions);
    widths_ = std::move(widths);
    k = 0;
    for (auto& entry : strandChannels_) entry.second.values = std::move(strandValues[k++]);
    k = 0;
    for (auto& entry : pointChannels_) entry.second.values = std::move(pointValues[k++]);
}

// Gives the set one strand for each count, with that many points. Old strands are not carried
// over; ids, roots and channel values go back to their defaults.
void StrandSet::resize(const std::vector<std::size_t>& counts, unsigned flags) {
    const std::size_t n = counts.size();
    std::size_t total = 0;
    for (const std::size_t count : counts) {
        // Compares with the room that is left, since a sum could wrap and look small. The total
        // stays within the limit, so the subtraction cannot go below zero.
        if (count > kMaxResizePoints - total) throw std::length_error(kTooManyPoints);
        total += count;
    }
    CowArray<uint64_t> offsets;
    std::vector<uint64_t>& offsetValues = offsets.resetSized(n + 1);
    offsetValues[0] = 0;
    for (std::size_t i = 0; i < n; ++i) offsetValues[i + 1] = offsetValues[i] + counts[i];
    resetArrays(std::move(offsets), n, total, flags);
}

void StrandSet::resizeUniform(std::size_t strands, std::size_t pointsPerStrand, unsigned flags) {
    // Comes before strands + 1 is formed, which would wrap to 0 for the largest size_t.
    if (strands >= kMaxResizeStrands) throw std::length_error(kTooManyStrands);
    // Divides the limit because the product itself could wrap. Strands without points skip the
    // test, which would otherwise divide by zero.
    if (pointsPerStrand != 0 && strands > kMaxResizePoints / pointsPerStrand) throw std::length_error(kTooManyPoints);
    CowArray<uint64_t> offsets;
    bool pooled = false;
    std::vector<uint64_t>& offsetValues = detail::resetSizedTouched(offsets, strands + 1, &pooled);
    uint64_t* out = offsetValues.data();
    const std::size_t total = strands + 1;
    const std::size_t blocks = (total + kFillBlock - 1) / kFillBlock;
    parallelRange(
        0, blocks,
        [out, total, pointsPerStrand](std::size_t b) {
            const std::size_t end = (b + 1) * kFillBlock < total ? (b + 1) * kFillBlock : total;
            // Each offset follows from its index alone, so blocks can be written in any order;
            // resize() needs a running sum instead.
            for (std::size_t i = b * kFillBlock; i < end; ++i) out[i] = static_cast<uint64_t>(i) * pointsPerStrand;
        },
        1);
    resetArrays(std::move(offsets), strands, strands * pointsPerStrand, flags);
}

// Drops strands, instances and layers but keeps each channel's name and default, so strands added
// later still extend them.
void StrandSet::clear() {
    invalidateCaches();
    ids_.resetUnique();
    roots_.resetUnique();
    positions_.resetUnique();
    widths_.resetUnique();
    // An empty set still has the one offset 0 that validate() reads.
    offsets_.resetUnique().push_back(0);
    for (auto& entry : strandChannels_) entry.second.values.resetUnique();
    for (auto& entry : pointChannels_) entry.second.values.resetUnique();
    instances_.reset();
    cardLayers_.clear();
    featherLayers_.clear();
}

// Copies the strands at the given indices in the given order; an index may repeat. Each must be
// below strandCount(), as it is used to read the offsets directly.
StrandSet StrandSet::subset(const std::vector<std::size_t>& indices) const {
    StrandSet out;
    const std::size_t k = indices.size();
    const std::vector<uint64_t>& srcOffsets = offsets_.get();

    std::vector<uint64_t>& dstOffsets = out.offsets_.resetSized(k + 1);
    dstOffsets[0] = 0;
    for (std::size_t j = 0; j < k; ++j) {
        const std::size_t s = indices[j];
        // Only lengths carry over from the source offsets: strands 1 and 0 of a set with offsets
        // 0, 2, 5 give 0, 3, 5.
        dstOffsets[j + 1] = dstOffsets[j] + (srcOffsets[s + 1] - srcOffsets[s]);
    }
    const std::size_t m = static_cast<std::size_t>(dstOffsets[k]);

    // Every element is overwritten below, so pooled arrays need no fill.
    uint64_t* dstIds = out.ids_.resetFilled(k, 0, true).data();
    StrandRoot* dstRoots = out.roots_.resetFilled(k, StrandRoot(), true).data();
    Vec3f* dstPositions = out.positions_.resetFilled(m, Vec3f(), true).data();
    float* dstWidths = out.widths_.resetFilled(m, 0.0f, true).data();

    struct ChannelCopy {
        const float* from;
        float* to;
    };
    // The result's channels are made and sized before the parallel loop, which then writes through
    // plain pointers without touching the maps or growing an array.
    std::vector<ChannelCopy> strandCopies;
    std::vector<ChannelCopy> pointCopies;
    for (const auto& entry : strandChannels_) {
        Channel& channel = out.strandChannels_[entry.first];
        channel.defaultValue = entry.second.defaultValue;
        strandCopies.push_back({entry.second.values.get().data(), channel.values.resetFilled(k, 0.0f, true).data()});
    }
    for (const auto& entry : pointChannels_) {
        Channel& channel = out.pointChannels_[entry.first];
        channel.defaultValue = entry.second.defaultValue;
        pointCopies.push_back({entry.second.values.get().data(), channel.values.resetFilled(m, 0.0f, true).data()});
    }

    const uint64_t* srcIds = ids_.get().data();
    const StrandRoot* srcRoots = roots_.get().data();
    const Vec3f* srcPositions = positions_.get().data();
    const float* srcWidths = widths_.get().data();
    const uint64_t* dstOffsetData = dstOffsets.data();
    // The target offsets are complete by now, so each j writes a range of its own, even when two
    // of them read the same source strand.
    parallelRange(
        0, k,
        [&](std::size_t j) {
            const std::size_t s = indices[j];
            dstIds[j] = srcIds[s];
            dstRoots[j] = srcRoots[s];
            for (const ChannelCopy& c : strandCopies) c.to[j] = c.from[s];
            const std::size_t from = static_cast<std::size_t>(srcOffsets[s]);
            const std::size_t to = static_cast<std::size_t>(dstOffsetData[j]);
            const std::size_t count = static_cast<std::size_t>(srcOffsets[s + 1] - srcOffsets[s]);
            // Also keeps memcpy() from being called with the null pointers that empty arrays may
            // give.
            if (count == 0) return;
            std::memcpy(dstPositions + to, srcPositions + from, count * sizeof(Vec3f));
            std::memcpy(dstWidths + to, srcWidths + from, count * sizeof(float));
            for (const ChannelCopy& c : pointCopies) std::memcpy(c.to + to, c.from + from, count * sizeof(float));
        },
        kStrandGrain);

    // Attachments go along whole; they are not narrowed to the chosen strands.
    out.instances_ = instances_;
    out.cardLayers_ = cardLayers_;
    out.featherLayers_ = featherLayers_;
    return out;
}

// The choice rests on a strand's id and the density alone, so the same strands stay wherever they
// sit in the set.
StrandSet StrandSet::withDensity(float density) const {
    const std::size_t n = strandCount();
    const uint64_t* idValues = ids_.get().data();
    // Bytes and not std::vector<bool>, whose neighbouring elements share storage and could not be
    // written from several threads.
    std::vector<unsigned char> keep(n);
    unsigned char* keepOut = keep.data();
    parallelRange(
        0, n, [idValues, keepOut, density](std::size_t i) { keepOut[i] = keepAtDensity(idValues[i], density) ? 1 : 0; },
        kStrandGrain);
    std::vector<std::size_t> kept;
    // Collected in one serial pass, so the indices rise and the result keeps the source order.
    for (std::size_t i = 0; i < n; ++i) {
        if (keep[i]) kept.push_back(i);
    }
    return subset(kept);
}

}  // namespace quorvane
