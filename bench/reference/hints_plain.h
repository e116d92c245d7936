#pragma once
// The anchor of the hint spreading: each sample walked over its whole
// window in sample order, on bare arrays, to the same bits as the engine's
// (every pixel adds the samples in their order, with the same products).
// It writes the direction map and the bent doubled-angle vectors only.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plain_hints {

struct Sample {
    float x, y, dx, dy;
    uint8_t directed;
};

// vectors: the field's doubled-angle vectors, bent in place; directions:
// three floats per pixel.
inline void spread(const Sample* samples, std::size_t count, int32_t w, int32_t h, float a, float b, float* vectors,
                   float* directions) {
    const std::size_t n = std::size_t(w) * std::size_t(h);
    std::vector<float> lineSum(2 * n, 0.0f), lineWeight(n, 0.0f), dirSum(2 * n, 0.0f), dirWeight(n, 0.0f);
    const int64_t e = int64_t(std::ceil(2.5f * a));
    for (std::size_t j = 0; j < count; ++j) {
        const Sample& s = samples[j];
        const int64_t X = int64_t(s.x), Y = int64_t(s.y);
        for (int64_t y = std::max<int64_t>(Y - e, 0); y <= std::min<int64_t>(Y + e, h - 1); ++y)
            for (int64_t x = std::max<int64_t>(X - e, 0); x <= std::min<int64_t>(X + e, w - 1); ++x) {
                const float rx = float(x) + 0.5f - s.x, ry = float(y) + 0.5f - s.y;
                const float r2 = rx * rx + ry * ry;
                const float m = std::exp(-r2 / 2.0f / (a * a));
                if (m < 0.001f) continue;
                const float k = std::exp(-r2 / 2.0f / (b * b));
                const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
                lineSum[2 * i] += k * (s.dx * s.dx - s.dy * s.dy);
                lineSum[2 * i + 1] += k * (2.0f * s.dx * s.dy);
                lineWeight[i] += k;
                if (s.directed) {
                    dirSum[2 * i] += m * s.dx;
                    dirSum[2 * i + 1] += m * s.dy;
                    dirWeight[i] += m;
                }
            }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float lx = lineSum[2 * i], ly = lineSum[2 * i + 1];
        const float len = std::sqrt(lx * lx + ly * ly);
        if (lineWeight[i] > 1e-6f && len > 1e-6f) {
            const float wgt = std::min(lineWeight[i] / std::max(b, 1.0f), 1.0f);
            vectors[2 * i] = wgt * (lx / len) + (1.0f - wgt) * vectors[2 * i];
            vectors[2 * i + 1] = wgt * (ly / len) + (1.0f - wgt) * vectors[2 * i + 1];
        }
        const float dx = dirSum[2 * i], dy = dirSum[2 * i + 1];
        const float dlen = std::sqrt(dx * dx + dy * dy);
        float* d = directions + 3 * i;
        d[0] = d[1] = d[2] = 0.0f;
        if (!(dlen > 1e-6f)) continue;
        d[0] = dx / dlen;
        d[1] = dy / dlen;
        d[2] = std::min(dirWeight[i] / std::max(a, 1.0f), 1.0f) * std::min(dlen / std::max(dirWeight[i], 1e-6f), 1.0f);
    }
}

}  // namespace plain_hints
