/*
 * Finds the guides that drive one strand root and turns them into a short list of weighted rows,
 * each with a turn. Candidates come from the pool nearest first, are mapped to guide numbers and
 * thinned by parting side; then one guide is chosen or all are blended by distance, and the
 * weights are quantized into the result. Surface fronts, when the context has them, can replace a
 * straight distance and supply the turn. cand, d2, weights and turns run in parallel, so a step
 * that moves one entry must keep its partners in line.
 */
#include <quorvane/growth/guide_binding.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/growth/surface_fronts.h>

#include "guide_binding_internal.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {

void searchStrand(const BuildContext& ctx, const GuidePool& pool, const Vec3f& root, int32_t slot,
                  const StrandRoot& onScalp, StrandResult& out) {
    // Only the first rows of the arrays are ever read.
    out.rows = 0;
    // An early return leaves these values as the answer, so they are set before the first test.
    out.turned = false;
    out.nearestSq = 0.0f;
    out.radiusSq = kInfinity;
    out.radiusValid = false;
    const BindSettings& s = pool.settings;
    // One place is held back because the search asks for g + 1 neighbours in arrays of
    // kMaxCandidates.
    const std::size_t g = static_cast<std::size_t>(std::min<uint64_t>(s.candidateCount, kMaxCandidates - 1));
    if (g == 0 || !pool.index || pool.index->size() == 0) return;
    uint32_t cand[kMaxCandidates];
    float d2[kMaxCandidates];
    std::size_t found = 0;
    if (!pool.cells.queryIn(slot, root, cand, d2, &found)) {
        std::size_t idx[kMaxCandidates];
        found = pool.index->nearest(root, g + 1, idx, d2);
        for (std::size_t j = 0; j < found; ++j) cand[j] = static_cast<uint32_t>(idx[j]);
    }
    // Distances must rise strictly, the extra neighbour included: with g = 2 and squared distances
    // 1, 4, 4 the cut after the second is arbitrary.
    bool tie = false;
    {
        std::size_t j = 1;
#if defined(__SSE2__)
        // Each of four distances is compared with the one before it; 15 means all four are
        // greater. A NaN counts as a tie here and in the scalar tail.
        for (; j + 4 <= found; j += 4)
            if (_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(d2 + j), _mm_loadu_ps(d2 + j - 1))) != 15) tie = true;
#endif
        for (; j < found; ++j)
            if (!(d2[j] > d2[j - 1])) tie = true;
    }
    std::size_t count = 0;
    if (tie) {
        std::size_t idx[kMaxCandidates];
        // After a tie the index alone settles which g guides count, and no radius is claimed.
        count = pool.index->nearest(root, g, idx, d2);
        for (std::size_t j = 0; j < count; ++j) cand[j] = static_cast<uint32_t>(idx[j]);
        out.radiusValid = false;
    } else {
        out.radiusValid = true;
        // The first neighbour left out bounds the list: with g = 3 and d2 of 1, 2, 5, 9 the radius
        // is 9 and three candidates stay. With no such neighbour it is infinite.
        out.radiusSq = found > g ? d2[g] : kInfinity;
        count = std::min(found, g);
    }
    // Up to here cand holds positions in the pool's index; from here on it holds guide numbers,
    // which the parts, fronts, reaches and weights are looked up by.
    if (!pool.guides.empty())
        for (std::size_t j = 0; j < count; ++j) cand[j] = pool.guides[cand[j]];
    if (count == 0) return;
    if (s.parts && ctx.inputs.parts && ctx.inputs.parts->strandSide) {
        const PartSide side = ctx.inputs.parts->strandSide(root);
        const std::vector<PartSide>& sides = ctx.inputs.parts->guides;
        // A guide is dropped only when it lies on the other side of the same part; a side of 0, a
        // negative part or a guide past the list keeps it.
        auto dropped = [&](uint32_t guide) {
            if (guide >= sides.size()) return false;
            const PartSide& o = sides[guide];
            return side.part >= 0 && side.part == o.part && side.side != 0 && o.side != 0 && side.side != o.side;
        };
        std::size_t kept = 0;
        for (std::size_t j = 0; j < count; ++j)
            if (!dropped(cand[j])) ++kept;
        // If every candidate would be dropped, all stay, so a parting cannot leave the root
        // without guides.
        if (kept > 0) {
            std::size_t w = 0;
            for (std::size_t j = 0; j < count; ++j)
                if (!dropped(cand[j])) {
                    cand[w] = cand[j];
                    d2[w] = d2[j];
                    ++w;
                }
            count = w;
        }
    }
    float weights[kMaxCandidates];
    float turns[kMaxCandidates];
    std::fill_n(turns, count, 0.0f);
    // Fronts are asked lazily, once per candidate.
    FrontQuery query{onScalp, root, Vec3f(0.0f, 0.0f, 0.0f), false};
    // Left unset: only the asked ones are read.
    union Hit {
        FrontDistance value;
        Hit() {}
    };
    Hit hit[kMaxCandidates];
    bool asked[kMaxCandidates];
    std::fill_n(asked, count, false);
    bool anyAlong = false;  // whether any answer turns a row
    // Callers check ctx.fronts first. Answers are stored by position in the search order, so cand
    // and d2 must not be reordered while questions are still being asked.
    auto ask = [&](std::size_t j) -> const FrontDistance& {
        if (!asked[j]) {
            hit[j].value = ctx.fronts->distance(cand[j], query, d2[j]);
            asked[j] = true;
            anyAlong = anyAlong || hit[j].value.kind == FrontDistance::AlongSurface;
        }
        return hit[j].value;
    };
    // The squared distance the blend measures: along the surface where the
    // front reaches the root, infinite where it does not.
    auto measured = [&](std::size_t j) {
        // Asked even when the straight distance is returned, since the answer also records the
        // twist that turnOf reads.
        const FrontDistance& h = ask(j);
        if (!s.followSurface) return d2[j];
        if (h.kind == FrontDistance::AlongSurface) return h.distance * h.distance;
        if (h.kind == FrontDistance::Unreached) return kInfinity;
        return d2[j];
    };
    auto turnOf = [&](std::size_t j) {
        return asked[j] && hit[j].value.kind == FrontDistance::AlongSurface ? hit[j].value.twist : 0.0f;
    };
    if (s.nearestOnly) {
        std::size_t chosen = 0;
        float value = d2[0];
        if (ctx.fronts && s.followSurface) {
            value = measured(0);
            for (std::size_t j = 1; j < count; ++j) {
                const float v = measured(j);
                // Strictly less, so the earlier candidate wins equal distances and the first stays
                // when none is reached.
                if (v < value) {
                    value = v;
                    chosen = j;
                }
            }
        } else if (ctx.fronts) {
            // The choice is already made by straight distance; this only fetches the turn.
            ask(0);
        }
        cand[0] = cand[chosen];
        // cand[0] is overwritten by now, but hit and asked still go by the old position, hence
        // chosen.
        turns[0] = ctx.fronts ? turnOf(chosen) : 0.0f;
        out.turned = listsTurn(turns[0]);
        count = 1;
        weights[0] = 1.0f;
        out.nearestSq = value;
    } else {
        float reach[kRootRoom];
        // The roots first, together: the loop below then waits on none.
        float root[kRootRoom];
        rootsOf(d2, count, root);
        const float* guideReach = pool.reach->data();
        for (std::size_t j = 0; j < count; ++j) reach[j] = guideReach[cand[j]];
        float alongRoot[kRootRoom];
        std::copy_n(root, count, alongRoot);
        // A candidate whose reach or the limit passes its straight distance is
        // measured along the surface, in candidate order.
        if (ctx.fronts) {
            // A Straight answer leaves the straight distance, and no turn.
            const int32_t face = query.root.face;
            const bool faceClear = ctx.fronts->clearFace(face);
            auto measure = [&](std::size_t j) {
                if (ctx.fronts->answersStraight(cand[j], face, faceClear, d2[j])) return;
                const float along = measured(j);
                // The root is taken again only if the distance changed, so an unchanged candidate
                // keeps the exact value from rootsOf.
                if (floatBits(along) != floatBits(d2[j])) alongRoot[j] = std::sqrt(along);
            };
            std::size_t j = 0;
#if defined(__SSE2__)
            const __m128 limit = _mm_set1_ps(s.limitDistance);
            for (; j + 4 <= count; j += 4) {
                const __m128 d = _mm_loadu_ps(root + j);
                const __m128 passed = _mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(reach + j), d), _mm_cmpgt_ps(limit, d));
                // Set bits are taken lowest first, which keeps candidate order: a mask of 1010
                // measures j + 1, then j + 3.
                for (unsigned mask = static_cast<unsigned>(_mm_movemask_ps(passed)); mask; mask &= mask - 1)
                    measure(j + static_cast<std::size_t>(__builtin_ctz(mask)));
            }
#endif
            for (; j < count; ++j)
                if (reach[j] > root[j] || s.limitDistance > root[j]) measure(j);
        }
        const std::size_t m = static_cast<std::size_t>(std::min<uint64_t>(s.nearestCount, count));
        blendWeightsOf(alongRoot, reach, count, m, s.exponent, weights, root);
        out.nearestSq = d2[0];
        // A candidate not asked here either answers straight or lies at or beyond the limit, so
        // its straight distance can stand in the minimum.
        if (ctx.fronts && s.followSurface && s.limitDistance > 0.0f) {
            float best = kInfinity;
            for (std::size_t j = 0; j < count; ++j) {
                float v = d2[j];
                if (asked[j]) {
                    const FrontDistance& h = hit[j].value;
                    if (h.kind == FrontDistance::AlongSurface)
                        v = h.distance * h.distance;
                    else if (h.kind == FrontDistance::Unreached)
                        v = kInfinity;
                }
                best = std::min(best, v);
            }
            out.nearestSq = best;
        }
        if (anyAlong) {
            for (std::size_t j = 0; j < count; ++j) turns[j] = turnOf(j);
            out.turned = true;
        }
        if (ctx.guideWeights) {
            float products[kMaxCandidates];
            float sum = 0.0f;
            for (std::size_t j = 0; j < count; ++j) {
                const float gw = cand[j] < ctx.guideWeights->size() ? (*ctx.guideWeights)[cand[j]] : 1.0f;
                products[j] = weights[j] * gw;
                sum += products[j];
            }
            // If the guide weights cancel every candidate, the distance weights stay as they are
            // rather than all becoming 0.
            if (sum > 0.0f)
                for (std::size_t j = 0; j < count; ++j) weights[j] = products[j];
        }
    }
    const float nearestSq = out.nearestSq;
    // Guides and turns are copied after this call, and only up to the row count it returns.
    out.rows = quantizeWeights(cand, weights, turns, count, out.weights);
    for (std::size_t j = 0; j < out.rows; ++j) {
        out.guides[j] = cand[j];
        out.turns[j] = turns[j];
    }
    out.nearestSq = out.rows ? nearestSq : 0.0f;
}

}  // namespace quorvane
