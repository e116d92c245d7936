#pragma once

// What the guide binding's files share: the limits their stack arrays are
// sized by; the small helpers their hot loops call, inline here so that each
// file's loops keep them in line instead of calling across files; the
// weights' blend on roots, which the strand search calls; and one strand's
// search, which the build calls per strand.

#include <quorvane/growth/guide_binding.h>
#include <quorvane/foundation/vec.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// neighbors 16 gives 66 candidates; one more is asked to know the radius.
constexpr std::size_t kMaxCandidates = 67;
constexpr std::size_t kBlock = 4096;
// Room for the roots of kMaxCandidates values taken four at a time.
constexpr std::size_t kRootRoom = (kMaxCandidates + 3) / 4 * 4;

inline bool finite(const Vec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

struct Box {
    Vec3f min{FLT_MAX, FLT_MAX, FLT_MAX};
    Vec3f max{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    void add(const Vec3f& p) {
        min = Vec3f(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
        max = Vec3f(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
    }
    void add(const Box& b) {
        add(b.min);
        add(b.max);
    }
};

// Whether a row's turn goes into its chunk's sparse list of turns.
inline bool listsTurn(float turn) { return turn != 0.0f || std::isnan(turn); }

#if defined(__SSE2__)
// The greatest of four lanes holding no NaN.
inline float greatestLane(__m128 x) {
    x = _mm_max_ps(x, _mm_movehl_ps(x, x));
    return _mm_cvtss_f32(_mm_max_ss(x, _mm_shuffle_ps(x, x, 1)));
}
#endif

// The square roots of n values (n <= kMaxCandidates), four at a time where
// the processor has it: the same correctly rounded roots as std::sqrt.
inline void rootsOf(const float* x, std::size_t n, float* out) {
    std::size_t j = 0;
#if defined(__SSE__)
    for (; j + 4 <= n; j += 4) _mm_storeu_ps(out + j, _mm_sqrt_ps(_mm_loadu_ps(x + j)));
#endif
    for (; j < n; ++j) out[j] = std::sqrt(x[j]);
}

// blendWeights from the roots of d2 and of the straight distances.
float blendWeightsOf(const float* dRoot, const float* reach, std::size_t count, std::size_t m, float exponent,
                     float* weights, const float* straightRoot);

struct StrandResult {
    std::size_t rows = 0;
    uint32_t guides[kMaxCandidates];
    uint16_t weights[kMaxCandidates];
    float turns[kMaxCandidates];
    float nearestSq = 0.0f;
    float radiusSq = kInfinity;
    bool radiusValid = false;
    bool turned = false;  // false: every row's turn is 0
};

struct BuildContext {
    const BindingInputs& inputs;
    const std::vector<GuidePool>& pools;
    const std::vector<float>& guideReach;
    const std::vector<float>* guideWeights;
    const SurfaceFronts* fronts;
};

// slot: the pool's candidate list for the root (CandidateCells::slotAt).
void searchStrand(const BuildContext& ctx, const GuidePool& pool, const Vec3f& root, int32_t slot,
                  const StrandRoot& onScalp, StrandResult& out);

}  // namespace quorvane
