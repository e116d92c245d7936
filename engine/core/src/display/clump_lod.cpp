/*
 * Groups strands into clumps and reduces each clump to one representative strand, the data that
 * impostors are made from. Setting strands fingerprints their topology, ids and clump channel; the
 * clump table is rebuilt when that fingerprint changes, the representatives for each new non-empty
 * set. Membership comes from the channel, or from a grid over the roots when there is none.
 * Members are sorted by hashed id, so the start of a clump's member list serves as a fixed sample
 * of it.
 */
#include "clump_lod_internal.h"

#include <quorvane/foundation/id_hash.h>
#include <quorvane/cards/buffer_digest.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace quorvane {

namespace {

constexpr std::size_t kDigestChunk = std::size_t(1) << 20;
// Caps the members sampled per clump, which bounds the cost of a very large clump.
constexpr std::size_t kRepMembers = 64;
// Strands that get no key all share this one, so they end up together in a single clump.
constexpr int64_t kNoKey = std::numeric_limits<int64_t>::min();

template <typename T>
uint64_t vectorDigest(const std::vector<T>& v) {
    return chunkedDigest(v.data(), v.size() * sizeof(T));
}

int64_t floorToInt64(double v) {
    const double f = std::floor(v);
    // The int64 range is [-2^63, 2^63); anything else (or NaN) has no cell.
    if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) return kNoKey;
    return static_cast<int64_t>(f);
}

// Packs the low 21 bits of each cell number into 63 bits, so the result is never negative and
// can't equal kNoKey. Cell 1, 2, 3 gives 1 * 2^42 + 2 * 2^21 + 3.
int64_t gridKey(int64_t x, int64_t y, int64_t z) {
    const uint64_t m = (uint64_t(1) << 21) - 1;
    const uint64_t k = ((static_cast<uint64_t>(x) & m) << 42) | ((static_cast<uint64_t>(y) & m) << 21) |
                       (static_cast<uint64_t>(z) & m);
    return static_cast<int64_t>(k);
}

// One int64 per strand: the rounded channel value, else the root's grid cell.
std::vector<int64_t> clumpKeys(const StrandSet& s, const std::vector<float>* channel) {
    const std::size_t n = s.strandCount();
    std::vector<int64_t> keys(n, kNoKey);
    if (channel) {
        const float* v = channel->data();
        parallelRange(
            0, n,
            [&](std::size_t i) {
                // Values past the int64 range round to no fixed number: no key.
                const double r = std::round(static_cast<double>(v[i]));
                // Halves round away from zero, so 2.5 joins key 3. NaN fails both comparisons and
                // keeps kNoKey.
                if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) keys[i] = static_cast<int64_t>(r);
            },
            4096);
        return keys;
    }
    // A root that is not finite would make every cell NaN: it stays out of the
    // box and gets no cell, like a strand without points.
    const std::vector<uint64_t>& offsets = s.offsets();
    const std::vector<Vec3f>& positions = s.positions();
    auto rootOf = [&](std::size_t i, Vec3f& root) {
        if (offsets[i + 1] == offsets[i]) return false;
        root = positions[offsets[i]];
        return isFinite(root);
    };
    Vec3f lo(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
    Vec3f hi = -lo;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        Vec3f r;
        if (!rootOf(i, r)) continue;
        lo = componentMin(lo, r);
        hi = componentMax(hi, r);
        any = true;
    }
    const float diagonal = any ? (hi - lo).length() : 1.0f;
    // Cells shrink with the square root of the strand count: 6400 strands give 2 * sqrt(0.01) =
    // 0.2 of the diagonal. An axis thus spans about sqrt(n) / 16 cells at most, far inside the 21
    // bits that gridKey keeps.
    float cell = static_cast<float>(2.0 * std::sqrt(64.0 / static_cast<double>(n))) * diagonal;
    // The negated test catches NaN too. Roots that all coincide have a zero diagonal, and the
    // floor keeps the divisions below defined.
    if (!(cell >= 1e-6f)) cell = 1e-6f;
    parallelRange(
        0, n,
        [&](std::size_t i) {
            Vec3f r;
            if (!rootOf(i, r)) return;
            const double c = static_cast<double>(cell);
            keys[i] = gridKey(floorToInt64((static_cast<double>(r.x) - lo.x) / c),
                              floorToInt64((static_cast<double>(r.y) - lo.y) / c),
                              floorToInt64((static_cast<double>(r.z) - lo.z) / c));
        },
        4096);
    return keys;
}

}  // namespace

// Long buffers are hashed in fixed chunks in parallel, then the chunk digests are hashed with the
// length. Chunk bounds depend on the length alone, so the thread count doesn't affect the result:
// 2.5 MiB makes three chunks, the last of 0.5 MiB.
uint64_t chunkedDigest(const void* bytes, std::size_t length) {
    if (length <= kDigestChunk) return bufferDigest(bytes, length);
    const std::size_t chunks = (length + kDigestChunk - 1) / kDigestChunk;
    std::vector<uint64_t> digests(chunks);
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    parallelRange(
        0, chunks,
        [&](std::size_t c) {
            const std::size_t begin = c * kDigestChunk;
            digests[c] = bufferDigest(b + begin, std::min(kDigestChunk, length - begin));
        },
        1);
    return hash64(hashCombine(bufferDigest(digests.data(), digests.size() * sizeof(uint64_t)), length));
}

// A field added to the settings must be compared here too, or two settings that differ only in it
// count as equal.
bool operator==(const ClumpLodSettings& a, const ClumpLodSettings& b) {
    return a.clumpChannel == b.clumpChannel && a.coverageError == b.coverageError && a.widthScale == b.widthScale &&
           a.density == b.density && a.impostors == b.impostors && a.blend == b.blend;
}

ClumpLod::ClumpLod() = default;
ClumpLod::~ClumpLod() = default;

// The plan is only marked stale here, so callers run plan() again before they ask for impostors.
void ClumpLod::setStrands(std::shared_ptr<const StrandSet> strands, const std::string& clumpChannel) {
    // The check is by pointer, so moved points or another channel must come in a new StrandSet.
    if (strands && strands == strands_) return;
    strands_ = std::move(strands);
    planValid_ = false;
    impostors_.reset();
    impostorsHash_ = 0;

    if (!strands_ || strands_->strandCount() == 0) {
        table_ = ClumpTable();
        plan_ = ClumpLodPlan();
        blendMask_.clear();
        widths_ = false;
        clumped_ = false;
        center_ = Vec3f(0.0f, 0.0f, 0.0f);
        ++tableGeneration_;
        return;
    }
    const StrandSet& s = *strands_;
    const std::size_t n = s.strandCount();
    widths_ = s.pointCount() > 0 && s.widths().size() == s.pointCount();

    const std::vector<float>* channel = s.strandChannel(clumpChannel);
    // A channel of the wrong length is treated as absent, and clumps then come from the root grid.
    if (channel && channel->size() != n) channel = nullptr;

    // Positions are not part of the fingerprint: a groom that only moves keeps its clumps, even
    // those made from the root grid, and with them the history stored per clump.
    uint64_t fingerprint = hashCombine(hash64(vectorDigest(s.offsets())), vectorDigest(s.ids()));
    fingerprint = hashCombine(fingerprint, channel ? vectorDigest(*channel) : 0x5EED);
    fingerprint |= 1u;

    const StrandSet::Extent e = s.extent();
    // An extent with min above max holds no points; the centre is then the origin.
    center_ = e.min.x > e.max.x ? Vec3f(0.0f, 0.0f, 0.0f) : (e.min + e.max) * 0.5f;

    if (fingerprint != table_.fingerprint || table_.clumpCount() == 0) {
        rebuildTable(channel);
        table_.fingerprint = fingerprint;
        ++tableGeneration_;
        plan_ = ClumpLodPlan();
        blendMask_.clear();
    }
    // Runs even when the table was kept, as the representatives depend on positions and widths,
    // which the fingerprint doesn't cover.
    buildRepresentatives();
}

// Groups strand numbers by key with a counting sort. Keys 7, 3, 7 number the clumps 0, 1, 0 and
// give offsets 0, 2, 3 and members 0, 2, 1; clump c owns the members from clumpOffsets[c] up to
// clumpOffsets[c + 1]. Needs at least one strand, and a channel that is null or has one value per
// strand.
void ClumpLod::rebuildTable(const std::vector<float>* channel) {
    const StrandSet& s = *strands_;
    const std::size_t n = s.strandCount();
    const std::vector<int64_t> keys = clumpKeys(s, channel);

    // Clumps numbered by first appearance of their key.
    std::unordered_map<int64_t, uint32_t, IdHash> number;
    std::vector<int64_t> clumpKey;
    std::vector<uint32_t> clumpOf(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto it = number.emplace(keys[i], static_cast<uint32_t>(clumpKey.size()));
        if (it.second) clumpKey.push_back(keys[i]);
        clumpOf[i] = it.first->second;
    }
    const std::size_t clumps = clumpKey.size();

    ClumpTable t;
    t.clumpOffsets.assign(clumps + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++t.clumpOffsets[clumpOf[i] + 1];
    for (std::size_t c = 0; c < clumps; ++c) t.clumpOffsets[c + 1] += t.clumpOffsets[c];
    t.members.resize(n);
    {
        std::vector<uint32_t> next(t.clumpOffsets.begin(), t.clumpOffsets.end() - 1);
        for (std::size_t i = 0; i < n; ++i) t.members[next[clumpOf[i]]++] = static_cast<uint32_t>(i);
    }
    const std::vector<uint64_t>& ids = s.ids();
    parallelRange(
        0, clumps,
        [&](std::size_t c) {
            std::vector<std::pair<uint64_t, uint32_t>> order;
            order.reserve(t.clumpOffsets[c + 1] - t.clumpOffsets[c]);
            for (uint32_t m = t.clumpOffsets[c]; m < t.clumpOffsets[c + 1]; ++m) {
                // The order follows the hashed id, and the strand number only breaks ties. Later
                // steps read just the first 64 or 256 members as their sample, so this order
                // decides which strands stand for the clump.
                order.emplace_back(hash64(ids[t.members[m]]), t.members[m]);
            }
            std::sort(order.begin(), order.end());
            uint32_t m = t.clumpOffsets[c];
            for (const auto& o : order) t.members[m++] = o.second;
        },
        1);

    const uint64_t salt = channel ? 193 : 206;
    t.clumpIds.resize(clumps);
    for (std::size_t c = 0; c < clumps; ++c) {
        // Ids come from the key and not from the clump number, so a clump keeps its id when other
        // clumps appear before it.
        const uint64_t x = hash64(static_cast<uint64_t>(clumpKey[c])) ^ salt;
        t.clumpIds[c] = hash64(x ^ (0x9e3779b999dad320ull + (x << 6) + (x >> 2)));
    }
    // The history restarts with each rebuild, since an old clump number may now name another
    // clump.
    t.lastLevel.assign(clumps, 255);
    t.wasImpostor.assign(clumps, 0);
    t.state.assign(clumps, 0);
    t.kept.assign(clumps, 0);
    table_ = std::move(t);
    clumped_ = channel != nullptr;
}

// Works in two steps: the first sizes each representative by the longest sampled member, and the
// prefix sum over those sizes gives clumps separate ranges to write in parallel.
void ClumpLod::buildRepresentatives() {
    const StrandSet& s = *strands_;
    ClumpTable& t = table_;
    const std::size_t clumps = t.clumpCount();
    const std::vector<uint64_t>& offsets = s.offsets();
    std::vector<uint32_t> counts(clumps, 0);
    parallelRange(
        0, clumps,
        [&](std::size_t c) {
            const uint32_t b = t.clumpOffsets[c];
            const uint32_t e = std::min<uint32_t>(t.clumpOffsets[c + 1], b + kRepMembers);
            uint64_t most = 0;
            for (uint32_t m = b; m < e; ++m) {
                const uint32_t i = t.members[m];
                most = std::max<uint64_t>(most, offsets[i + 1] - offsets[i]);
            }
            counts[c] = static_cast<uint32_t>(most);
        },
        64);
    t.repOffsets.assign(clumps + 1, 0);
    for (std::size_t c = 0; c < clumps; ++c) t.repOffsets[c + 1] = t.repOffsets[c] + counts[c];
    const std::size_t total = t.repOffsets[clumps];
    t.repPositions.assign(total, Vec3f(0.0f, 0.0f, 0.0f));
    t.repSpread.assign(total, 0.0f);
    t.repWidth.assign(total, 0.0f);
    t.repReach.assign(total, 0.0f);

    const std::vector<Vec3f>& positions = s.positions();
    const std::vector<float>& widths = s.widths();
    const bool hasWidths = widths_;
    const Vec3f centre = center_;
    parallelRange(
        0, clumps,
        [&](std::size_t c) {
            const std::size_t reps = counts[c];
            if (reps == 0) return;
            const uint32_t b = t.clumpOffsets[c];
            const uint32_t e = std::min<uint32_t>(t.clumpOffsets[c + 1], b + kRepMembers);
            const float inv = 1.0f / static_cast<float>(e - b);
            Vec3f* rp = t.repPositions.data() + t.repOffsets[c];
            float* rw = t.repWidth.data() + t.repOffsets[c];
            float* rs = t.repSpread.data() + t.repOffsets[c];
            float* rr = t.repReach.data() + t.repOffsets[c];
            for (uint32_t m = b; m < e; ++m) {
                const uint32_t i = t.members[m];
                const std::size_t first = offsets[i], count = offsets[i + 1] - offsets[i];
                if (count == 0) continue;
                // A member as long as the representative reads its points in turn.
                const bool same = count == reps;
                for (std::size_t k = 0; k < reps; ++k) {
                    const std::size_t j = first + (same ? k : resampleIndex(k, reps, count));
                    rp[k] += positions[j];
                    if (hasWidths) rw[k] += widths[j];
                }
            }
            for (std::size_t k = 0; k < reps; ++k) {
                rp[k] *= inv;
                rw[k] *= inv;
            }
            // A second pass is needed because the spread is measured from the finished points in
            // rp.
            for (uint32_t m = b; m < e; ++m) {
                const uint32_t i = t.members[m];
                const std::size_t first = offsets[i], count = offsets[i + 1] - offsets[i];
                if (count == 0) continue;
                const bool same = count == reps;
                for (std::size_t k = 0; k < reps; ++k) {
                    const Vec3f d = positions[first + (same ? k : resampleIndex(k, reps, count))] - rp[k];
                    rs[k] += dot(d, d);
                }
            }
            for (std::size_t k = 0; k < reps; ++k) {
                // Root of half the mean squared distance: two members 1 unit either side of the
                // mean give sqrt(0.5 * 2 * 0.5), about 0.71.
                rs[k] = std::sqrt(0.5f * rs[k] * inv);
                // Reach starts at the groom centre, so center_ must be up to date before this
                // method runs.
                rr[k] = (rp[k] - centre).length() + 2.0f * rs[k];
            }
        },
        16);
    ++repGeneration_;
    // The cached impostors were copied from the former arrays, so they can't outlive them.
    impostors_.reset();
    impostorsHash_ = 0;
}

}  // namespace quorvane
