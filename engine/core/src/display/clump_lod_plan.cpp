/*
 * Turns a view and its settings into a draw plan: plan() gives each clump a level or makes it an
 * impostor, marks the segments to blend, hashes the outcome, and rebuilds the strand lists unless
 * that hash still matches the stored plan. writeSegmentIndices() then expands one of those lists
 * into pairs of point indices. Both work from plan_, blendMask_ and the strands, so a write
 * belongs after the plan() call whose counts it uses, with the same strands still set. The table
 * carries each clump's last level and impostor flag from call to call, which lets a choice hold
 * while the view stays the same.
 */
#include "clump_lod_internal.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/strand_set.h>

#include "foundation/float_range.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

// Strands per counting block. Blocks depend on the strand count alone, so the lists come out the
// same for any number of threads.
constexpr std::size_t kCountBlock = 65536;
constexpr std::size_t kWriteBlock = 2048;
// Serves two arrays: in lastLevel it means no level to hold, in state and levelOf it means not
// drawn at any level.
constexpr uint8_t kNone = 255;

float impostorHoldLimit() {
    // The bits pin the exact float, and memcpy reads them as one without breaking the aliasing
    // rules.
    const uint32_t bits = 0x3F5CCCCCu;  // one ulp below 0.8625f
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

// Floors q, after a nudge of 1e-9 so that a q of 8 that came out as 8 - 1e-10 still gives 8. With
// a last level of 4, any q from 3.75 up to but not including 5.25 stays at 4. A NaN gives full
// detail, and the result is clamped to 0 to 31.
int clumpLevelFor(double q, bool sameView, uint8_t lastLevel) {
    if (std::isnan(q)) return 0;
    double f = std::floor(q + 1e-9);
    if (sameView && lastLevel != kNone && lastLevel - 0.25 <= q && q < lastLevel + 1.25) f = lastLevel;
    return detail::clampedInteger<int>(f, 0, 31);
}

// Both limits are exclusive: a spread of exactly 0.75 is no new impostor. At 0.8 a clump stays an
// impostor if it was one under the same view, and does not become one otherwise.
bool clumpIsImpostor(double v, bool impostors, bool sameView, bool wasImpostor) {
    if (!impostors) return false;
    return v < (sameView && wasImpostor ? static_cast<double>(impostorHoldLimit()) : 0.75);
}

uint32_t clumpKeptAt(std::size_t size, int level) {
    if (level <= 0) return static_cast<uint32_t>(size);
    const float r = lodLevelFactor(level);
    // For 1000 strands at level 31 the factor is 2^7.75, about 215.3, so 4.65 rounds to 5; for 100
    // strands 0.46 rounds to 0 and is raised to 1. The outer min keeps an empty clump at 0.
    const long long k = std::llround(static_cast<double>(size) / static_cast<double>(r));
    return static_cast<uint32_t>(std::min<long long>(static_cast<long long>(size), std::max(1LL, k)));
}

// Solves (1 - mean)^size = exp(logAllowed)^(density * keep) for keep. Both logarithms are
// negative, so the quotient is positive: 100 strands of mean 0.1 with 0.35 allowed give 10.54 /
// 0.431 = 24.46, hence 25. The mean has to stay below 1 and logAllowed must not be 0. A NaN mean
// takes the first return.
double clumpCoverageNeed(std::size_t size, double meanCoverage, double density, double logAllowed) {
    if (!(meanCoverage > 0.0)) return 1.0;
    return std::ceil(static_cast<double>(size) * std::log(1.0 - meanCoverage) / (density * logAllowed));
}

// Returns a reference to plan_ itself, so the next call changes what an earlier caller holds; copy
// whatever must outlive it. An equal key and settings return at once, but only while planValid_ is
// set.
const ClumpLodPlan& ClumpLod::plan(const LodViewKey& key, const ClumpLodSettings& settings) {
    if (planValid_ && key == plan_.key && settings == settings_) return plan_;
    const LodViewKey lastKey = plan_.key;
    const ClumpLodSettings lastSettings = settings_;
    planValid_ = true;

    // A density outside (0, 1), NaN included, counts as 1, as does a width scale that is not
    // positive.
    const float d = settings.density > 0.0f && settings.density < 1.0f ? settings.density : 1.0f;
    const float w = settings.widthScale > 0.0f ? settings.widthScale : 1.0f;
    // The upper bound of 0.9 keeps the logarithm finite and the lower one of 0.02 keeps G away
    // from 0, which clumpCoverageNeed divides by.
    const double e = std::clamp(2.0 * static_cast<double>(settings.coverageError), 0.02, 0.9);
    const double G = std::log(1.0 - e);

    ClumpTable& t = table_;
    const std::size_t clumps = t.clumpCount();
    const uint64_t strandCount = strands_ ? strands_->strandCount() : 0;
    // The plan that draws every strand whole: `on` is false, there are no lists, and just the
    // strand totals are filled in. It hands back a reference wrapper because a plain return from
    // the lambda would copy plan_, and plan() would then return a reference to that dead copy.
    auto offPlan = [&]() {
        plan_ = ClumpLodPlan();
        plan_.key = key;
        plan_.drawnStrands = plan_.totalStrands = strandCount;
        settings_ = settings;
        impostors_.reset();
        impostorsHash_ = 0;
        return std::cref(plan_);
    };
    const float near0 = key.nearScale(0.0f);
    if (strandCount == 0 || clumps == 0 || !widths_ || key.level == INT32_MIN || !std::isfinite(near0)) {
        // Forget the history here, so that the next usable view starts from its own q and holds
        // nothing.
        std::fill(t.lastLevel.begin(), t.lastLevel.end(), kNone);
        std::fill(t.wasImpostor.begin(), t.wasImpostor.end(), 0);
        blendMask_.clear();
        return offPlan();
    }
    const LodViewScale view(key);
    // Blend, impostors and other settings left out of this test may change without ending a hold.
    // As an equal key and settings have already returned above, this is true only after planValid_
    // was cleared or one of those other settings changed.
    const bool sameView = key == lastKey && settings.coverageError == lastSettings.coverageError &&
                          settings.density == lastSettings.density &&
                          settings.widthScale == lastSettings.widthScale;

    // Each clump's level or impostor.
    parallelRange(
        0, clumps,
        [&](std::size_t c) {
            // Each task writes the table entries of its own clump alone, so the clumps need no
            // locking.
            const std::size_t size = t.clumpOffsets[c + 1] - t.clumpOffsets[c];
            const std::size_t first = t.repOffsets[c], reps = t.repOffsets[c + 1] - first;
            bool tooClose = false;
            for (std::size_t k = 0; k < reps && !tooClose; ++k) {
                // One representative point without a finite scale is enough to keep the whole
                // clump at level 0 and out of the impostors.
                tooClose = !std::isfinite(view.maxScale(t.repReach[first + k]));
            }
            int level = 0;
            bool impostor = false;
            if (!tooClose && size >= 4 && reps > 0) {
                double coverage = 0.0;
                float widest = 0.0f, widestPastRoot = 0.0f;
                for (std::size_t k = 0; k < reps; ++k) {
                    const float g = view.maxScale(t.repReach[first + k]);
                    // The cap of 0.999 keeps the mean below 1, where log(1 - mean) would run to
                    // infinity.
                    coverage += std::clamp(static_cast<double>(t.repWidth[first + k]) * w * g, 0.0, 0.999);
                    const float spread = g * t.repSpread[first + k];
                    widest = std::max(widest, spread);
                    // The root point counts towards the level through `widest`, but not towards
                    // the impostor choice unless it is the only point.
                    if (k >= 1 || reps == 1) widestPastRoot = std::max(widestPastRoot, spread);
                }
                const double need = clumpCoverageNeed(size, coverage / static_cast<double>(reps), d, G);
                // Keep four strands per pixel of spread, or more if coverage asks for them. A
                // spread of 2 px asks for 8 and a coverage of 0.1 for 25, so 100 strands keep 25
                // and q = 4 log2(4) = 8. Clamping keep to the clump's size stops q from going
                // below 0.
                const double keep = std::max(std::ceil(4.0 * static_cast<double>(widest)), need);
                const double q =
                    4.0 * std::log2(static_cast<double>(size) / std::clamp(keep, 1.0, static_cast<double>(size)));
                level = clumpLevelFor(q, sameView, t.lastLevel[c]);
                impostor = clumpIsImpostor(widestPastRoot, settings.impostors, sameView, t.wasImpostor[c] != 0);
            }
            // An impostor's level is stored too, so that it can hold should the clump go back to
            // strands under the same view.
            t.lastLevel[c] = static_cast<uint8_t>(level);
            t.wasImpostor[c] = impostor ? 1 : 0;
            t.state[c] = impostor ? kNone : static_cast<uint8_t>(level);
            t.kept[c] = impostor ? 0 : clumpKeptAt(size, level);
        },
        16);

    uint64_t blendSegments = 0;
    // Blending applies to full-detail strands only, so markBlended needs the states from the pass
    // above and is skipped if no clump has level 0.
    const bool anyFull = std::find(t.state.begin(), t.state.end(), 0) != t.state.end();
    if (settings.blend && anyFull) {
        blendSegments = markBlended(view, w);
    } else {
        // An empty mask is how the later steps know that nothing is blended; a stale one would
        // move segments to the wrong buffer.
        blendMask_.clear();
    }

    uint64_t u = hash64(tableGeneration_);
    const uint64_t maskDigest = blendMask_.empty() ? 0 : chunkedDigest(blendMask_.data(), blendMask_.size());
    // A mask with nothing marked stays out of the hash, so it gives the same levels hash as no
    // mask.
    if (blendSegments > 0) u = hashCombine(u, maskDigest);
    std::vector<uint32_t> impostorClumps;
    uint64_t thinned = 0;
    for (std::size_t c = 0; c < clumps; ++c) {
        // The state sits above the 32 bits of the kept count, so the two cannot overlap.
        u = hashCombine(u, (static_cast<uint64_t>(t.state[c]) << 32) | t.kept[c]);
        if (t.state[c] == kNone) impostorClumps.push_back(static_cast<uint32_t>(c));
        if (t.state[c] != 0) ++thinned;
    }
    // The impostors also depend on the representatives, the width scale and the density, which can
    // change while every level stays put. Hence a hash of their own.
    uint64_t f = hashCombine(hashCombine(hash64(repGeneration_), floatBits(w)), floatBits(d));
    for (uint32_t c : impostorClumps) f = hashCombine(f, c);

    // Every clump is at level 0 here, and that stays in lastLevel, unlike in the early exit above.
    if (thinned == 0 && blendSegments == 0) return offPlan();
    // The low bit is forced on so that a real hash is never 0, the value that stands for none.
    const uint64_t levelsHash = u | 1u;
    const uint64_t impostorHash = impostorClumps.empty() ? 0 : (hashCombine(u, f) | 1u);
    // Same states, kept counts and mask: the lists and buffer hashes still hold, so only the key,
    // the settings and the impostor hash move on.
    if (plan_.on && plan_.levelsHash == levelsHash) {
        plan_.key = key;
        plan_.impostorHash = impostorHash;
        settings_ = settings;
        return plan_;
    }

    // Rebuild the level lists and the buffers' counts.
    const StrandSet& s = *strands_;
    const std::size_t n = s.strandCount();
    std::vector<uint8_t> levelOf(n, kNone);
    parallelRange(
        0, clumps,
        [&](std::size_t c) {
            if (t.state[c] == kNone) return;
            const uint32_t b = t.clumpOffsets[c];
            // Kept strands are the first of the clump's member list, so a coarser level keeps a
            // subset of what a finer one keeps. Strands that are not reached stay at kNone and are
            // drawn by no list.
            for (uint32_t m = b; m < b + t.kept[c]; ++m) levelOf[t.members[m]] = t.state[c];
        },
        16);

    ClumpLodPlan p;
    const std::size_t blocks = (n + kCountBlock - 1) / kCountBlock;
    std::vector<std::array<uint32_t, kLodLevels>> counts(blocks);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            std::array<uint32_t, kLodLevels>& c = counts[b];
            c.fill(0);
            const std::size_t end = std::min(n, (b + 1) * kCountBlock);
            for (std::size_t i = b * kCountBlock; i < end; ++i) {
                if (levelOf[i] != kNone) ++c[levelOf[i]];
            }
        },
        1);
    // Where each block starts writing in each level's list: blocks with 3 and 5 strands of a level
    // start at 0 and 3 in a list of 8. The blocks can then fill the lists in parallel without
    // overlap, and every list comes out in ascending strand order.
    std::vector<std::array<uint32_t, kLodLevels>> starts(blocks);
    for (int l = 0; l < kLodLevels; ++l) {
        uint32_t run = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            starts[b][l] = run;
            run += counts[b][l];
        }
        p.levelStrands[l].resize(run);
        p.drawnStrands += run;
    }
    const std::vector<uint64_t>& offsets = s.offsets();
    const std::vector<uint8_t>& mask = blendMask_;
    std::vector<std::array<uint64_t, kLodBuffers>> segments(blocks);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            std::array<uint32_t, kLodLevels> at = starts[b];
            std::array<uint64_t, kLodBuffers>& seg = segments[b];
            seg.fill(0);
            const std::size_t end = std::min(n, (b + 1) * kCountBlock);
            for (std::size_t i = b * kCountBlock; i < end; ++i) {
                const uint8_t l = levelOf[i];
                if (l == kNone) continue;
                p.levelStrands[l][at[l]++] = static_cast<uint32_t>(i);
                const uint64_t first = offsets[i], points = offsets[i + 1] - first;
                // Such a strand stays listed but has no segment; going on would also wrap points -
                // 1 for an empty one.
                if (points < 2) continue;
                uint64_t blended = 0;
                if (l == 0 && !mask.empty()) {
                    // A segment is marked at its first point, so a strand's last point is not
                    // looked at.
                    for (uint64_t j = 0; j + 1 < points; ++j) blended += mask[first + j];
                }
                seg[l] += points - 1 - blended;
                seg[32] += blended;
            }
        },
        1);
    for (const auto& seg : segments) {
        for (int j = 0; j < kLodBuffers; ++j) p.segmentCounts[j] += seg[j];
    }
    for (int j = 0; j < kLodBuffers; ++j) {
        p.drawnSegments += p.segmentCounts[j];
        if (p.segmentCounts[j] == 0) continue;
        // Buffer 32 holds the blended segments of level 0 and shares its strand list with buffer
        // 0, so the hash takes in the buffer's number, and the mask that splits the list between
        // the two.
        const std::vector<uint32_t>& list = p.levelStrands[j == 32 ? 0 : j];
        uint64_t h = hashCombine(hashCombine(hashCombine(hash64(tableGeneration_), j), p.segmentCounts[j]),
                                 chunkedDigest(list.data(), list.size() * sizeof(uint32_t)));
        if (j == 0 || j == 32) h = hashCombine(h, maskDigest);
        p.bufferHashes[j] = h | 1u;
    }
    p.on = true;
    p.levelsHash = levelsHash;
    p.impostorHash = impostorHash;
    p.key = key;
    p.impostorClumps = std::move(impostorClumps);
    p.totalStrands = n;
    p.thinnedGroups = thinned;
    p.blendSegments = blendSegments;
    plan_ = std::move(p);
    settings_ = settings;
    // Impostors made for the previous plan no longer match its clumps.
    impostors_.reset();
    impostorsHash_ = 0;
    return plan_;
}

// Fills one byte per point, set where the segment from that point to the next is to be blended,
// and returns how many were set. A segment qualifies if its width in pixels exceeds 0.1 at its
// wider end and is below 1 at its narrower end: ends of 0.5 and 2 qualify, 0.05 and 0.05 or 2 and
// 2 do not.
uint64_t ClumpLod::markBlended(const LodViewScale& view, float w) {
    const StrandSet& s = *strands_;
    const ClumpTable& t = table_;
    blendMask_.assign(s.pointCount(), 0);
    const std::vector<uint64_t>& offsets = s.offsets();
    const std::vector<Vec3f>& positions = s.positions();
    const std::vector<float>& widths = s.widths();
    const Vec3f centre = center_;
    uint8_t* mask = blendMask_.data();
    std::atomic<uint64_t> marked{0};
    parallelRange(
        0, t.clumpCount(),
        [&](std::size_t c) {
            if (t.state[c] != 0) return;
            uint64_t count = 0;
            for (uint32_t m = t.clumpOffsets[c]; m < t.clumpOffsets[c + 1]; ++m) {
                const uint32_t i = t.members[m];
                float upperPrev = 0.0f, lowerPrev = 0.0f;
                for (uint64_t j = offsets[i]; j < offsets[i + 1]; ++j) {
                    const float h = widths[j] * w;
                    const float r = (positions[j] - centre).length();
                    const float upper = h * view.maxScale(r), lower = h * view.minScale(r);
                    // The first point has no segment behind it, so the zeros that the previous
                    // values start from are not used.
                    if (j > offsets[i] && std::max(upperPrev, upper) > 0.1f && std::min(lowerPrev, lower) < 1.0f) {
                        mask[j - 1] = 1;
                        ++count;
                    }
                    upperPrev = upper;
                    lowerPrev = lower;
                }
            }
            // Only the sum matters, so one relaxed add per clump is enough.
            if (count) marked.fetch_add(count, std::memory_order_relaxed);
        },
        4);
    return marked.load();
}

// Writes two point indices per segment into `out`. A level out of range, or blended with a level
// other than 0, returns without a write, before the capacity is looked at. Too small an output
// throws before the first value is written.
void ClumpLod::writeSegmentIndices(int level, bool blended, uint32_t* out, std::size_t capacity) const {
    if (!strands_ || level < 0 || level >= kLodLevels || (blended && level != 0)) return;
    const uint64_t needed = 2 * plan_.segmentCounts[blended ? 32 : level];
    if (capacity < needed) {
        throw std::invalid_argument("writeSegmentIndices: the output holds " + std::to_string(capacity) +
                                    " values, the buffer needs " + std::to_string(needed));
    }
    if (needed == 0) return;
    const std::vector<uint32_t>& list = plan_.levelStrands[level];
    const std::vector<uint64_t>& offsets = strands_->offsets();
    const uint8_t* mask = level == 0 && !blendMask_.empty() ? blendMask_.data() : nullptr;
    // Without a mask each segment counts as solid, so levels above 0 write all their segments.
    auto wanted = [&](uint64_t point) { return (mask != nullptr && mask[point] != 0) == blended; };
    const std::size_t blocks = (list.size() + kWriteBlock - 1) / kWriteBlock;
    std::vector<uint64_t> start(blocks + 1, 0);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            uint64_t count = 0;
            const std::size_t end = std::min(list.size(), (b + 1) * kWriteBlock);
            for (std::size_t e = b * kWriteBlock; e < end; ++e) {
                const uint32_t i = list[e];
                for (uint64_t j = offsets[i]; j + 1 < offsets[i + 1]; ++j) count += wanted(j) ? 1 : 0;
            }
            start[b + 1] = count;
        },
        1);
    // Turns the counts into starting segments: counts of 3 and 5 give 0, 3, 8, so block 1 writes
    // from out + 6.
    for (std::size_t b = 0; b < blocks; ++b) start[b + 1] += start[b];
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            uint32_t* o = out + 2 * start[b];
            const std::size_t end = std::min(list.size(), (b + 1) * kWriteBlock);
            for (std::size_t e = b * kWriteBlock; e < end; ++e) {
                const uint32_t i = list[e];
                for (uint64_t j = offsets[i]; j + 1 < offsets[i + 1]; ++j) {
                    if (!wanted(j)) continue;
                    *o++ = static_cast<uint32_t>(j);
                    *o++ = static_cast<uint32_t>(j + 1);
                }
            }
        },
        1);
}

}  // namespace quorvane
