/*
 * Finds the clump centre each strand belongs to and works out which strands need redoing after
 * centres change. groupCentersByRegion and centerSidesOf prepare tables that
 * ClumpAssigner::centerOf reads to keep a strand within its region and, where possible, on its
 * side of a part line. Centres are numbered by their position in the kept list throughout.
 * strandsToRedo compares old and new centre data, and regionHash condenses region values into one
 * number.
 */
#include "clump_assignment.h"

#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace quorvane {
namespace clump_ops {

namespace {

// Side 0 or a negative part means no barrier. Part 2 side 1 against part 2 side -1 is across; part
// 2 against part 3 is not.
bool acrossPart(const PartLines::Side& strand, const PartLines::Side& center) {
    return strand.side != 0 && center.side != 0 && strand.part >= 0 && strand.part == center.part &&
           strand.side != center.side;
}

}  // namespace

// Hashes blocks in parallel and folds them together in order, so the result does not depend on the
// thread count. 5000 values make blocks of 4096 and 904; changing the block size would change the
// hash of any non-empty input.
uint64_t regionHash(const std::vector<float>& values) {
    const std::size_t blocks = (values.size() + 4095) / 4096;
    std::vector<uint64_t> blockHash(blocks);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            uint64_t h = hash64(b + 1);
            const std::size_t end = std::min(values.size(), (b + 1) * 4096);
            for (std::size_t i = b * 4096; i < end; ++i) h = combineFloat(h, values[i]);
            blockHash[b] = h;
        },
        1);
    uint64_t h = hashCombine(0x5fbc5f29b015b087ull, values.size());
    for (uint64_t b : blockHash) h = hashCombine(h, b);
    return h;
}

CenterRegions groupCentersByRegion(const std::vector<float>& regions, const ClumpCenterList& list,
                                   const std::vector<uint64_t>& keptCenters, const std::vector<Vec3f>& roots,
                                   const StrandSet& strands, const std::vector<Vec3f>& rootPositions,
                                   const std::vector<float>* marks) {
    const std::size_t K = keptCenters.size();
    const std::size_t n = strands.strandCount();
    CenterRegions out;
    out.ofCenter.resize(K, kNaN);
    std::unique_ptr<PointIndex> strandIndex;
    std::vector<std::size_t> strandOf;
    for (std::size_t c = 0; c < K; ++c) {
        const ClumpCenter& e = list.entries[keptCenters[c]];
        // A placed centre takes the region of its source strand. Others use their stored region,
        // and a NaN there sends the centre on to the nearest shown strand.
        if (e.placed) {
            out.ofCenter[c] = regions[e.sourceStrand];
            continue;
        }
        out.ofCenter[c] = e.region;
        if (!std::isnan(e.region)) continue;
        // Built on first need and then shared by later centres. strandOf turns an index hit back
        // into a strand number, because strands without points or hidden ones are left out.
        if (!strandIndex) {
            std::vector<Vec3f> at;
            for (std::size_t i = 0; i < n; ++i)
                if (strands.strandPointCount(i) > 0 && isShown(marks, i)) {
                    at.push_back(rootPositions[i]);
                    strandOf.push_back(i);
                }
            strandIndex = std::make_unique<PointIndex>(std::move(at));
        }
        const std::size_t near = strandIndex->nearestOne(roots[c], nullptr);
        if (near != SIZE_MAX) {
            // The borrowed region can itself be NaN, in which case the centre joins no group
            // below.
            out.ofCenter[c] = regions[strandOf[near]];
            out.nearest = true;
        }
    }
    for (std::size_t c = 0; c < K; ++c)
        if (!std::isnan(out.ofCenter[c])) out.groups[out.ofCenter[c]].centers.push_back(static_cast<uint32_t>(c));
    for (auto& entry : out.groups) {
        std::vector<Vec3f> at;
        // Roots go in the same order as centers, so hit k of the group's index is centers[k].
        for (uint32_t c : entry.second.centers) at.push_back(roots[c]);
        entry.second.index = std::make_unique<PointIndex>(std::move(at));
    }
    return out;
}

std::vector<PartLines::Side> centerSidesOf(const PartLines& parts, const ClumpCenterList& list,
                                           const std::vector<uint64_t>& keptCenters, const std::vector<Vec3f>& roots,
                                           const SubdividedScalp& sub, const ScalpMesh* scalp) {
    const std::size_t K = keptCenters.size();
    std::vector<PartLines::Side> sides(K);
    for (std::size_t c = 0; c < K; ++c) {
        const ClumpCenter& e = list.entries[keptCenters[c]];
        // With a subdivision plan the side is read at the scalp's rest position. centerOf does the
        // same for strands, so both sides are judged on the same surface.
        const Vec3f at = sub.plan && scalp ? scalp->restPositionOr(e.root, roots[c]) : roots[c];
        sides[c] = parts.sideAt(at);
    }
    return sides;
}

// Feathers, when present, decide alone; regions then narrow the search, and parts choose among the
// hits. kNone means no centre: a strand without points, a NaN region or a region that has no
// centres.
uint32_t ClumpAssigner::centerOf(std::size_t i) const {
    if (strands.strandPointCount(i) == 0) return kNone;
    if (feathers) {
        const int64_t c = feathers->nearestCenter(i, strands.strandPoints(i)[0]);
        return c >= 0 ? static_cast<uint32_t>(c) : kNone;
    }
    const Vec3f q = rootPositions[i];
    const PointIndex* index = &centerIndex;
    const std::vector<uint32_t>* group = nullptr;
    if (regions) {
        const float r = (*regions)[i];
        if (std::isnan(r)) return kNone;
        const auto it = centerRegions->groups.find(r);
        if (it == centerRegions->groups.end()) return kNone;
        index = it->second.index.get();
        group = &it->second.centers;
    }
    // Turns a hit into a centre number. In a group of centres 3 and 8, hit 1 means centre 8.
    auto centreOf = [&](std::size_t k) { return group ? (*group)[k] : static_cast<uint32_t>(k); };
    if (parts) {
        std::size_t found[16];
        float d2[16];
        // Takes the first of up to 16 hits not across a part line. If all are across, the first
        // hit stands, so a part line alone does not leave a strand without a centre.
        const std::size_t k = index->nearest(q, 16, found, d2);
        if (k == 0) return kNone;
        const StrandRoot& root = strands.roots()[i];
        const Vec3f at = sub.plan && scalp ? scalp->restPositionOr(root, q) : q;
        const PartLines::Side side = parts->sideAt(at);
        uint32_t chosen = centreOf(found[0]);
        for (std::size_t j = 0; j < k; ++j)
            if (!acrossPart(side, (*centerSides)[centreOf(found[j])])) {
                chosen = centreOf(found[j]);
                break;
            }
        return chosen;
    }
    const std::size_t near = index->nearestOne(q, nullptr);
    return near != SIZE_MAX ? centreOf(near) : kNone;
}

namespace {

// Both null, or both of the same size: compared bit for bit, entry by entry.
template <class T>
bool comparable(const std::vector<T>* a, const std::vector<T>* b, std::size_t count) {
    if (!a || !b) return a == b;
    return a->size() == count && b->size() == count;
}

template <class T>
bool sameEntries(const std::vector<T>* a, const std::vector<T>* b, std::size_t first, std::size_t count) {
    // Compares bits, so a NaN equals an identical NaN while 0.0 and -0.0 differ. Looking at a
    // alone relies on comparable having run first, which ensures both are null or neither is.
    return !a || std::memcmp(a->data() + first, b->data() + first, count * sizeof(T)) == 0;
}

}  // namespace

// False means the two states cannot be compared entry by entry, or a listed strand is out of
// range; changed is then untouched. On success strands are appended to it without clearing it.
bool strandsToRedo(const std::vector<uint32_t>& listed, const CenterReads& now, const CenterReads& before,
                   const std::vector<uint32_t>& previousAssignment, std::vector<uint32_t>& changed) {
    if (!now.axes || !before.axes || now.axes->size() != before.axes->size() || now.axes->size() % kAxis != 0)
        return false;
    // axes holds kAxis entries for each centre, so centre c starts at c * kAxis.
    const std::size_t K = now.axes->size() / kAxis;
    if (!comparable(now.normals, before.normals, K) || !comparable(now.ids, before.ids, K) ||
        !comparable(now.numbers, before.numbers, K))
        return false;
    const std::size_t n = previousAssignment.size();
    std::vector<uint8_t> moved(K, 0);
    bool anyMoved = false;
    for (std::size_t c = 0; c < K; ++c)
        if (!sameEntries(now.axes, before.axes, c * kAxis, kAxis) || !sameEntries(now.normals, before.normals, c, 1) ||
            !sameEntries(now.ids, before.ids, c, 1) || !sameEntries(now.numbers, before.numbers, c, 1))
            moved[c] = 1, anyMoved = true;
    std::vector<uint8_t> redo(n, 0);
    for (uint32_t i : listed) {
        if (i >= n) return false;
        redo[i] = 1;
    }
    if (anyMoved)
        parallelRange(
            0, n,
            [&](std::size_t i) {
                const uint32_t c = previousAssignment[i];
                // Strands whose previous centre changed are redone. The range check covers
                // assignments that name no current centre.
                if (c != kNone && c < K && moved[c]) redo[i] = 1;
            },
            4096);
    // Reading the flags in order gives ascending strands without repeats: listed 7, 3, 7 adds 3
    // and 7.
    for (std::size_t i = 0; i < n; ++i)
        if (redo[i]) changed.push_back(static_cast<uint32_t>(i));
    return true;
}

}  // namespace clump_ops
}  // namespace quorvane
