#pragma once

// Sixteen float keys sorted ascending in four SSE registers, with no branch:
// a sorting network of lane-wise minima and maxima. Whatever rides along
// with a key is packed into its low bits by the caller, so each key is one
// of a kind; keys must not be NaN.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace quorvane::detail {

struct Sixteen {
    __m128 k[4];
};

// where mask: b, else a.
inline __m128 pick(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, b), _mm_andnot_ps(mask, a)); }

// a the lesser of each lane pair, b the greater.
inline void order(__m128& a, __m128& b) {
    const __m128 low = _mm_min_ps(a, b), high = _mm_max_ps(a, b);
    a = low, b = high;
}

// One register's lanes exchanged with the lanes `Shuffle` pairs them with:
// the lanes in `low` keep the lesser of each pair.
template <int Shuffle>
inline void orderWithin(__m128& x, __m128 low) {
    const __m128 t = _mm_shuffle_ps(x, x, Shuffle);
    x = pick(low, _mm_max_ps(x, t), _mm_min_ps(x, t));
}

inline __m128 reversed(__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)); }

// A bitonic register sorted ascending: half-cleaners at distances 2 and 1.
inline void sortBitonic4(__m128& x) {
    const __m128 lowHalf = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0));
    const __m128 lowEven = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, -1, 0));
    orderWithin<_MM_SHUFFLE(1, 0, 3, 2)>(x, lowHalf);
    orderWithin<_MM_SHUFFLE(2, 3, 0, 1)>(x, lowEven);
}

inline __attribute__((always_inline)) void sort16(Sixteen& s) {
    __m128* k = s.k;
    // Each lane's column of four, sorted.
    order(k[0], k[1]);
    order(k[2], k[3]);
    order(k[0], k[2]);
    order(k[1], k[3]);
    order(k[1], k[2]);
    // Columns into registers: four sorted runs of four.
    _MM_TRANSPOSE4_PS(k[0], k[1], k[2], k[3]);
    // Runs 0 and 1, 2 and 3 merged: each pair a sorted run of eight.
    for (int r = 0; r < 4; r += 2) {
        k[r + 1] = reversed(k[r + 1]);
        order(k[r], k[r + 1]);
        sortBitonic4(k[r]);
        sortBitonic4(k[r + 1]);
    }
    // The two runs of eight merged: the second reversed, then halved down.
    __m128 h0 = reversed(k[3]), h1 = reversed(k[2]);
    order(k[0], h0);
    order(k[1], h1);
    order(k[0], k[1]);
    order(h0, h1);
    sortBitonic4(k[0]);
    sortBitonic4(k[1]);
    sortBitonic4(h0);
    sortBitonic4(h1);
    k[2] = h0, k[3] = h1;
}

}  // namespace quorvane::detail

#endif
