#include "sort16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#if defined(__SSE2__)

namespace quorvane::detail {
namespace {

// Keys as the binding makes them, a distance with its list index in the low
// four bits, from distances drawn from few values (many alike) and many, and
// infinite padding: they come out as std::sort puts them.
TEST(Sort16, SortsKeysAsStdSortDoes) {
    std::mt19937 rng(1);
    for (int t = 0; t < 40000; ++t) {
        alignas(16) float keys[16];
        const int kinds = t % 5;
        for (int i = 0; i < 16; ++i) {
            float d = kinds == 0 ? std::uniform_real_distribution<float>(0.0f, 1.0f)(rng)
                                 : static_cast<float>(rng() % (kinds == 1 ? 3u : kinds == 2 ? 16u : 1000u));
            uint32_t bits;
            std::memcpy(&bits, &d, 4);
            bits = (bits & ~15u) | static_cast<uint32_t>(i);
            std::memcpy(&keys[i], &bits, 4);
            if (kinds == 4 && i >= 11) keys[i] = std::numeric_limits<float>::infinity();
        }
        Sixteen s;
        for (int r = 0; r < 4; ++r) s.k[r] = _mm_load_ps(keys + 4 * r);
        sort16(s);
        alignas(16) float out[16];
        for (int r = 0; r < 4; ++r) _mm_store_ps(out + 4 * r, s.k[r]);
        std::vector<float> want(keys, keys + 16);
        std::sort(want.begin(), want.end());
        for (int i = 0; i < 16; ++i) ASSERT_EQ(out[i], want[i]) << t << " " << i;
    }
}

}  // namespace
}  // namespace quorvane::detail

#endif
