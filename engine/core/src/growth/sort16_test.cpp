#include "sort16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#if defined(__SSE2__)

namespace quorvane::detail {
namespace {

// Random distances, few values (many ties) and many: the distances come out
// ascending, each with its own id, every id once.
TEST(Sort16, SortsPairsKeepingEachIdWithItsDistance) {
    std::mt19937 rng(1);
    for (int t = 0; t < 40000; ++t) {
        alignas(16) float d[16];
        alignas(16) uint32_t id[16];
        const int kinds = t % 4;
        for (int i = 0; i < 16; ++i) {
            d[i] = kinds == 0 ? std::uniform_real_distribution<float>(0.0f, 1.0f)(rng)
                              : static_cast<float>(rng() % (kinds == 1   ? 3u
                                                            : kinds == 2 ? 16u
                                                                         : 1000u));
            id[i] = static_cast<uint32_t>(i);
        }
        Sixteen s;
        for (int r = 0; r < 4; ++r) {
            s.d[r] = _mm_load_ps(d + 4 * r);
            s.id[r] = _mm_load_ps(reinterpret_cast<const float*>(id) + 4 * r);
        }
        sort16(s);
        alignas(16) float outD[16];
        alignas(16) uint32_t outId[16];
        for (int r = 0; r < 4; ++r) {
            _mm_store_ps(outD + 4 * r, s.d[r]);
            _mm_store_ps(reinterpret_cast<float*>(outId) + 4 * r, s.id[r]);
        }
        std::vector<float> want(d, d + 16);
        std::sort(want.begin(), want.end());
        std::vector<bool> seen(16, false);
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(outD[i], want[i]) << t << " " << i;
            ASSERT_LT(outId[i], 16u);
            ASSERT_FALSE(seen[outId[i]]);
            seen[outId[i]] = true;
            ASSERT_EQ(d[outId[i]], outD[i]);
        }
    }
}

}  // namespace
}  // namespace quorvane::detail

#endif
