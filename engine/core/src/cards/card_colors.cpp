/*
 * Turns strand colours and iridescence into values for a whole card. CardColorSource is built once
 * from the strands, and its lookups then read one strand at a parameter t from 0 to 1. The two
 * card functions average those lookups over the card's members at t = 0, 1/7, up to 1. The same
 * strand set has to be passed to the constructor and to the lookups, since arrays are matched to
 * it by size alone.
 */
#include <quorvane/cards/card_colors.h>

#include <quorvane/export/export_channels.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace {

std::size_t pointsOf(const StrandSet& strands, std::size_t strand) {
    if (strand >= strands.strandCount()) return 0;
    return strands.strandBegin(strand + 1) - strands.strandBegin(strand);
}

// Neighbouring per-point values blended at t; value(k) reads point k of the strand.
template <class T, class Value>
T alongStrand(std::size_t m, float t, Value value) {
    // A single point has no neighbour to blend with, and m - 2 below would wrap around. Callers
    // rule out m == 0.
    if (m == 1) return value(0);
    // Written so that a NaN t also becomes 0.
    t = t > 0.0f ? std::min(t, 1.0f) : 0.0f;
    const float x = static_cast<float>(m - 1) * t;
    // The cap at m - 2 keeps k + 1 valid at the end: with m = 3 and t = 1, x is 2, k is 1 and f is
    // 1, which gives point 2 exactly.
    const std::size_t k = std::min(m - 2, static_cast<std::size_t>(std::floor(x)));
    const float f = x - static_cast<float>(k);
    return value(k) + (value(k + 1) - value(k)) * f;
}

// Every member below 128, else every (n / 64)-th.
std::vector<uint64_t> sampledMembers(const CardMesh::Card& card) {
    const std::size_t n = card.strands.size();
    // 127 members are all read, 128 give step 2 and 64 samples, and 191 still give step 2 and 96
    // samples, the largest count once sampling starts.
    const std::size_t step = n >= 128 ? n / 64 : 1;
    std::vector<uint64_t> out;
    for (std::size_t i = 0; i < n; i += step) out.push_back(card.strands[i]);
    return out;
}

}  // namespace

CardColorSource::CardColorSource(const StrandSet& strands, const Vec3f& fallbackColor)
    : strandColors(adjustedMelaninColors(strands)),
      pointColors(adjustedAttributeColors(strands)),
      fallback(fallbackColor) {
    const std::vector<float>* channel = strands.pointChannel("iridescence");
    // A channel of another length is dropped here, which leaves iridescence empty.
    if (channel && channel->size() == strands.pointCount()) iridescence = *channel;
}

Vec3f CardColorSource::colorAt(const StrandSet& strands, std::size_t strand, float t) const {
    const std::size_t m = pointsOf(strands, strand);
    // Point colours win over strand colours. A strand index past the end has m == 0, so it falls
    // through to the bounds check below and ends at the fallback.
    if (pointColors.size() == strands.pointCount() && m > 0) {
        const std::size_t begin = strands.strandBegin(strand);
        return alongStrand<Vec3f>(m, t, [&](std::size_t k) { return pointColors[begin + k]; });
    }
    return strand < strandColors.size() ? strandColors[strand] : fallback;
}

float CardColorSource::iridescenceAt(const StrandSet& strands, std::size_t strand, float t) const {
    const std::size_t m = pointsOf(strands, strand);
    if (iridescence.size() != strands.pointCount() || m == 0) return 0.0f;
    const std::size_t begin = strands.strandBegin(strand);
    return alongStrand<float>(m, t, [&](std::size_t k) { return iridescence[begin + k]; });
}

std::vector<Vec3f> cardColorProfile(const CardMesh::Card& card, const StrandSet& strands,
                                    const CardColorSource& source) {
    if (card.strands.empty()) return {};
    const std::vector<uint64_t> sampled = sampledMembers(card);
    std::vector<Vec3f> profile(8, Vec3f(0.0f, 0.0f, 0.0f));
    for (std::size_t s = 0; s < 8; ++s) {
        Vec3f sum(0.0f, 0.0f, 0.0f);
        for (uint64_t m : sampled) sum += source.colorAt(strands, m, static_cast<float>(s) / 7.0f);
        profile[s] = sum / static_cast<float>(sampled.size());
    }
    return profile;
}

std::array<float, 2> cardEdgeIridescence(const CardMesh::Card& card, const StrandSet& strands,
                                         const CardColorSource& source) {
    if (source.iridescence.empty() || card.strands.empty()) return {0.0f, 0.0f};
    const std::vector<float>* side = strands.strandChannel("side");
    const bool bySide = card.feather >= 0 && side && side->size() == strands.strandCount();
    // Feathers split by side read all their members, so sampling cannot step over the few strands
    // of one side.
    const std::vector<uint64_t> used = bySide ? card.strands : sampledMembers(card);
    float minusSum = 0.0f, plusSum = 0.0f;
    std::size_t minusCount = 0, plusCount = 0;
    for (uint64_t m : used) {
        const float q = bySide && m < side->size() ? (*side)[m] : 0.0f;
        for (std::size_t s = 0; s < 8; ++s) {
            const float w = source.iridescenceAt(strands, m, static_cast<float>(s) / 7.0f);
            // A q between -0.5 and 0.5 passes both tests and counts for both edges, as does NaN.
            // Hair has q = 0 throughout, so its two edges come out equal.
            if (!(q > 0.5f)) {
                minusSum += w;
                ++minusCount;
            }
            if (!(q < -0.5f)) {
                plusSum += w;
                ++plusCount;
            }
        }
    }
    // An edge without strands gives 0 instead of dividing by zero.
    return {minusCount > 0 ? minusSum / static_cast<float>(minusCount) : 0.0f,
            plusCount > 0 ? plusSum / static_cast<float>(plusCount) : 0.0f};
}

}  // namespace quorvane
