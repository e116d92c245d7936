/*
 * Moves a strand set into the engine's input buffers, keeps the bookkeeping that tells later calls
 * what is still current, and reads points, frames, widths and timings back. An upload ends in one
 * of three ways: nothing to do, a rewrite of the changed strands only, or a full upload that also
 * drops the run buffers. The set held from the last upload is the baseline for that choice, so it
 * is replaced only after the comparisons and writes are done. A host engine wraps the caller's
 * arrays instead of keeping them, lets go of them after a run, and finds the same set again
 * through a weak pointer. The free runPlan ties a run to that cleanup, even when the run throws.
 */
#include <quorvane/graph/graph_error.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/preview_marks.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "look_engine_support.h"

#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>

namespace quorvane {
namespace gpu {

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The run buffers; new strands make them stale.
constexpr int32_t kRunBuffers[] = {5, 6, 23, 7, 9, 10, 11, 12, 14, 15, 16, 17};

}  // namespace

LookEngine::LookEngine() = default;
LookEngine::~LookEngine() = default;

bool LookEngine::kernelReady(int32_t, bool) { return true; }

// This form hands the data to upload and ignores the owner, so nothing here keeps the caller's
// array alive after the call.
void LookEngine::wrapHost(int32_t id, const void* data, uint64_t bytes, std::shared_ptr<const void>) {
    upload(id, data, bytes, false);
}

// Null tells the caller that the buffer can't be mapped. uploadStrands then fills an array of its
// own and uploads that.
uint32_t* LookEngine::mapForWrite(int32_t, uint64_t) { return nullptr; }

BufferHandle LookEngine::takeBuffer(int32_t) { return {}; }

// A block already held that is large enough costs nothing more. With nothing held, the size goes
// through heapBlockBytes even when the request is 0 bytes.
uint64_t LookEngine::reserveTakeBytes(uint64_t held, uint64_t bytes) const {
    return held > 0 && held >= bytes ? 0 : heapBlockBytes(bytes);
}

void LookEngine::putBuffer(int32_t, BufferHandle) {}

bool LookEngine::counterAtLeast(int32_t, uint32_t) { return true; }

// Without a counter to read, the upper bound is the answer, so no group is left out.
uint64_t LookEngine::groupsFromCounter(int32_t, int32_t, uint64_t, uint64_t maxGroups) { return maxGroups; }

// Alternates between two neighbouring parameter blocks, starting with the first. A count of 5 from
// block 8 dispatches with blocks 8, 9, 8, 9, 8, and a count of 0 dispatches nothing.
void LookEngine::dispatchRepeated(int32_t kernel, uint32_t firstBlock, const KernelBindings& bindings, uint32_t groupsX,
                                  uint32_t groupsY, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        dispatch(kernel, firstBlock + static_cast<uint32_t>(i % 2), bindings, groupsX, groupsY);
}

// Dispatches nothing, and false reports that.
bool LookEngine::dispatchPair(int32_t, uint32_t, const KernelBindings&, int32_t, uint32_t, const KernelBindings&,
                              uint32_t, uint32_t, uint64_t) {
    return false;
}

// Clamps to 1 through 65535: 0 becomes 1 and 70000 becomes 65535, so a division by the stored
// value can't be by zero.
void LookEngine::setMaxGroupsPerRow(uint64_t n) { maxGroupsPerRow_ = n < 2 ? 1 : (n > 65535 ? 65535 : n); }

// Returns true when the strands were uploaded in part or whole, and false for a null set or one
// that is already in place. The hint is optional and names the strands that changed; it is used
// only if the set can be written over the old one.
bool LookEngine::uploadStrands(std::shared_ptr<const StrandSet> strands, const ScalpMesh* scalp,
                               const UploadHint* hint) {
    if (!strands) return false;
    // A view leaves begin and end pairs in the offsets buffer, not the running offsets a full set
    // uses. Forgetting the old set here rules out the unchanged, partial and same-topology paths,
    // so the offsets are written anew.
    if (view_) {
        view_.reset();
        strands_.reset();
        lastStrands_.reset();
    } else if (!strands_) {
        // After forgetStrands only a weak pointer is left. If the caller still holds that set it
        // becomes the baseline again; if it is gone, lock gives null and a full upload follows.
        strands_ = lastStrands_.lock();
    }
    lastStrands_.reset();
    const auto start = std::chrono::steady_clock::now();
    const StrandSet& set = *strands;
    const bool hasWidths = set.widths().size() == set.pointCount() && set.pointCount() != 0;
    // On a host engine another scalp goes on to the full path even for the same strands, because
    // the scalp is part of the topology test there.
    if (strands_ == strands && !(runsOnHost() && scalp != frameScalp_)) {
        // A host engine lets go of the caller's arrays between runs; wrap them again.
        if (runsOnHost() && !hasBuffer(kInputPointsBuffer))
            wrapHost(kInputPointsBuffer, set.positions().data(), pointCount_ * 12, strands);
        if (runsOnHost() && hasWidths && !hasBuffer(kInputWidths))
            wrapHost(kInputWidths, set.widths().data(), pointCount_ * 4, strands);
        return false;
    }

    const UploadHint* usable = hint && !hint->all ? hint : nullptr;
    UploadHint computed;
    // With no usable hint, the engine finds the changes itself, but takes the partial path only
    // for fewer than half the strands. Of 1000 strands, 499 changed ones are written singly and
    // 500 lead to a full upload.
    if (!usable && !runsOnHost() && strands_) {
        const StrandChanges changes = changedStrands(*strands_, set);
        if (!changes.all && 2 * changes.strands.size() < set.strandCount()) {
            computed.changed = changes.strands;
            usable = &computed;
        }
    }
    // Equal strand and point counts are required because a partial upload writes into the existing
    // buffers at the new set's offsets and leaves the offsets buffer as it is.
    const bool partial = usable && strands_ && !runsOnHost() && strands_->strandCount() == set.strandCount() &&
                         strands_->pointCount() == set.pointCount();
    if (partial) {
        const std::vector<uint64_t>& offsets = set.offsets();
        const std::vector<uint32_t>& changed = usable->changed;
        uint64_t written = 0;
        std::size_t i = 0;
        // Joins nearby strands into one write, at the price of rewriting the unchanged ones
        // between them. Changed strands 3, 10 and 30 give two writes: 10 is within 8 of 3, so
        // strands 3 to 10 go together, and 30 goes alone. The list must be in ascending order for
        // this.
        while (i < changed.size()) {
            std::size_t j = i;
            while (j + 1 < changed.size() && changed[j + 1] <= changed[j] + 8) ++j;
            const uint64_t a = changed[i];
            const uint64_t b = changed[j];
            // A run whose last strand lies past the set is skipped, which keeps the offset lookups
            // in range.
            if (b + 1 < offsets.size()) {
                const uint64_t first = offsets[a];
                const uint64_t count = offsets[b + 1] - first;
                write(kInputPointsBuffer, first * 12, set.positions().data() + first, count * 12);
                if (hasWidths) write(kInputWidths, first * 4, set.widths().data() + first, count * 4);
                written += count;
            }
            i = j + 1;
        }
        strands_ = std::move(strands);
        // Reads strands_, so it has to come after the new set is stored.
        updateVisiblePoints();
        mappedValuesKey_ = nullptr;
        uploadMs_ = millisecondsSince(start);
        uploadMegabytes_ = 12.0 * written / 1e6;
        partialUpload_ = true;
        uploadedStrands_ = changed.size();
        ++uploads_;
        return true;
    }

    // Compares array addresses, not contents, so the test costs the same for any set size. Equal
    // arrays at another address count as a new topology and merely cost a fresh upload of the
    // offsets.
    const bool sameTopology =
        strands_ && strands_->strandCount() == set.strandCount() && strands_->pointCount() == set.pointCount() &&
        scalp == frameScalp_ && strands_->offsets().data() == set.offsets().data() &&
        strands_->ids().data() == set.ids().data() && strands_->roots().data() == set.roots().data();
    const std::size_t n = set.strandCount();
    const uint64_t points = set.pointCount();
    if (!sameTopology) {
        std::vector<uint32_t> host;
        uint32_t* words = mapForWrite(kOffsetsBuffer, (n + 1) * 4);
        if (!words) {
            host.resize(n + 1);
            words = host.data();
        }
        const std::vector<uint64_t>& offsets = set.offsets();
        parallelRange(
            0, n, [&](std::size_t i) { words[i] = static_cast<uint32_t>(offsets[i]); }, 16384);
        // The closing offset lets strand i end at words[i + 1] for the last strand too.
        words[n] = static_cast<uint32_t>(points);
        if (!host.empty()) upload(kOffsetsBuffer, host.data(), host.size() * 4, false);
        frameScalp_ = scalp;
        rootNormals_.clear();
        rootValid_.clear();
        if (!runsOnHost()) computeRoots(set, scalp);
    }
    strandCount_ = n;
    pointCount_ = points;
    uniformPoints_ = set.uniformPointCount();
    // The set is passed as the owner of its own array, so this must come before strands is moved
    // into the member below.
    wrapHost(kInputPointsBuffer, set.positions().data(), points * 12, strands);
    if (hasWidths) {
        wrapHost(kInputWidths, set.widths().data(), points * 4, strands);
    } else {
        // A set without a width for each point gets 0.01 throughout. The count is at least 1 so
        // that an empty set still has a buffer with something in it.
        const uint64_t count = std::max<uint64_t>(1, points);
        uint32_t* words = mapForWrite(kInputWidths, count * 4);
        const float fill = 0.01f;
        if (words) {
            // Rounds up to blocks of 65536 points: 70000 points make 2 blocks, the second covering
            // 65536 to 69999.
            const std::size_t blocks = (count + 65535) / 65536;
            parallelRange(
                0, blocks,
                [&](std::size_t b) {
                    const uint64_t end = std::min<uint64_t>(count, (b + 1) * 65536);
                    for (uint64_t i = b * 65536; i < end; ++i) std::memcpy(&words[i], &fill, 4);
                },
                1);
        } else {
            std::vector<float> host(count, fill);
            upload(kInputWidths, host.data(), count * 4, false);
        }
    }
    for (int32_t id : kRunBuffers) dropBuffer(id);
    // The generation moves and the stage rows are dropped only when the topology changed. Strands
    // that only moved keep both.
    if (!sameTopology) {
        ++generation_;
        stageRowsKey_.clear();
        stageRowsOwners_.clear();
    }
    mappedValuesKey_ = nullptr;
    // Until an output buffer is named again, readPoints returns an empty list.
    outputPointsId_ = -1;
    strands_ = std::move(strands);
    updateVisiblePoints();
    uploadMs_ = millisecondsSince(start);
    uploadMegabytes_ = ((n + 3.0 * points) * 4.0 + 4.0) / 1e6;
    partialUpload_ = false;
    uploadedStrands_ = n;
    ++uploads_;
    return true;
}

// Makes the engine work on chosen strands of a set without copying their points. Each viewed
// strand gets a begin and end word, so a view of {7, 2} stores offsets 7 and 8, then offsets 2 and
// 3. The strand count becomes the view's while the point count stays the whole set's, because the
// offsets still index the full arrays. The set must not be null; a null view means no strands.
void LookEngine::setStrandsView(std::shared_ptr<const StrandSet> strands, const ScalpMesh* scalp,
                                std::shared_ptr<const std::vector<uint32_t>> view) {
    if (!runsOnHost()) throw std::runtime_error("look engine: a view of the strands is a sharing engine's");
    const StrandSet& set = *strands;
    const std::size_t n = view ? view->size() : 0;
    uint32_t* words = mapForWrite(kOffsetsBuffer, std::max<std::size_t>(1, n) * 8);
    const std::vector<uint64_t>& offsets = set.offsets();
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t s = (*view)[i];
        if (s >= set.strandCount()) throw std::invalid_argument("look engine: a view names a strand past the set");
        words[2 * i] = static_cast<uint32_t>(offsets[s]);
        words[2 * i + 1] = static_cast<uint32_t>(offsets[s + 1]);
    }
    frameScalp_ = scalp;
    rootNormals_.clear();
    rootValid_.clear();
    strandCount_ = n;
    pointCount_ = set.pointCount();
    uniformPoints_ = 0;
    wrapHost(kInputPointsBuffer, set.positions().data(), pointCount_ * 12, strands);
    if (set.widths().size() == set.pointCount() && set.pointCount() != 0) {
        wrapHost(kInputWidths, set.widths().data(), pointCount_ * 4, strands);
    } else {
        const uint64_t count = std::max<uint64_t>(1, pointCount_);
        uint32_t* w = mapForWrite(kInputWidths, count * 4);
        const float fill = 0.01f;
        for (uint64_t i = 0; i < count; ++i) std::memcpy(&w[i], &fill, 4);
    }
    for (int32_t id : kRunBuffers) dropBuffer(id);
    ++generation_;
    stageRowsKey_.clear();
    stageRowsOwners_.clear();
    mappedValuesKey_ = nullptr;
    outputPointsId_ = -1;
    strands_ = std::move(strands);
    lastStrands_.reset();
    view_ = std::move(view);
    shownPoints_.clear();
    shownPointsGeneration_ = 0;
}

// Lists the points of the strands whose preview selection is not negative. With 4 points per
// strand, a selection of {0, -1, 0} gives points 0 to 3 and 8 to 11. Strands past the end of the
// selection are left out.
void LookEngine::updateVisiblePoints() {
    std::vector<uint32_t> shown;
    if (strands_) {
        const std::vector<int> selection = previewSelection(*strands_);
        if (!selection.empty()) {
            for (std::size_t s = 0; s < selection.size() && s < strands_->strandCount(); ++s) {
                if (selection[s] < 0) continue;
                const std::size_t begin = strands_->strandBegin(s);
                const std::size_t count = strands_->strandPointCount(s);
                for (std::size_t j = 0; j < count; ++j) shown.push_back(static_cast<uint32_t>(begin + j));
            }
        }
    }
    // The stamp is cleared only when the list really differs, so an unchanged selection doesn't
    // disturb it.
    if (shown != shownPoints_) {
        shownPoints_ = std::move(shown);
        shownPointsGeneration_ = 0;
    }
}

// Finds the strands whose points differ between two sets. Sets with other counts, offsets, ids or
// roots can't be matched strand by strand and are reported as changed altogether. Addresses are
// compared before contents, which spares reading arrays the sets share.
StrandChanges LookEngine::changedStrands(const StrandSet& old, const StrandSet& now) {
    StrandChanges out;
    const bool comparable = old.strandCount() == now.strandCount() && old.pointCount() == now.pointCount() &&
                            (old.offsets().data() == now.offsets().data() || old.offsets() == now.offsets()) &&
                            (old.ids().data() == now.ids().data() || old.ids() == now.ids()) &&
                            (old.roots().data() == now.roots().data() || old.roots() == now.roots());
    if (!comparable) {
        out.all = true;
        return out;
    }
    if (old.positions().data() == now.positions().data()) return out;
    const std::size_t n = now.strandCount();
    // One byte per strand, since threads write neighbouring entries at the same time; the packed
    // bits of a vector<bool> would race.
    std::vector<uint8_t> differs(n, 0);
    parallelRange(
        0, n,
        [&](std::size_t s) {
            const std::size_t count = now.strandPointCount(s);
            // Compares bits, not values: 0.0 against -0.0 counts as a change, and a NaN with the
            // same bits does not.
            if (count && std::memcmp(old.strandPoints(s), now.strandPoints(s), count * sizeof(Vec3f)) != 0)
                differs[s] = 1;
        },
        4096);
    // Collecting serially in index order gives the ascending list that the joining of runs in
    // uploadStrands relies on.
    for (std::size_t s = 0; s < n; ++s)
        if (differs[s]) out.strands.push_back(static_cast<uint32_t>(s));
    return out;
}

// Results are indexed by position in the view when there is one, while roots are looked up by the
// strand's index in the set. A strand with no scalp, no root or a root outside the scalp keeps the
// normal (0, 1, 0) and is marked 0, so the mark tells a real normal from the filler.
void LookEngine::computeRoots(const StrandSet& strands, const ScalpMesh* scalp) {
    const std::size_t n = view_ ? view_->size() : strands.strandCount();
    rootNormals_.assign(n, Vec3f(0.0f, 1.0f, 0.0f));
    rootValid_.assign(n, 0);
    const std::vector<StrandRoot>& roots = strands.roots();
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const std::size_t s = view_ ? (*view_)[i] : i;
            if (!scalp || s >= roots.size() || !scalp->contains(roots[s])) return;
            rootNormals_[i] = scalp->normalAt(roots[s]);
            rootValid_[i] = 1;
        },
        4096);
}

// Has an effect only on a host engine that holds strands. Widths are dropped only if they were the
// caller's array; a buffer filled with the default width belongs to the engine and can stay.
void LookEngine::forgetStrands() {
    if (!runsOnHost() || !strands_) return;
    const bool wrappedWidths = strands_->widths().size() == strands_->pointCount() && strands_->pointCount() != 0;
    // The weak pointer must be taken before the reset, or uploadStrands could not recognise the
    // set later.
    lastStrands_ = strands_;
    strands_.reset();
    // The wrapped input arrays would keep the strands alive; they go with the
    // strands (uploadStrands wraps them again for the same set).
    dropBuffer(kInputPointsBuffer);
    if (wrappedWidths) dropBuffer(kInputWidths);
}

// Returns an empty list when no output exists, and zero points when the bytes read back are not
// exactly 12 per point.
std::vector<Vec3f> LookEngine::readPoints() {
    std::vector<Vec3f> out;
    if (outputPointsId_ < 0 || !hasBuffer(outputPointsId_)) return out;
    const std::vector<uint8_t> bytes = readBack(outputPointsId_, runPoints_ * 12);
    out.assign(runPoints_, Vec3f(0.0f, 0.0f, 0.0f));
    if (bytes.size() == runPoints_ * 12 && !bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// Null outputs are skipped. An output whose frames were not written, or whose buffer is gone,
// comes back empty. Buffers 10, 11 and 12 are among the run buffers, so a full upload drops them.
int LookEngine::readFrames(std::vector<Vec3f>* out0, std::vector<Vec3f>* out1, std::vector<Vec3f>* out2) {
    std::vector<Vec3f>* outs[3] = {out0, out1, out2};
    for (int k = 0; k < 3; ++k) {
        if (!outs[k]) continue;
        outs[k]->clear();
        const int32_t id = 10 + k;
        if (!framesWritten_ || !hasBuffer(id)) continue;
        const std::vector<uint8_t> bytes = readBack(id, runPoints_ * 12);
        outs[k]->assign(runPoints_, Vec3f(0.0f, 0.0f, 0.0f));
        if (!bytes.empty()) std::memcpy(outs[k]->data(), bytes.data(), bytes.size());
    }
    return 3;
}

// With no widths written, gives a zero for each point of the run. Otherwise it reads the widths of
// the whole set, then picks those of the shown points in their order if there is such a list.
std::vector<float> LookEngine::readWidths() {
    if (!widthsWritten_ || !hasBuffer(kWidthsResult)) return std::vector<float>(runPoints_, 0.0f);
    const std::vector<uint8_t> bytes = readBack(kWidthsResult, pointCount_ * 4);
    std::vector<float> all(pointCount_, 0.0f);
    if (!bytes.empty()) std::memcpy(all.data(), bytes.data(), bytes.size());
    if (shownPoints_.empty()) return all;
    std::vector<float> out(shownPoints_.size());
    for (std::size_t i = 0; i < shownPoints_.size(); ++i)
        out[i] = shownPoints_[i] < all.size() ? all[shownPoints_[i]] : 0.0f;
    return out;
}

uint64_t LookEngine::strandLimitOf(const Stage& stage) const { return strandLimitWith(stage, strandCount_); }

// The offset of the first strand past the limit is the number of points before it: a limit of 10
// with 8 points per strand gives 80. Under a view the strands need not lie in order from point 0,
// so the full count is used.
uint64_t LookEngine::pointLimitOf(const Stage& stage) const {
    if (stage.strandLimit != 0 && stage.strandLimit < strandCount_ && strands_ && !view_)
        return strands_->offsets()[stage.strandLimit];
    return pointCount_;
}

uint64_t LookEngine::fieldBytes() const {
    return (hasBuffer(kMappedBuffer) ? mappedBytes_ : 0) + (hasBuffer(kFieldPrograms) ? programBytes_ : 0);
}

// Resolves a run's timestamps once and then answers from the stored result. If the ticks aren't
// ready the result is invalid and the run stays pending, so a later call tries again.
LookTimings LookEngine::timings(bool wait) {
    if (!timingsPending_) return lastTimings_;
    std::vector<uint64_t> ticks;
    double rate = 0.0;
    if (!readTimings(wait, ticks, rate)) return LookTimings{};
    timingsPending_ = false;
    LookTimings t;
    if (rate > 0.0 && ticks.size() >= timestampCount_ && timestampCount_ > 0) {
        t.valid = true;
        for (const TimingLabel& entry : timingLabels_) {
            if (entry.last >= ticks.size() || entry.first >= ticks.size()) continue;
            // The rate is in ticks per second: 5000 ticks at 1000000 per second are 5 ms. Entries
            // with the same label add up.
            const double ms = static_cast<double>(ticks[entry.last] - ticks[entry.first]) * 1000.0 / rate;
            if (entry.label >= 0 && entry.label <= kLastParamKind)
                t.kinds[entry.label] += ms;
            else if (entry.label >= 27 && entry.label <= 29)
                t.layout += ms;
            else if (entry.label == -1)
                t.frames += ms;
            else if (entry.label == -2)
                t.output += ms;
            else if (entry.label == -4)
                t.pointTexture += ms;
            else if (entry.label == -5)
                t.walk += ms;
        }
        // Spans the first to the last timestamp, so it also includes time between labelled entries
        // and need not equal their sum.
        t.total = static_cast<double>(ticks[timestampCount_ - 1] - ticks[0]) * 1000.0 / rate;
        for (auto& sibling : siblings_) {
            if (!sibling) continue;
            const LookTimings s = sibling->timings(wait);
            if (!s.valid) continue;
            for (int k = 0; k < 26; ++k) t.kinds[k] += s.kinds[k];
            t.layout += s.layout;
            t.frames += s.frames;
            t.output += s.output;
            t.pointTexture += s.pointTexture;
            t.walk += s.walk;
            t.total += s.total;
        }
    }
    lastTimings_ = t;
    return t;
}

namespace {

// A refusal of the engine's, named by the stage kind it ran; one that names
// what it is already (a node's, a shortage the graph names) goes on.
template <class Work>
void namedByKind(StageKind kind, Work&& work) {
    // The order of the handlers matters: the two specific ones come before std::exception, which
    // would otherwise catch them and replace their type and message.
    try {
        work();
    } catch (const GraphError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;  // said by the graph with the node that ran out
    } catch (const std::exception& e) {
        throw GraphError(std::string(stageKindName(kind)) + ": " + e.what());
    }
}

}  // namespace

// The guard's destructor cleans up on return and on a throw alike. It stands outside namedByKind,
// so a refusal is already renamed by the time the run is reset and the strands let go.
void runPlan(LookEngine& engine, StageKind kind, const StagePlan& plan, const LookOutputs& outputs) {
    struct Reset {
        LookEngine& engine;
        ~Reset() {
            engine.resetRun();
            engine.forgetStrands();
        }
    } reset{engine};
    namedByKind(kind, [&] { engine.runPlan(plan, false, outputs); });
}

// Takes the engine as const and only checks the plan, so there is no run to reset and the strands
// stay held.
void refuseBindingsPastLimit(const LookEngine& engine, StageKind kind, const StagePlan& plan, uint64_t runStrands) {
    namedByKind(kind, [&] { engine.refuseBindingsPastLimit(plan, runStrands); });
}

}  // namespace gpu
}  // namespace quorvane
