/*
 * Fills the texels of a square map that have no weight with colour taken from covered ones. A
 * pyramid of half-size levels is built first, each coarse texel averaging the covered texels below
 * it. The levels are then walked back down, and each empty texel copies its parent, so a hole
 * takes its colour from the finest level that has one.
 */
#include <quorvane/cardmaps/scalp_bake.h>

#include <algorithm>
#include <cstddef>

namespace quorvane {

void pullPushFill(std::vector<float>& color, std::vector<float>& weight, int side) {
    struct Level {
        std::size_t side;
        std::vector<float> color, weight;
    };
    const std::size_t s0 = static_cast<std::size_t>(std::max(side, 0));
    // Colour holds three floats a texel and weight one; vectors too short for the side are left
    // untouched.
    if (color.size() < 3 * s0 * s0 || weight.size() < s0 * s0) return;
    std::vector<Level> levels;
    levels.push_back({s0, color, weight});
    while (levels.back().side >= 2) {
        const Level& fine = levels.back();
        Level coarse;
        // Rounds up so that an odd side keeps its last row and column: 5, 3, 2, 1.
        coarse.side = (fine.side + 1) / 2;
        coarse.color.assign(3 * coarse.side * coarse.side, 0.0f);
        coarse.weight.assign(coarse.side * coarse.side, 0.0f);
        for (std::size_t y = 0; y < fine.side; ++y)
            for (std::size_t x = 0; x < fine.side; ++x) {
                const std::size_t i = y * fine.side + x;
                const float w = fine.weight[i];
                if (!(w > 0.0f)) continue;
                const float k = std::min(w, 1.0f);
                const std::size_t o = (y / 2) * coarse.side + x / 2;
                for (int c = 0; c < 3; ++c) coarse.color[3 * o + c] += k * fine.color[3 * i + c];
                coarse.weight[o] += k;
            }
        for (std::size_t o = 0; o < coarse.weight.size(); ++o)
            if (coarse.weight[o] > 0.0f)
                for (int c = 0; c < 3; ++c) coarse.color[3 * o + c] /= coarse.weight[o];
        levels.push_back(std::move(coarse));
    }
    // Starts one below the top and goes from coarse to fine, so a parent is already filled when
    // its children read it.
    for (std::size_t l = levels.size() - 1; l-- > 0;) {
        Level& fine = levels[l];
        const Level& parent = levels[l + 1];
        for (std::size_t y = 0; y < fine.side; ++y)
            for (std::size_t x = 0; x < fine.side; ++x) {
                const std::size_t i = y * fine.side + x;
                if (fine.weight[i] > 0.0f) continue;
                const std::size_t p = (y / 2) * parent.side + x / 2;
                if (!(parent.weight[p] > 0.0f)) continue;
                for (int c = 0; c < 3; ++c) fine.color[3 * i + c] = parent.color[3 * p + c];
                // Above zero so that the next finer level accepts this texel as a parent, yet tiny
                // beside real coverage.
                fine.weight[i] = 1e-6f;
            }
    }
    color = std::move(levels[0].color);
    weight = std::move(levels[0].weight);
}

}  // namespace quorvane
