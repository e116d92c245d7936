/*
 * Decides which strands share a card. groupStrands gives each strand a clump id, from a channel or
 * from roots spread over the scalp, with -1 for strands left out. mergeGroupsToBudget lowers the
 * number of clumps, allocateSubCards sets how many cards a clump may have, and splitClump divides
 * one clump's members into depth layers and then into parts of similar shape. Ties are settled by
 * fixed rules in the code here, so the order of strands and groups matters to the result.
 */
#include <quorvane/cards/card_groups.h>

#include <quorvane/cards/card_builder.h>
#include <quorvane/cards/card_geometry.h>
#include <quorvane/cards/card_signatures.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/id_hash.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <unordered_map>
#include <utility>

namespace quorvane {
namespace {

// A mask shorter than the strand list leaves the remaining strands unmasked, so an empty mask
// excludes nothing.
bool masked(const std::vector<uint8_t>& mask, std::size_t i) { return i < mask.size() && mask[i] != 0; }

// Scatters the ids, so that the seed order follows the strand ids and not the order in which
// strands are stored. Unsigned arithmetic wraps by definition.
uint64_t seedHash(uint64_t id) {
    uint64_t x = (id ^ 0xca7d5ull) + 0x9e3779b97f4a7c15ull;
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

float squaredDistance(const Vec3f& a, const Vec3f& b) {
    const Vec3f d = a - b;
    return dot(d, d);
}

}  // namespace

CardSettings::CrossStyle crossStyleFromText(const std::string& text) {
    if (text == "single") return CardSettings::CrossStyle::Single;
    if (text == "cross") return CardSettings::CrossStyle::Cross;
    // Matching is exact, so unknown or differently capitalised text means Auto.
    return CardSettings::CrossStyle::Auto;
}

CardSettings::FeatherMode featherModeFromText(const std::string& text) {
    if (text == "perFeather") return CardSettings::FeatherMode::PerFeather;
    if (text == "perVane") return CardSettings::FeatherMode::PerVane;
    if (text == "off") return CardSettings::FeatherMode::Off;
    return CardSettings::FeatherMode::Auto;
}

// Tries the channel first and falls back to root positions when the channel is absent or names no
// clump for an unmasked strand.
std::vector<int32_t> groupStrands(const StrandSet& strands, const CardSettings& settings,
                                  const std::vector<uint8_t>& mask) {
    const std::size_t n = strands.strandCount();
    std::vector<int32_t> groups(n, -1);
    const std::vector<float>* channel = settings.channel.empty() ? nullptr : strands.strandChannel(settings.channel);
    if (channel) {
        // Keyed: a channel's values may come from a file that chose them.
        std::unordered_map<int64_t, int32_t, IdHash> byValue;
        bool any = false;
        for (std::size_t i = 0; i < n && i < channel->size(); ++i) {
            if (masked(mask, i)) continue;
            // NaN and values past 64 bits name no clump.
            const float value = std::round((*channel)[i]);
            // The limit lies just below 2^63, so the cast that follows is defined. A value of -0.4
            // rounds to -0 and still counts as clump 0.
            if (!(value >= 0.0f && value < 9.2e18f)) continue;
            // New clumps are numbered in order of first appearance: values 7, 3, 7 become 0, 1, 0.
            // For a known value emplace changes nothing and returns the existing entry.
            const auto [it, added] = byValue.emplace(static_cast<int64_t>(value), static_cast<int32_t>(byValue.size()));
            groups[i] = it->second;
            any = true;
        }
        if (any) return groups;
    }

    const int32_t cpc = settings.cardsPerClump > 0 ? settings.cardsPerClump : 1;
    const int32_t lay = std::min(std::max(settings.layers, 1), 3);
    // The card budget is shared among the cards each clump will need: 300 cards with 2 per clump
    // and 3 layers give 50 seeds. The 64-bit product cannot overflow, and the minimum of 1 keeps
    // the spacing below finite.
    const std::size_t target =
        settings.maxCards <= 0
            ? 60
            : static_cast<std::size_t>(std::max<int64_t>(1, settings.maxCards / (static_cast<int64_t>(cpc) * lay)));
    std::vector<std::pair<uint64_t, uint64_t>> order;
    Vec3f lo(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
    // The box starts inside out, so the first root sets both corners.
    Vec3f hi = lo * -1.0f;
    const std::vector<uint64_t>& ids = strands.ids();
    for (std::size_t i = 0; i < n; ++i) {
        // Strands without points have no root to read; they keep group -1.
        if (masked(mask, i) || strands.strandBegin(i + 1) == strands.strandBegin(i)) continue;
        order.emplace_back(seedHash(ids[i]), i);
        const Vec3f& p = strands.strandPoints(i)[0];
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    if (order.empty()) return groups;
    // Equal hashes are ordered by strand index.
    std::sort(order.begin(), order.end());
    // Half the box diagonal divided by the root of the target: a diagonal of 10 and 100 seeds give
    // 0.5.
    const float spacing = (hi - lo).length() / std::sqrt(static_cast<float>(target)) * 0.5f;
    const float spacing2 = spacing * spacing;
    std::vector<Vec3f> seeds;
    for (const auto& [hash, i] : order) {
        // Seeds are taken greedily in hash order, so there may be fewer than target when the
        // spacing rejects the rest.
        if (seeds.size() >= target) break;
        const Vec3f& p = strands.strandPoints(i)[0];
        bool near = false;
        for (const Vec3f& s : seeds) {
            if (squaredDistance(s, p) < spacing2) {
                near = true;
                break;
            }
        }
        if (!near) seeds.push_back(p);
    }
    for (const auto& [hash, i] : order) {
        const Vec3f& p = strands.strandPoints(i)[0];
        int32_t best = 0;
        // seeds[0] exists, because order is not empty and its first strand has no seed to be too
        // near to. On equal distance the earlier seed keeps the strand.
        float bestD = squaredDistance(seeds[0], p);
        for (std::size_t s = 1; s < seeds.size(); ++s) {
            const float d = squaredDistance(seeds[s], p);
            if (d < bestD) {
                bestD = d;
                best = static_cast<int32_t>(s);
            }
        }
        groups[i] = best;
    }
    return groups;
}

// Gives each group of at least minStrands strands one card per minStrands strands, up to wanted,
// and smaller groups none. Size 50 with minStrands 20 and wanted 4 gives 2. Over budget, cards are
// taken away but no group falls from one to none, so the total can stay above the budget.
std::vector<int32_t> allocateSubCards(const std::vector<uint64_t>& groupSizes, int32_t wanted, int32_t minStrands,
                                      int32_t budget) {
    const uint64_t least = static_cast<uint64_t>(std::max(1, minStrands));
    const uint64_t most = static_cast<uint64_t>(std::max(1, wanted));
    std::vector<int32_t> counts(groupSizes.size(), 0);
    int64_t total = 0;
    for (std::size_t g = 0; g < groupSizes.size(); ++g) {
        if (groupSizes[g] < least) continue;
        counts[g] = static_cast<int32_t>(std::max<uint64_t>(1, std::min(groupSizes[g] / least, most)));
        total += counts[g];
    }
    if (budget <= 0 || total <= budget) return counts;
    using Entry = std::pair<float, std::size_t>;  // (strands per card, group)
    // Smallest ratio on top: the group whose cards hold the fewest strands gives one up first.
    // Counts of 4 and 4 for sizes 40 and 90 with budget 6 become 2 and 4.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    const auto ratio = [&](std::size_t g) { return static_cast<float>(groupSizes[g]) / static_cast<float>(counts[g]); };
    for (std::size_t g = 0; g < counts.size(); ++g) {
        if (counts[g] > 1) heap.emplace(ratio(g), g);
    }
    while (total > budget && !heap.empty()) {
        const std::size_t g = heap.top().second;
        heap.pop();
        --counts[g];
        --total;
        // A group is pushed again only after its old entry was popped, so the heap holds no
        // outdated ratios.
        if (counts[g] > 1) heap.emplace(ratio(g), g);
    }
    return counts;
}

// Picks up to budget groups that lie far apart and folds the rest into the nearest one. Nothing
// changes unless the groups with at least minStrands strands outnumber a positive budget.
void mergeGroupsToBudget(const StrandSet& strands, std::vector<int32_t>& groups, int32_t budget, int32_t minStrands) {
    int32_t largestId = -1;
    for (int32_t g : groups) largestId = std::max(largestId, g);
    const std::size_t g = static_cast<std::size_t>(largestId + 1);
    if (g == 0) return;
    std::vector<Vec3f> centroid(g, Vec3f(0.0f, 0.0f, 0.0f));
    std::vector<uint64_t> size(g, 0);
    const std::size_t n = std::min(groups.size(), strands.strandCount());
    for (std::size_t i = 0; i < n; ++i) {
        if (groups[i] < 0 || strands.strandBegin(i + 1) == strands.strandBegin(i)) continue;
        centroid[static_cast<std::size_t>(groups[i])] += strands.strandPoints(i)[0];
        ++size[static_cast<std::size_t>(groups[i])];
    }
    std::size_t qualifying = 0;
    for (std::size_t k = 0; k < g; ++k) {
        if (size[k] > 0) centroid[k] = centroid[k] / static_cast<float>(size[k]);
        if (size[k] > 0 && size[k] >= static_cast<uint64_t>(std::max(0, minStrands))) ++qualifying;
    }
    if (!(budget > 0 && static_cast<std::size_t>(budget) < qualifying)) return;
    std::vector<std::size_t> seeds;
    std::size_t first = 0;
    for (std::size_t k = 1; k < g; ++k) {
        // The largest group is the first seed; on a tie the lower id stays.
        if (size[k] > size[first]) first = k;
    }
    seeds.push_back(first);
    std::vector<float> distance(g, std::numeric_limits<float>::max());
    while (budget >= 2 && seeds.size() < static_cast<std::size_t>(budget)) {
        std::size_t next = 0;
        float farthest = 0.0f;
        bool found = false;
        for (std::size_t k = 0; k < g; ++k) {
            if (size[k] == 0) continue;
            // Comparing with the newest seed is enough, since distance already holds the minimum
            // over the earlier ones. Seeds themselves reach 0 and cannot be picked again.
            distance[k] = std::min(distance[k], squaredDistance(centroid[k], centroid[seeds.back()]));
            if (distance[k] > farthest) {
                farthest = distance[k];
                next = k;
                found = true;
            }
        }
        // The remaining centroids coincide with seeds, so more seeds would separate nothing.
        if (!found) break;
        seeds.push_back(next);
    }
    std::vector<int32_t> seedOf(g, -1);
    for (std::size_t k = 0; k < g; ++k) {
        if (size[k] == 0) continue;
        float best = std::numeric_limits<float>::max();
        for (std::size_t s = 0; s < seeds.size(); ++s) {
            const float d = squaredDistance(centroid[k], centroid[seeds[s]]);
            // The second condition assigns a seed even when the distance is NaN and compares
            // false.
            if (d < best || seedOf[k] < 0) {
                best = d;
                seedOf[k] = static_cast<int32_t>(s);
            }
        }
    }
    for (int32_t& id : groups) {
        // Ids are rewritten as seed positions, starting at 0 in the order the seeds were picked. A
        // group made up of empty strands becomes -1.
        if (id >= 0) id = seedOf[static_cast<std::size_t>(id)];
    }
}

std::vector<ClumpPart> splitClump(const StrandSet& strands, const std::vector<uint64_t>& members,
                                  const ScalpMesh* scalp, int32_t parts, int32_t layers) {
    // With nothing to split, the members are passed on as given, without the range check below.
    if (parts < 2 && layers < 2) return {ClumpPart{members, 0}};
    std::vector<uint64_t> valid;
    for (uint64_t m : members) {
        if (m < strands.strandCount()) valid.push_back(m);
    }
    const std::size_t n = valid.size();
    if (n == 0) return {};
    if (scalp && scalp->triangles.empty()) scalp = nullptr;
    constexpr std::size_t kSamples = 16;
    const std::vector<Vec3f> centre = medianCurve(strands, valid);
    const std::vector<Frame> frames = scalpSeededFrames(centre, scalp);
    const std::vector<StrandSample> samples = sampleAlongCentre(strands, valid, centre, kSamples);

    std::vector<std::vector<float>> features(n);
    std::vector<float> depth(n, 0.0f);
    for (std::size_t m = 0; m < n; ++m) {
        // Samples are stored strand by strand, kSamples in a row.
        const StrandSample* s = samples.data() + m * kSamples;
        std::size_t at = 0;
        // Four positions along the centre, each giving an offset in two directions, make eight
        // features per strand. at only moves forward, so one pass over the samples serves all
        // limits.
        for (std::size_t limit : {8u, 16u, 24u, 32u}) {
            // The last sample of the run up to the limit; an empty run keeps the previous one.
            while (at + 1 < kSamples && s[at + 1].index <= limit) ++at;
            const Frame& f = frames[s[at].index];
            features[m].push_back(dot(s[at].offset, f.binormal));
            features[m].push_back(dot(s[at].offset, f.normal));
        }
        float sum = 0.0f;
        for (std::size_t q = 0; q < kSamples; ++q) sum += dot(s[q].offset, frames[s[q].index].normal);
        // Mean height along the frame normal, which decides the layer.
        depth[m] = sum / static_cast<float>(kSamples);
    }
    // No more layers than parts: 3 layers with 2 parts become 2.
    const int32_t L = std::min(std::max(std::min(layers, parts), 1), 3);
    std::vector<std::size_t> order(n);
    for (std::size_t m = 0; m < n; ++m) order[m] = m;
    // A NaN depth orders last.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (std::isnan(depth[a])) return false;
        if (std::isnan(depth[b])) return true;
        return depth[a] < depth[b];
    });
    std::vector<ClumpPart> out;
    for (int32_t l = 0; l < L; ++l) {
        // Rounding down at both ends makes the ranges meet without gaps: 10 strands in 3 layers
        // split into 0 to 3, 3 to 6 and 6 to 10. With fewer strands than layers some ranges are
        // empty.
        const std::size_t begin = static_cast<std::size_t>(l) * n / static_cast<std::size_t>(L);
        const std::size_t end = static_cast<std::size_t>(l + 1) * n / static_cast<std::size_t>(L);
        if (begin >= end) continue;
        const int32_t remainder = parts % L;
        // The upper layers take the remainder: 5 parts over 3 layers give 1, 2 and 2.
        const int32_t k = std::max(1, parts / L + (L - remainder <= l ? 1 : 0));
        std::vector<std::vector<float>> layerFeatures;
        for (std::size_t p = begin; p < end; ++p) layerFeatures.push_back(features[order[p]]);
        const std::vector<int32_t> labels = clusterSignatures(layerFeatures, k, 8);
        // The range is not empty at this point, so there is a largest label to read.
        const int32_t largestLabel = *std::max_element(labels.begin(), labels.end());
        for (int32_t label = 0; label <= largestLabel; ++label) {
            ClumpPart part;
            part.layer = l;
            for (std::size_t p = begin; p < end; ++p) {
                // Two steps back to a strand: p counts in depth order, order[p] is a position in
                // valid, and valid holds the strand index.
                if (labels[p - begin] == label) part.strands.push_back(valid[order[p]]);
            }
            // Members were collected by depth; sorting puts them back in ascending strand order.
            std::sort(part.strands.begin(), part.strands.end());
            out.push_back(std::move(part));
        }
    }
    return out;
}

}  // namespace quorvane
