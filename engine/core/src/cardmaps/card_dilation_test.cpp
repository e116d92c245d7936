#include "cardmaps/card_bake_work.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace quorvane {
namespace {

// The spread as one pass over the whole map per ring: what the rings must
// give, bit for bit.
void dilatePassByPass(CardBakeWork& work, std::size_t N, int32_t passes) {
    std::vector<uint8_t> next;
    for (int32_t pass = 0; pass < passes; ++pass) {
        next = work.filled;
        for (std::size_t row = 0; row < N; ++row) {
            for (std::size_t x = 0; x < N; ++x) {
                const std::size_t i = row * N + x;
                if (work.filled[i]) continue;
                std::size_t around[8];
                std::size_t count = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if ((dx == 0 && dy == 0) || (row == 0 && dy < 0) || (row + 1 == N && dy > 0) ||
                            (x == 0 && dx < 0) || (x + 1 == N && dx > 0))
                            continue;
                        const std::size_t j =
                            (row + static_cast<std::size_t>(dy + 1) - 1) * N + x + static_cast<std::size_t>(dx + 1) - 1;
                        if (work.filled[j]) around[count++] = j;
                    }
                if (count == 0) continue;
                const float share = 1.0f / static_cast<float>(count);
                for (std::vector<float>* m : {&work.depth, &work.root_to_tip, &work.seed, &work.occlusion, &work.root_u,
                                              &work.root_v, &work.iridescence, &work.clump_id}) {
                    float sum = 0.0f;
                    for (std::size_t k = 0; k < count; ++k) sum += (*m)[around[k]];
                    (*m)[i] = sum * share;
                }
                for (std::vector<float>* m : {&work.tangent, &work.color, &work.normal})
                    for (std::size_t a = 0; a < 3; ++a) {
                        float sum = 0.0f;
                        for (std::size_t k = 0; k < count; ++k) sum += (*m)[3 * around[k] + a];
                        (*m)[3 * i + a] = sum * share;
                    }
                next[i] = 1;
            }
        }
        if (next == work.filled) break;
        work.filled.swap(next);
    }
}

std::vector<std::vector<float>*> mapsOf(CardBakeWork& work) {
    return {&work.transmittance, &work.weight,   &work.depth,     &work.root_to_tip, &work.seed,
            &work.occlusion,     &work.root_u,   &work.root_v,    &work.tangent,     &work.color,
            &work.iridescence,   &work.clump_id, &work.thickness, &work.normal};
}

TEST(CardDilation, SpreadsAsOnePassPerRingWouldBitForBit) {
    const struct {
        std::size_t side;
        double filled;  // the share of filled texels, drawn per texel
        int32_t passes;
    } cases[] = {
        {1, 1.0, 8},   {1, 0.0, 8},  {2, 0.3, 2},  {16, 0.03, 0},    {16, 0.03, 1},         {16, 0.1, 3},
        {31, 0.01, 8}, {40, 0.4, 2}, {40, 0.0, 4}, {64, 0.002, 500}, {48, 0.2, 2147483647}, {24, 0.8, -2},
    };
    std::mt19937 random(11);
    for (const auto& c : cases) {
        for (int draw = 0; draw < 3; ++draw) {
            SCOPED_TRACE(::testing::Message()
                         << c.side << " filled " << c.filled << " passes " << c.passes << " draw " << draw);
            const std::size_t texels = c.side * c.side;
            CardBakeWork work(texels);
            std::uniform_real_distribution<float> value(-2.0f, 5.0f);
            std::uniform_real_distribution<double> share(0.0, 1.0);
            for (std::vector<float>* m : mapsOf(work))
                for (float& v : *m) v = value(random);
            for (uint8_t& mark : work.filled) mark = share(random) < c.filled ? 1 : 0;
            if (draw == 2) work.filled[texels / 2] = 1;  // a lone filled texel, the worst case for rings
            CardBakeWork expected = work;
            dilatePassByPass(expected, c.side, c.passes);
            dilateCardWork(work, c.side, c.passes);
            EXPECT_EQ(work.filled, expected.filled);
            const std::vector<std::vector<float>*> got = mapsOf(work), want = mapsOf(expected);
            for (std::size_t m = 0; m < got.size(); ++m) {
                ASSERT_EQ(got[m]->size(), want[m]->size());
                EXPECT_EQ(std::memcmp(got[m]->data(), want[m]->data(), got[m]->size() * sizeof(float)), 0)
                    << "map " << m;
            }
        }
    }
}

}  // namespace
}  // namespace quorvane
