#pragma once

// Sixteen (distance, id) pairs sorted by distance in four SSE registers, with
// no branch: a sorting network, so equal distances come out in no set order.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace quorvane::detail {

struct Sixteen {
    __m128 d[4];
    __m128 id[4];  // the ids' bits
};

// where mask: b, else a.
inline __m128 pick(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, b), _mm_andnot_ps(mask, a)); }

// a the lesser of each lane pair, b the greater.
inline void order(__m128& a, __m128& b, __m128& ia, __m128& ib) {
    const __m128 swap = _mm_cmplt_ps(b, a);
    const __m128 na = pick(swap, a, b), nb = pick(swap, b, a);
    const __m128 nia = pick(swap, ia, ib), nib = pick(swap, ib, ia);
    a = na, b = nb, ia = nia, ib = nib;
}

// One register's lanes exchanged with the lanes `Shuffle` pairs them with:
// the lanes in `low` keep the lesser of each pair.
template <int Shuffle>
inline void orderWithin(__m128& x, __m128& ix, __m128 low) {
    const __m128 t = _mm_shuffle_ps(x, x, Shuffle), it = _mm_shuffle_ps(ix, ix, Shuffle);
    const __m128 take = _mm_or_ps(_mm_and_ps(low, _mm_cmplt_ps(t, x)), _mm_andnot_ps(low, _mm_cmplt_ps(x, t)));
    x = pick(take, x, t);
    ix = pick(take, ix, it);
}

inline __m128 reversed(__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)); }

// A bitonic register sorted ascending: half-cleaners at distances 2 and 1.
inline void sortBitonic4(__m128& x, __m128& ix) {
    const __m128 lowHalf = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0));
    const __m128 lowEven = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, -1, 0));
    orderWithin<_MM_SHUFFLE(1, 0, 3, 2)>(x, ix, lowHalf);
    orderWithin<_MM_SHUFFLE(2, 3, 0, 1)>(x, ix, lowEven);
}

inline __attribute__((always_inline)) void sort16(Sixteen& s) {
    __m128* d = s.d;
    __m128* id = s.id;
    // Each lane's column of four, sorted.
    order(d[0], d[1], id[0], id[1]);
    order(d[2], d[3], id[2], id[3]);
    order(d[0], d[2], id[0], id[2]);
    order(d[1], d[3], id[1], id[3]);
    order(d[1], d[2], id[1], id[2]);
    // Columns into registers: four sorted runs of four.
    _MM_TRANSPOSE4_PS(d[0], d[1], d[2], d[3]);
    _MM_TRANSPOSE4_PS(id[0], id[1], id[2], id[3]);
    // Runs 0 and 1, 2 and 3 merged: each pair a sorted run of eight.
    for (int r = 0; r < 4; r += 2) {
        d[r + 1] = reversed(d[r + 1]);
        id[r + 1] = reversed(id[r + 1]);
        order(d[r], d[r + 1], id[r], id[r + 1]);
        sortBitonic4(d[r], id[r]);
        sortBitonic4(d[r + 1], id[r + 1]);
    }
    // The two runs of eight merged: the second reversed, then halved down.
    __m128 h0 = reversed(d[3]), h1 = reversed(d[2]), ih0 = reversed(id[3]), ih1 = reversed(id[2]);
    order(d[0], h0, id[0], ih0);
    order(d[1], h1, id[1], ih1);
    order(d[0], d[1], id[0], id[1]);
    order(h0, h1, ih0, ih1);
    sortBitonic4(d[0], id[0]);
    sortBitonic4(d[1], id[1]);
    sortBitonic4(h0, ih0);
    sortBitonic4(h1, ih1);
    d[2] = h0, d[3] = h1, id[2] = ih0, id[3] = ih1;
}

}  // namespace quorvane::detail

#endif
