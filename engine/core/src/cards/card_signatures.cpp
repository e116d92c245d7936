/*
 * Sorts float vectors into at most k groups without any random choice, so equal input gives equal
 * labels. Seeding starts at the signature nearest the mean and keeps adding the one farthest from
 * the centres so far; assignment and averaging passes then refine the centres. Labels are
 * renumbered at the end, which hides the seed order from callers. All distances are squared, and
 * components a vector lacks count as 0.
 */
#include <quorvane/cards/card_signatures.h>

#include <algorithm>
#include <limits>
#include <map>

namespace quorvane {
namespace {

// The signature over dim components, missing ones 0.
float component(const std::vector<float>& s, std::size_t i) { return i < s.size() ? s[i] : 0.0f; }

// The strict comparison gives a tie to the centre with the lower index, which keeps the labels
// repeatable.
std::size_t nearestCentre(const std::vector<float>& s, const std::vector<std::vector<float>>& centres) {
    std::size_t best = 0;
    float bestD = std::numeric_limits<float>::max();
    for (std::size_t c = 0; c < centres.size(); ++c) {
        const float d = signatureDistance(s, centres[c]);
        if (d < bestD) {
            bestD = d;
            best = c;
        }
    }
    return best;
}

}  // namespace

// Runs over the length of a only, so the order of the arguments matters: {1, 2} against {0, 0, 9}
// gives 5, the reverse gives 86.
float signatureDistance(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float d = a[i] - component(b, i);
        sum += d * d;
    }
    return sum;
}

std::vector<int32_t> clusterSignatures(const std::vector<std::vector<float>>& signatures, int32_t k,
                                       int32_t iterations) {
    const std::size_t n = signatures.size();
    std::vector<int32_t> labels(n, 0);
    if (n == 0 || k <= 1) return labels;
    // The first signature sets the length of the mean and of every centre.
    const std::size_t dim = signatures[0].size();
    std::vector<float> mean(dim, 0.0f);
    for (const std::vector<float>& s : signatures) {
        for (std::size_t i = 0; i < dim; ++i) mean[i] += component(s, i);
    }
    for (float& m : mean) m /= static_cast<float>(n);

    std::vector<std::vector<float>> centres;
    std::size_t first = 0;
    float firstD = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < n; ++i) {
        const float d = signatureDistance(signatures[i], mean);
        if (d < firstD) {
            firstD = d;
            first = i;
        }
    }
    const auto centreOf = [dim](const std::vector<float>& s) {
        std::vector<float> c(dim);
        for (std::size_t i = 0; i < dim; ++i) c[i] = component(s, i);
        return c;
    };
    centres.push_back(centreOf(signatures[first]));
    const std::size_t wanted = std::min(n, static_cast<std::size_t>(k));
    std::vector<float> distance(n, std::numeric_limits<float>::max());
    while (centres.size() < wanted) {
        std::size_t next = 0;
        float farthest = -1.0f;
        for (std::size_t i = 0; i < n; ++i) {
            // Each entry holds the squared distance to the nearest centre so far, so only the
            // newest centre has to be measured per round.
            distance[i] = std::min(distance[i], signatureDistance(signatures[i], centres.back()));
            if (distance[i] > farthest) {
                farthest = distance[i];
                next = i;
            }
        }
        // At 0 every signature already coincides with a centre. Another seed would be a duplicate,
        // so fewer than k centres can result.
        if (!(farthest > 0.0f)) break;
        centres.push_back(centreOf(signatures[next]));
    }

    for (int32_t pass = 0; pass < iterations; ++pass) {
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            const int32_t label = static_cast<int32_t>(nearestCentre(signatures[i], centres));
            if (label != labels[i]) changed = true;
            labels[i] = label;
        }
        std::vector<std::vector<float>> sums(centres.size(), std::vector<float>(dim, 0.0f));
        std::vector<std::size_t> counts(centres.size(), 0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t c = static_cast<std::size_t>(labels[i]);
            for (std::size_t d = 0; d < dim; ++d) sums[c][d] += component(signatures[i], d);
            ++counts[c];
        }
        for (std::size_t c = 0; c < centres.size(); ++c) {
            // An emptied cluster keeps its last centre, which also avoids dividing by 0.
            if (counts[c] == 0) continue;
            for (std::size_t d = 0; d < dim; ++d) centres[c][d] = sums[c][d] / static_cast<float>(counts[c]);
        }
        // Before pass 0 the labels are only the initial zeros, so an unchanged first pass proves
        // nothing about convergence.
        if (!changed && pass > 0) break;
    }
    std::map<int32_t, int32_t> renumbered;
    for (int32_t& label : labels) {
        // Labels are numbered by first appearance: 2, 0, 0, 2, 1 becomes 0, 1, 1, 0, 2. The result
        // has no gaps, so the largest label plus one is the number of clusters in use.
        const auto it = renumbered.emplace(label, static_cast<int32_t>(renumbered.size())).first;
        label = it->second;
    }
    return labels;
}

}  // namespace quorvane
