/*
 * Chooses the barbs that act as clump centres on each vane and later finds the centre nearest to a
 * point within one vane. pickCenterBarbs groups barbs by rounded featherId and side, spreads
 * jittered targets along each group and returns the chosen barbs as guides carrying that key.
 * FeatherCenterIndex groups given centres by the same rounding, so barbs and centres meet on equal
 * keys. Both channels must be present before barbs are picked, and an index may be queried only
 * when its valid flag is set.
 */
#include "feather_clump_centers.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/graph/preview_marks.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace quorvane {
namespace clump_ops {

namespace {

// Halves go away from zero: 0.5 gives 1 and -0.5 gives -1.
int64_t roundHalfAway(float x) { return static_cast<int64_t>(std::round(x)); }

// Reads both channels without a check, so callers must know they exist, as hasFeatherChannels
// tells.
VaneKey featherKeyOf(const StrandSet& strands, std::size_t i) {
    return {roundHalfAway((*strands.strandChannel("featherId"))[i]),
            roundHalfAway((*strands.strandChannel("side"))[i])};
}

}  // namespace

bool hasFeatherChannels(const StrandSet& strands) {
    return strands.strandChannel("featherId") && strands.strandChannel("side");
}

// Centre barbs per vane, at jittered even places along its rachis.
std::shared_ptr<const GuideSet> pickCenterBarbs(const StrandSet& strands, int64_t count, float size,
                                                const ScalarField& weight, uint64_t seed) {
    auto guides = std::make_shared<GuideSet>();
    const std::vector<float>* shaft = strands.strandChannel("isShaft");
    const std::vector<float>* marks = previewChannel(strands);
    const std::vector<float>* barbIndex = strands.strandChannel("barbIndex");
    // Maps a key to its slot in keys and members. Vanes keep the order in which strands first show
    // them, and the guides come out in that order.
    std::map<VaneKey, std::size_t> vaneOf;
    std::vector<VaneKey> keys;
    std::vector<std::vector<std::size_t>> members;
    std::size_t total = 0;
    for (std::size_t i = 0; i < strands.strandCount(); ++i) {
        if (shaft && i < shaft->size() && (*shaft)[i] > 0.5f) continue;
        if (strands.strandPointCount(i) < 2) continue;
        // Written as a negated >= so that a NaN mark also drops the strand.
        if (marks && i < marks->size() && !((*marks)[i] >= 0.5f)) continue;
        const VaneKey key = featherKeyOf(strands, i);
        auto it = vaneOf.find(key);
        if (it == vaneOf.end()) {
            it = vaneOf.emplace(key, keys.size()).first;
            keys.push_back(key);
            members.emplace_back();
        }
        members[it->second].push_back(i);
        ++total;
    }
    // A constant weight of 1 or more can reject nothing, so the draw per barb is skipped.
    const bool test = weight.isMapped() || weight.upperBound() < 1.0f;
    const int64_t wanted = count == 0 ? 1 : count;
    for (std::size_t v = 0; v < keys.size(); ++v) {
        std::vector<std::size_t>& list = members[v];
        std::vector<float> values(list.size());
        float Y = 0.0f;
        if (barbIndex) {
            // A stable sort keeps strand order among equal indices, so ties resolve the same way
            // each run.
            std::stable_sort(list.begin(), list.end(),
                             [&](std::size_t a, std::size_t b) { return (*barbIndex)[a] < (*barbIndex)[b]; });
            for (std::size_t k = 0; k < list.size(); ++k) values[k] = (*barbIndex)[list[k]];
            // The scale ends one past the last index, so gaps count as length: indices 0, 1 and 9
            // give 10.
            Y = values.back() + 1.0f;
        } else {
            for (std::size_t k = 0; k < list.size(); ++k) values[k] = static_cast<float>(k);
            Y = static_cast<float>(list.size());
        }
        int64_t m = 1;
        if (size > 0.0f) {
            // The span is the straight distance between the first and last barb's roots: span 10
            // at size 1 gives ten picks. The isfinite test keeps NaN and infinity out of the
            // integer cast.
            const float d = (strands.strandPoints(list.back())[0] - strands.strandPoints(list.front())[0]).length();
            m = std::isfinite(d) ? std::min<int64_t>(std::max<int64_t>(roundHalfAway(d / size), 1), 1000000) : 1;
        } else {
            // Each vane gets its share of the count by barbs: 30 of 90 barbs with a count of 12
            // give 4. The minimum of 1 can push the sum above the count.
            m = std::max<int64_t>(
                roundHalfAway(static_cast<float>(list.size()) * static_cast<float>(wanted) / static_cast<float>(total)),
                1);
        }
        // Seeded by the vane's key rather than its slot, so the jitter does not depend on strand
        // order.
        const uint64_t stream = hashCombine(
            hashCombine(hash64(static_cast<uint64_t>(keys[v].first)), static_cast<uint64_t>(keys[v].second + 2)),
            seed ^ 0xfea7c);
        std::size_t lastPick = SIZE_MAX;
        for (int64_t n = 0; n < m; ++n) {
            const float r = unitFromHash(hashCombine(stream, static_cast<uint64_t>(n)));
            // Jitter moves a target at most 0.4 of a cell from its middle. With Y = 30 and m = 3
            // the first lies in 1 to 9 and the second in 11 to 19, so targets rise with n.
            const float target = (static_cast<float>(n) + 0.5f + (r - 0.5f) * 0.8f) * Y / static_cast<float>(m);
            std::size_t k =
                static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), target) - values.begin());
            // A target may lie beyond the last value. Otherwise the closer neighbour wins, the
            // lower one on a tie.
            if (k >= values.size()) k = values.size() - 1;
            if (k > 0 && std::fabs(values[k - 1] - target) <= std::fabs(values[k] - target)) --k;
            // Since targets rise, repeats are adjacent and comparing with the last pick is enough.
            // A barb the weight rejects is remembered too.
            if (k == lastPick) continue;
            lastPick = k;
            const std::size_t i = list[k];
            // The draw depends on the strand's id and the seed, not on n. The negated comparison
            // also rejects a NaN weight.
            if (test && !(weight.at(strands, i) > unitFromHash(hashCombine(strands.ids()[i], seed ^ 0xc3e7)))) continue;
            const Vec3f* points = strands.strandPoints(i);
            Guide& g =
                guides->addGuide(strands.ids()[i], std::vector<Vec3f>(points, points + strands.strandPointCount(i)));
            g.root = strands.roots()[i];
            g.attributes["featherId"] = static_cast<float>(keys[v].first);
            g.attributes["side"] = static_cast<float>(keys[v].second);
        }
    }
    return guides;
}

// Needs one position per centre. The index keeps pointers to the channels of strands, which must
// therefore outlive it.
FeatherCenterIndex::FeatherCenterIndex(const StrandSet& strands, const std::vector<std::pair<float, float>>& centers,
                                       const std::vector<Vec3f>& positions) {
    featherIds = strands.strandChannel("featherId");
    sides = strands.strandChannel("side");
    shafts = strands.strandChannel("isShaft");
    if (!featherIds || !sides || centers.empty()) return;
    std::vector<std::vector<Vec3f>> at;
    for (std::size_t c = 0; c < centers.size(); ++c) {
        // Leaves valid false with the groups half built and no point indexes, so nearestCenter
        // must not be called then.
        if (std::isnan(centers[c].first) || std::isnan(centers[c].second)) return;
        const VaneKey key{roundHalfAway(centers[c].first), roundHalfAway(centers[c].second)};
        auto it = vaneOf.find(key);
        if (it == vaneOf.end()) {
            it = vaneOf.emplace(key, vaneCenters.size()).first;
            vaneCenters.emplace_back();
            at.emplace_back();
        }
        vaneCenters[it->second].push_back(c);
        at[it->second].push_back(positions[c]);
    }
    for (std::vector<Vec3f>& points : at) vaneIndexes.push_back(std::make_unique<PointIndex>(std::move(points)));
    valid = true;
}

int64_t FeatherCenterIndex::nearestCenter(std::size_t s, const Vec3f& p) const {
    if (shafts && s < shafts->size() && (*shafts)[s] > 0.5f) return -1;
    const auto it = vaneOf.find({roundHalfAway((*featherIds)[s]), roundHalfAway((*sides)[s])});
    if (it == vaneOf.end()) return -1;
    const std::size_t j = vaneIndexes[it->second]->nearestOne(p, nullptr);
    // j counts within the vane; vaneCenters turns it back into an index into the caller's centers.
    return j == SIZE_MAX ? -1 : static_cast<int64_t>(vaneCenters[it->second][j]);
}

}  // namespace clump_ops
}  // namespace quorvane
