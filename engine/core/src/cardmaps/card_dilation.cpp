#include "cardmaps/card_bake_work.h"

#include <quorvane/foundation/parallel.h>

#include <cstddef>
#include <vector>

namespace quorvane {

void dilateCardWork(CardBakeWork& work, std::size_t N, int32_t passes) {
    if (passes <= 0 || N == 0) return;
    // While the rings grow a mark of 2 is a texel of the ring being filled.
    std::vector<uint8_t>& filled = work.filled;
    // Calls visit(j) for each of the 8 texels around i inside the map, rows first.
    const auto around = [N](std::size_t i, auto&& visit) {
        const std::size_t row = i / N, x = i % N;
        for (std::size_t r = row == 0 ? 0 : row - 1; r <= row + 1 && r < N; ++r)
            for (std::size_t c = x == 0 ? 0 : x - 1; c <= x + 1 && c < N; ++c)
                if (r != row || c != x) visit(r * N + c);
    };
    std::vector<std::vector<std::size_t>> rows(N);
    parallelRange(
        0, N,
        [&](std::size_t row) {
            for (std::size_t i = row * N; i < (row + 1) * N; ++i) {
                if (filled[i]) continue;
                bool beside = false;
                around(i, [&](std::size_t j) { beside = beside || filled[j] == 1; });
                if (beside) rows[row].push_back(i);
            }
        },
        16);
    std::vector<std::size_t> ring, next;
    for (std::vector<std::size_t>& row : rows) {
        ring.insert(ring.end(), row.begin(), row.end());
        std::vector<std::size_t>().swap(row);
    }
    for (const std::size_t i : ring) filled[i] = 2;

    std::vector<float>* const scalars[] = {&work.depth,  &work.root_to_tip, &work.seed,        &work.occlusion,
                                           &work.root_u, &work.root_v,      &work.iridescence, &work.clump_id};
    std::vector<float>* const vectors[] = {&work.tangent, &work.color, &work.normal};
    for (int32_t pass = 0; pass < passes && !ring.empty(); ++pass) {
        // A ring reads only texels filled before it, and each of its texels
        // writes only itself.
        parallelRange(
            0, ring.size(),
            [&](std::size_t k) {
                const std::size_t i = ring[k];
                std::size_t from[8];
                std::size_t count = 0;
                around(i, [&](std::size_t j) {
                    if (filled[j] == 1) from[count++] = j;
                });
                const float share = 1.0f / static_cast<float>(count);
                for (std::vector<float>* m : scalars) {
                    float sum = 0.0f;
                    for (std::size_t n = 0; n < count; ++n) sum += (*m)[from[n]];
                    (*m)[i] = sum * share;
                }
                for (std::vector<float>* m : vectors)
                    for (std::size_t a = 0; a < 3; ++a) {
                        float sum = 0.0f;
                        for (std::size_t n = 0; n < count; ++n) sum += (*m)[3 * from[n] + a];
                        (*m)[3 * i + a] = sum * share;
                    }
            },
            1024);
        for (const std::size_t i : ring) filled[i] = 1;
        if (pass + 1 == passes) break;
        next.clear();
        for (const std::size_t i : ring)
            around(i, [&](std::size_t j) {
                if (filled[j] != 0) return;
                filled[j] = 2;
                next.push_back(j);
            });
        ring.swap(next);
    }
}

}  // namespace quorvane
