#include "scales/scale_map_padding.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cstddef>

namespace quorvane {

void padScaleMapTile(std::vector<uint8_t>& marks, ScaleMapTile& tile, int32_t resolution, int32_t rings) {
    if (rings <= 0 || resolution < 1) return;
    const std::size_t side = std::size_t(resolution);
    // While the rings grow a mark of 2 is a texel of the ring being padded.
    const auto forNeighbours = [&](std::size_t texel, auto&& visit) {
        const std::size_t i = texel / side, j = texel % side;
        if (j > 0) visit(texel - 1);
        if (j + 1 < side) visit(texel + 1);
        if (i > 0) visit(texel - side);
        if (i + 1 < side) visit(texel + side);
    };
    std::vector<std::vector<std::size_t>> rows(side);
    parallelRange(
        std::size_t(0), side,
        [&](std::size_t i) {
            for (std::size_t texel = i * side; texel < (i + 1) * side; ++texel) {
                if (marks[texel] != 0) continue;
                bool beside = false;
                forNeighbours(texel, [&](std::size_t n) { beside = beside || marks[n] == 1; });
                if (beside) rows[i].push_back(texel);
            }
        },
        16);
    std::vector<std::size_t> ring, next;
    for (std::vector<std::size_t>& row : rows) {
        ring.insert(ring.end(), row.begin(), row.end());
        std::vector<std::size_t>().swap(row);
    }
    for (const std::size_t texel : ring) marks[texel] = 2;
    for (int32_t pass = 0; pass < rings && !ring.empty(); ++pass) {
        // A ring reads only texels of earlier rings, and each of its texels
        // writes only itself.
        parallelRange(
            std::size_t(0), ring.size(),
            [&](std::size_t k) {
                const std::size_t texel = ring[k];
                std::size_t from = texel;
                forNeighbours(texel, [&](std::size_t n) {
                    if (from == texel && marks[n] == 1) from = n;
                });
                std::copy_n(tile.normal.data() + 3 * from, 3, tile.normal.data() + 3 * texel);
                std::copy_n(tile.color.data() + 4 * from, 4, tile.color.data() + 4 * texel);
                tile.height[texel] = tile.height[from];
            },
            4096);
        for (const std::size_t texel : ring) marks[texel] = 1;
        if (pass + 1 == rings) break;
        next.clear();
        for (const std::size_t texel : ring)
            forNeighbours(texel, [&](std::size_t n) {
                if (marks[n] != 0) return;
                marks[n] = 2;
                next.push_back(n);
            });
        ring.swap(next);
    }
}

}  // namespace quorvane
