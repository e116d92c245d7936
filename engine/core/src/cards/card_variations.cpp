/*
 * Lets similar cards share one texture. Each card is turned into a descriptor of its size, strand
 * coverage and mean colour, the descriptors are clustered, and the card nearest each cluster's
 * mean becomes the owner the others point to. Colour sources are gathered per strand set
 * beforehand, so the parallel descriptor step only looks them up.
 */
#include <quorvane/cards/card_variations.h>

#include <quorvane/cards/card_geometry.h>
#include <quorvane/cards/card_signatures.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

// A set that was not registered, null included, gets the source that holds only the fallback
// colour.
const CardColorSource& CardColorSources::forSet(const StrandSet* set) const {
    const auto it = bySet.find(set);
    return it != bySet.end() ? it->second : fallbackSource;
}

// Sources are keyed by the set's address, and a set shared by several cards is entered once.
CardColorSources cardColorSources(const std::vector<CardMesh::Card>& cards,
                                  const std::shared_ptr<const StrandSet>& strands, const Vec3f& fallback) {
    CardColorSources out;
    out.fallbackSource.fallback = fallback;
    if (strands) out.bySet.emplace(strands.get(), CardColorSource(*strands, fallback));
    for (const CardMesh::Card& card : cards) {
        if (card.source && !out.bySet.count(card.source.get())) {
            out.bySet.emplace(card.source.get(), CardColorSource(*card.source, fallback));
        }
    }
    return out;
}

// The layout is fixed at 29 values: two for size, 24 for coverage in 6 rows of 4 columns, three
// for colour. The factors on each part set its weight in the squared distance used for clustering.
std::vector<float> cardDescriptor(const CardMesh::Card& card, const StrandSet& strands, const CardColorSource& source) {
    std::vector<float> out;
    out.reserve(29);
    const std::vector<Vec3f>& centre = *card.curves().center;
    const float length = polylineLength(centre.data(), centre.size());
    // Logarithms make equal ratios equally far apart: doubling the length adds 2 ln 2, about 1.39,
    // at any size. The floor of 1e-6 keeps a zero length finite.
    out.push_back(static_cast<float>(2.0 * std::log(std::max(static_cast<double>(length), 1e-6))));
    out.push_back(static_cast<float>(2.0 * std::log(std::max(static_cast<double>(card.textureWidth()), 1e-6))));
    const std::size_t n = card.strands.size();
    // Large cards are sampled at a stride: 100 strands give a step of 2 and 50 samples, while up
    // to 95 strands are all read.
    const std::size_t step = std::max<std::size_t>(1, n / 48);
    std::array<float, 24> bins{};
    float total = 0.0f;
    Vec3f colour(0.0f, 0.0f, 0.0f);
    std::size_t sampled = 0;
    const bool measurable = centre.size() >= 2;
    for (std::size_t i = 0; i < n; i += step) {
        const uint64_t s = card.strands[i];
        if (s >= strands.strandCount()) continue;  // members past the set are skipped
        ++sampled;
        colour += s < source.strandColors.size() ? source.strandColors[s] : source.fallback;
        const std::size_t points = strands.strandBegin(s + 1) - strands.strandBegin(s);
        if (points == 0 || !measurable) continue;
        // Carried along the points of one strand and reset for the next.
        int32_t hint = -1;
        for (const Vec3f& p : resampleUniform(strands.strandPoints(s), points, 12)) {
            const CardPoint q = cardCoordinates(card, p, hint);
            // Written as a negated range test so that NaN coordinates are dropped too.
            if (!(q.u >= 0.0f && q.u <= 1.0f && q.v >= 0.0f && q.v <= 1.0f)) continue;
            // u = 0.7 falls in column 2; u = 1 would give column 4 and is put in the last one, 3.
            // Rows do the same with v.
            const std::size_t column = std::min<std::size_t>(static_cast<std::size_t>(q.u * 4.0f), 3);
            const std::size_t row = std::min<std::size_t>(static_cast<std::size_t>(q.v * 6.0f), 5);
            bins[row * 4 + column] += 1.0f;
            total += 1.0f;
        }
    }
    // The bins are divided by their total, so the number of points does not matter. Even coverage
    // gives about 0.61 per bin, a vector of length 3.
    const float scale = 3.0f * std::sqrt(24.0f);
    for (float b : bins) out.push_back(total > 0.0f ? b / total * scale : 0.0f);
    if (sampled > 0) colour = colour / static_cast<float>(sampled);
    out.push_back(colour.x * 4.0f);
    out.push_back(colour.y * 4.0f);
    out.push_back(colour.z * 4.0f);
    return out;
}

void shareCardTextures(std::vector<CardMesh::Card>& cards, const std::shared_ptr<const StrandSet>& strands,
                       int32_t variations, bool mirror) {
    // Cleared before the early return below, so sharing from a former call does not survive when
    // nothing is shared now.
    for (CardMesh::Card& card : cards) {
        card.variationOf = -1;
        card.mirrored = false;
    }
    const std::size_t n = cards.size();
    // With no variations asked for, or at least as many as there are cards, each card keeps its
    // own texture.
    if (variations <= 0 || static_cast<std::size_t>(variations) >= n) return;
    const CardColorSources sources = cardColorSources(cards, strands, Vec3f(0.0f, 0.0f, 0.0f));
    std::vector<std::vector<float>> descriptors(n);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const StrandSet* set = cards[i].source ? cards[i].source.get() : strands.get();
            descriptors[i] = set ? cardDescriptor(cards[i], *set, sources.forSet(set)) : std::vector<float>{0.0f};
        },
        256);
    const std::vector<int32_t> labels = clusterSignatures(descriptors, variations, 30);
    // Cluster labels run from 0 without gaps, so this is the cluster count and each cluster has a
    // member.
    const std::size_t k = static_cast<std::size_t>(*std::max_element(labels.begin(), labels.end()) + 1);
    const std::size_t dim = descriptors[0].size();
    std::vector<std::vector<float>> means(k, std::vector<float>(dim, 0.0f));
    std::vector<std::size_t> counts(k, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = static_cast<std::size_t>(labels[i]);
        for (std::size_t d = 0; d < dim; ++d) means[c][d] += d < descriptors[i].size() ? descriptors[i][d] : 0.0f;
        ++counts[c];
    }
    for (std::size_t c = 0; c < k; ++c) {
        for (float& m : means[c]) m /= static_cast<float>(std::max<std::size_t>(counts[c], 1));
    }
    std::vector<int64_t> representative(k, -1);
    std::vector<float> nearest(k, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = static_cast<std::size_t>(labels[i]);
        const float d = signatureDistance(descriptors[i], means[c]);
        // The strict comparison lets the earliest card own the texture when several are equally
        // near.
        if (representative[c] < 0 || d < nearest[c]) {
            representative[c] = static_cast<int64_t>(i);
            nearest[c] = d;
        }
    }
    std::vector<std::size_t> variationsSoFar(k, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = static_cast<std::size_t>(labels[i]);
        if (representative[c] == static_cast<int64_t>(i)) continue;
        cards[i].variationOf = static_cast<int32_t>(representative[c]);
        // Counted per cluster, starting mirrored: the first, third and fifth variations are
        // flipped, the others not.
        if (mirror) cards[i].mirrored = ++variationsSoFar[c] % 2 == 1;
    }
}

}  // namespace quorvane
