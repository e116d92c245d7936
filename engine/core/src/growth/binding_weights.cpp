/*
 * Turns guide distances into blend weights and packs those weights into 16 bits. blendWeights
 * takes squared distances, finds their roots and hands over to blendWeightsOf, which weighs each
 * guide by its reach and mixes in the m first candidates where reach covers the point poorly. The
 * weights it returns need not sum to 1. quantizeWeights does the normalising and stores shares
 * that total 65536. The SSE2 blocks handle groups of four, and the scalar loops finish the rest
 * with the same results.
 */
#include <quorvane/growth/guide_binding.h>

#include "guide_binding_internal.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {
namespace {

// Squaring directly avoids pow and matches the r * r of the vector path.
float powerOf(float x, float exponent) {
    if (exponent == 2.0f) return x * x;
    return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(exponent)));
}

}  // namespace

// Within reach, a weight is (R - d) / (R * d), which is 1/d - 1/R and falls to 0 at d = R.
// Coverage is the greatest (R - d) / R. With R = 2 and d = 1.8, coverage is 0.1 and Q is 0.4, so
// 40% of the weight follows reach and 60% the fallback. count must fit kRootRoom, and m, once cut
// to count, must fit kMaxCandidates.
float blendWeightsOf(const float* dRoot, const float* reach, std::size_t count, std::size_t m, float exponent,
                     float* weights, const float* straightRoot) {
    alignas(16) float w[kRootRoom];
    float coverage = 0.0f;
    float wmax = 0.0f;
    std::size_t j = 0;
#if defined(__SSE2__)
    // Four at a time, each lane through the operations of the loop below.
    // The greatest weight and coverage come out the same in any order: no
    // lane takes a NaN (max keeps the running value, as std::max does) and
    // no weight is -0; an unbounded reach makes the coverage 1, which no
    // finite one's (R - d) / R, at most 1, exceeds.
    {
        const __m128 tiny = _mm_set1_ps(1e-6f), one = _mm_set1_ps(1.0f), infinite = _mm_set1_ps(kInfinity);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 most = _mm_setzero_ps(), covered = _mm_setzero_ps(), unbounded = _mm_setzero_ps();
        for (; j + 4 <= count; j += 4) {
            const __m128 d = _mm_loadu_ps(dRoot + j), R = _mm_loadu_ps(reach + j);
            const __m128 dm = _mm_max_ps(tiny, d);  // std::max(d, 1e-6f), NaN kept
            // A NaN reach fails this comparison and counts as unbounded, just as !std::isfinite
            // does in the scalar loop.
            const __m128 finite = _mm_cmplt_ps(_mm_and_ps(R, magnitude), infinite);
            const __m128 within = _mm_and_ps(finite, _mm_cmpgt_ps(R, d));
            const __m128 gap = _mm_sub_ps(R, d);
            const __m128 near = _mm_div_ps(gap, _mm_mul_ps(R, dm));
            const __m128 far = _mm_div_ps(one, dm);
            // The quotients are computed in each lane, even where R is 0 or d lies beyond it. The
            // masks then discard the ones that do not apply, leaving 0 for a finite reach that
            // falls short.
            const __m128 wj = _mm_or_ps(_mm_and_ps(within, near), _mm_andnot_ps(finite, far));
            _mm_storeu_ps(w + j, wj);
            most = _mm_max_ps(wj, most);
            covered = _mm_max_ps(_mm_and_ps(within, _mm_div_ps(gap, R)), covered);
            unbounded = _mm_or_ps(unbounded, _mm_andnot_ps(finite, one));
        }
        wmax = greatestLane(most);
        coverage = _mm_movemask_ps(_mm_cmpeq_ps(unbounded, one)) ? 1.0f : greatestLane(covered);
    }
#endif
    for (; j < count; ++j) {
        const float d = dRoot[j];
        const float R = reach[j];
        if (!std::isfinite(R)) {
            w[j] = 1.0f / std::max(d, 1e-6f);
            coverage = 1.0f;
        } else if (R > d) {
            w[j] = (R - d) / (R * std::max(d, 1e-6f));
            coverage = std::max(coverage, (R - d) / R);
        } else {
            w[j] = 0.0f;
        }
        wmax = std::max(wmax, w[j]);
    }
    // The powers go straight into weights, which the blend below then scales
    // in place, each weight from its own power.
    float* const b = weights;
    j = 0;
#if defined(__SSE2__)
    if (exponent == 2.0f && wmax > 0.0f) {
        const __m128 top = _mm_set1_ps(wmax);
        for (; j + 4 <= count; j += 4) {
            const __m128 r = _mm_div_ps(_mm_load_ps(w + j), top);
            _mm_storeu_ps(b + j, _mm_and_ps(_mm_cmpgt_ps(r, _mm_setzero_ps()), _mm_mul_ps(r, r)));
        }
    }
#endif
    for (; j < count; ++j) {
        // Dividing by the greatest weight keeps the powers between 0 and 1. A distance at the 1e-6
        // floor gives a weight of 1e6, whose eighth power would overflow a float.
        const float r = wmax > 0.0f ? w[j] / wmax : 0.0f;
        b[j] = wmax > 0.0f && r > 0.0f ? powerOf(r, exponent) : 0.0f;
    }
    float sum = 0.0f;
    for (j = 0; j < count; ++j) sum += b[j];
    const float Q = std::min(4.0f * coverage, 1.0f);
    // From a coverage of 0.25 upwards, the reach weights stand alone and are returned as raw
    // powers, not scaled to a sum of 1.
    if (!(Q < 1.0f)) return coverage;
    m = std::min(m, count);
    // The first distance past the m candidates acts as their shared radius, so a candidate fades
    // to 0 as it comes up to that distance. With no such distance, plain 1/x is used.
    const float Rp = m < count ? straightRoot[m] : kInfinity;
    float f[kMaxCandidates];
    float fmax = 0.0f;
    for (std::size_t j = 0; j < m; ++j) {
        const float x = std::max(straightRoot[j], 1e-6f);
        if (!std::isfinite(Rp))
            f[j] = 1.0f / x;
        else
            f[j] = Rp > x ? (Rp - x) / (x * Rp) : 0.0f;
        fmax = std::max(fmax, f[j]);
    }
    float total = 0.0f;
    for (std::size_t j = 0; j < m; ++j) {
        const float r = fmax > 0.0f ? f[j] / fmax : 0.0f;
        f[j] = fmax > 0.0f && r > 0.0f ? powerOf(r, exponent) : 0.0f;
        total += f[j];
    }
    for (std::size_t j = 0; j < count; ++j) {
        // With both sums positive, the two parts add up to Q + (1 - Q) = 1. If no guide reaches
        // the point, sum is 0 and the raw fallback powers are used alone.
        if (sum > 0.0f) {
            const float fall = j < m ? (total > 0.0f ? (1.0f - Q) / total : 0.0f) * f[j] : 0.0f;
            weights[j] = (Q / sum) * b[j] + fall;
        } else {
            weights[j] = j < m ? f[j] : 0.0f;
        }
    }
    return coverage;
}

// Without straightD2, the fallback uses the same distances as the reach weights.
float blendWeights(const float* d2, const float* reach, std::size_t count, std::size_t m, float exponent,
                   float* weights, const float* straightD2) {
    float dRoot[kRootRoom];
    rootsOf(d2, count, dRoot);
    float straightRoot[kRootRoom];
    if (straightD2) rootsOf(straightD2, count, straightRoot);
    return blendWeightsOf(dRoot, reach, count, m, exponent, weights, straightD2 ? straightRoot : dRoot);
}

// Positive weights are scaled to total 65536 and rounded, and the rounding error is then settled
// one unit at a time. Three equal weights round to 21845 each, one short, so the first becomes
// 21846. guides and turns are compacted in place and the new row count is returned; weights is
// only read.
std::size_t quantizeWeights(uint32_t* guides, float* weights, float* turns, std::size_t count, uint16_t* stored) {
    std::size_t keep[kMaxCandidates];
    alignas(16) float kw[kRootRoom];  // the kept ones' weights
    std::size_t kept = 0;
    double s = 0.0;
    std::size_t j = 0;
#if defined(__SSE2__)
    // The positive ones found four at a time, summed in the same order.
    for (; j + 4 <= count && kept + 4 <= kMaxCandidates; j += 4)
        for (unsigned mask =
                 static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(weights + j), _mm_setzero_ps())));
             mask; mask &= mask - 1) {
            // Taking the lowest set bit first keeps the indices ascending, as in the scalar loop.
            const std::size_t at = j + static_cast<std::size_t>(__builtin_ctz(mask));
            keep[kept] = at;
            kw[kept++] = weights[at];
            s += weights[at];
        }
#endif
    for (; j < count && kept < kMaxCandidates; ++j)
        if (weights[j] > 0.0f) {
            keep[kept] = j;
            kw[kept++] = weights[j];
            s += weights[j];
        }
    // A NaN weight fails the > 0 test and is not kept, but an infinite one makes the sum infinite,
    // and the result is then no rows.
    if (kept == 0 || !std::isfinite(s)) return 0;
    alignas(16) int32_t a[kRootRoom];
    alignas(16) float r[kRootRoom];
    const float scale = static_cast<float>(65536.0 / s);
    std::size_t k = 0;
    int64_t T = 0;
#if defined(__SSE2__)
    // As the loop below: std::min(x, 65536) keeps x unless 65536 < x, and
    // b + 0.5 (at most 65536.5) truncates alike to 32 bits. A lane sums at
    // most 17 of these: 32 bits hold it.
    {
        const __m128 top = _mm_set1_ps(65536.0f);
        __m128i total = _mm_setzero_si128();
        for (; k + 4 <= kept; k += 4) {
            const __m128 b = _mm_min_ps(top, _mm_mul_ps(_mm_set1_ps(scale), _mm_load_ps(kw + k)));
            const __m128i ak = _mm_cvttps_epi32(_mm_add_ps(b, _mm_set1_ps(0.5f)));
            _mm_store_si128(reinterpret_cast<__m128i*>(a + k), ak);
            _mm_store_ps(r + k, _mm_sub_ps(b, _mm_cvtepi32_ps(ak)));
            total = _mm_add_epi32(total, ak);
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
        T = int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
#endif
    for (; k < kept; ++k) {
        const float b = std::min(scale * kw[k], 65536.0f);
        a[k] = static_cast<int32_t>(b + 0.5f);
        r[k] = b - static_cast<float>(a[k]);
        T += a[k];
    }
    // Each missing unit goes to the share that was rounded down the most. Lowering its remainder
    // by 1 sends the next unit elsewhere, and ties go to the earlier row.
    for (; T < 65536; ++T) {
        std::size_t best = 0;
        for (std::size_t q = 1; q < kept; ++q)
            if (r[q] > r[best]) best = q;
        a[best] += 1;
        r[best] -= 1.0f;
    }
    for (; T > 65536; --T) {
        std::size_t best = kept;
        // Shares already at 0 are passed over so that none goes negative. While T exceeds 65536 at
        // least one share is positive, so best is always found.
        for (std::size_t q = 0; q < kept; ++q)
            if (a[q] != 0 && (best == kept || r[q] < r[best])) best = q;
        a[best] -= 1;
        r[best] += 1.0f;
    }
    std::size_t rows = 0;
    for (k = 0; k < kept; ++k) {
        if (a[k] == 0) continue;
        // keep is ascending and rows never passes k, so each source entry is read before it can be
        // overwritten.
        guides[rows] = guides[keep[k]];
        turns[rows] = turns[keep[k]];
        // Stored as the share minus 1, since a single guide's full 65536 does not fit in 16 bits.
        // Zero shares were skipped above, so a stored 0 means a share of 1.
        stored[rows] = static_cast<uint16_t>(a[k] - 1);
        ++rows;
    }
    return rows;
}

}  // namespace quorvane
