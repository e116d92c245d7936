/*
 * Works in two steps that share one set of grid parameters: splatDensity spreads each point's
 * width over fixed-point counters, and resolveDensity turns those counters into a density and a
 * visibility per cell. The counter vector is all that passes between them, so it must come from a
 * splat with the same cell counts. Cells lie with x running fastest, then y, then z, in both.
 */
#pragma once

// The hair density grid's formulas in plain C++, one point and one cell at a
// time: what the tests hold the device's counters and texels to and what the
// benchmarks measure it against. Header only; nothing in the plug-in calls it.

#include "line_frames/line_frames.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvane::gpu {

// An exponent field of all ones means infinity or not a number. Looking at the bits keeps the
// answer independent of how the compiler treats float comparisons.
inline bool densityFinite(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return (b & 0x7f800000u) != 0x7f800000u;
}

// Adds every point's width into the eight cells around it (16.16 fixed
// point; a counter stops at its largest value, as the device's do).
inline void splatDensity(const float* points, const float* uvWidths, std::size_t count, const DensityGridParams& p,
                         std::vector<uint32_t>& grid) {
    const uint32_t cx = p.cells[0], cy = p.cells[1], cz = p.cells[2];
    // Whatever the caller's vector held is replaced, so splats do not add up across calls.
    grid.assign(static_cast<std::size_t>(cx) * cy * cz, 0);
    const float size[3] = {static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz)};
    for (std::size_t i = 0; i < count; ++i) {
        const float* q = points + 3 * i;
        float width = uvWidths[2 * i + 1];
        // Written as a negated test so that a NaN width takes the default along with negative
        // ones; a width of zero stays zero and deposits nothing.
        if (!(width >= 0.0f)) width = p.defaultWidth;
        const float amount = width * p.splatScale * 65536.0f;
        if (!(amount > 0.0f) || !densityFinite(q[0]) || !densityFinite(q[1]) || !densityFinite(q[2])) continue;
        float lo[3], f[3];
        for (int a = 0; a < 3; ++a) {
            // The half-cell shift puts cell centres on whole numbers. With origin 0 and cell size
            // 1, q = 1.5 gives g = 1 and f = 0, so cell 1 takes it all; q = -0.25 gives lo = -1
            // and f = 0.25, so cell 0 takes a quarter.
            const float g = (q[a] - p.origin[a]) / p.cellSize - 0.5f;
            lo[a] = std::floor(g);
            f[a] = g - lo[a];
        }
        for (uint32_t corner = 0; corner < 8; ++corner) {
            const float o[3] = {static_cast<float>(corner & 1u), static_cast<float>((corner >> 1) & 1u),
                                static_cast<float>((corner >> 2) & 1u)};
            float c[3], w[3];
            bool inside = true;
            for (int a = 0; a < 3; ++a) {
                c[a] = lo[a] + o[a];
                // Decided on floats, before the conversion to unsigned below, which is undefined
                // for negative or far too large values.
                inside = inside && c[a] >= 0.0f && c[a] < size[a];
                w[a] = o[a] != 0.0f ? f[a] : 1.0f - f[a];
            }
            if (!inside) continue;
            // The added half turns the truncating cast into rounding to the nearest unit.
            const float add = amount * w[0] * w[1] * w[2] + 0.5f;
            const uint32_t units = add >= 4294967295.0f ? 4294967295u : static_cast<uint32_t>(add);
            if (units == 0) continue;
            const uint32_t m[3] = {static_cast<uint32_t>(c[0]), static_cast<uint32_t>(c[1]),
                                   static_cast<uint32_t>(c[2])};
            uint32_t& counter = grid[m[0] + cx * (m[1] + cy * m[2])];
            // Comparing with the room left avoids the sum itself wrapping.
            counter = counter > 4294967295u - units ? 4294967295u : counter + units;
        }
    }
}

// Density and self-shadowing visibility per cell, 2 floats each.
inline void resolveDensity(const std::vector<uint32_t>& grid, const DensityGridParams& p, std::vector<float>& volume) {
    const int size[3] = {static_cast<int>(p.cells[0]), static_cast<int>(p.cells[1]), static_cast<int>(p.cells[2])};
    volume.assign(2 * grid.size(), 0.0f);
    const auto sigmaAt = [&](int x, int y, int z) {
        return static_cast<float>(
                   grid[static_cast<std::size_t>(x) +
                        p.cells[0] * (static_cast<std::size_t>(y) + p.cells[1] * static_cast<std::size_t>(z))]) /
               65536.0f;
    };
    const int longest = std::max(size[0], std::max(size[1], size[2]));
    // No march can be longer than the longest side, so the cap loses nothing and bounds the cast.
    // A step count below 1 or NaN gives 0: only the cell's own half then shades it.
    const int steps = p.marchSteps >= 1.0f ? static_cast<int>(std::min(p.marchSteps, static_cast<float>(longest))) : 0;
    const int dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int z = 0; z < size[2]; ++z)
        for (int y = 0; y < size[1]; ++y)
            for (int x = 0; x < size[0]; ++x) {
                const float sigma = sigmaAt(x, y, z);
                float total = 0.0f;
                for (const auto& d : dirs) {
                    // Light from the cell's centre crosses only half of the cell itself. With
                    // sigma 8 and cell size 0.5, an otherwise empty march gives exp(-2).
                    float tau = 0.5f * sigma;
                    for (int k = 1; k <= steps; ++k) {
                        const int c[3] = {x + d[0] * k, y + d[1] * k, z + d[2] * k};
                        if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= size[0] || c[1] >= size[1] || c[2] >= size[2])
                            break;
                        tau += sigmaAt(c[0], c[1], c[2]);
                    }
                    total += std::exp(-tau * p.cellSize);
                }
                const std::size_t v =
                    static_cast<std::size_t>(x) +
                    p.cells[0] * (static_cast<std::size_t>(y) + p.cells[1] * static_cast<std::size_t>(z));
                volume[2 * v] = sigma;
                // The mean of the six directions: 1 when all of them are clear.
                volume[2 * v + 1] = total / 6.0f;
            }
}

}  // namespace quorvane::gpu
