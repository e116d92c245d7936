// The final masked smoothing of the field's vectors, in bands of rows that
// write their own rows in place, each holding the sums across of only the
// rows its current row reads. A band reads the rows around it too, so the
// rows next to every band boundary are copied before any band writes.

#include "photos/field/orientation_filters.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cmath>

namespace quorvane::detail {

namespace {

constexpr int64_t kMinBandRows = 64;

}  // namespace

void smoothVectors(OrientationField& f, const std::vector<uint8_t>& hair, float sigma) {
    const int64_t W = f.width;
    const int64_t H = f.height;
    const std::size_t Ws = std::size_t(W);
    double rd = std::ceil(2.5 * double(sigma));
    rd = std::min(rd, double(std::max(W, H)));
    const int64_t r = int64_t(rd);
    std::vector<float> w(std::size_t(2 * r + 1));
    for (int64_t i = -r; i <= r; ++i)
        w[std::size_t(i + r)] = float(std::exp(-double(i * i) / (2.0 * double(sigma) * double(sigma))));
    // Bands at least r tall, so a band's halo lies in its two neighbours.
    const int64_t B = std::max(kMinBandRows, r);
    const std::size_t bands = std::size_t((H + B - 1) / B);
    // saved[b]: the vectors of rows [b·B − r, b·B + r) inside the image.
    std::vector<std::vector<float>> saved(bands + 1);
    auto savedFirst = [&](std::size_t b) { return std::max<int64_t>(0, int64_t(b) * B - r); };
    for (std::size_t b = 1; b < bands; ++b) {
        const int64_t first = savedFirst(b);
        const int64_t last = std::min<int64_t>(H, int64_t(b) * B + r);
        saved[b].assign(f.vectors.begin() + std::ptrdiff_t(first * W * 2),
                        f.vectors.begin() + std::ptrdiff_t(last * W * 2));
    }
    quorvane::parallelRange(
        0, bands,
        [&](std::size_t band) {
            const int64_t ya = int64_t(band) * B;
            const int64_t yb = std::min(H, ya + B);
            const int64_t first = std::max<int64_t>(0, ya - r);
            // Three sums per pixel across (w·vx, w·vy and w, over hair taps
            // only) for the 2r + 1 rows around the row written, in a ring: a
            // row's sums are made before any row they read is written.
            const std::size_t ring = std::size_t(2 * r + 1);
            std::vector<float> rows(ring * Ws * 3);
            auto sumsOf = [&](int64_t y) { return rows.data() + std::size_t(y % int64_t(ring)) * Ws * 3; };
            auto sumAcross = [&](int64_t y) {
                const float* v = y < ya   ? saved[band].data() + std::size_t(y - savedFirst(band)) * Ws * 2
                                 : y < yb ? f.vectors.data() + std::size_t(y) * Ws * 2
                                          : saved[band + 1].data() + std::size_t(y - savedFirst(band + 1)) * Ws * 2;
                const uint8_t* m = hair.data() + std::size_t(y) * Ws;
                float* dst = sumsOf(y);
                for (int64_t x = 0; x < W; ++x) {
                    float sx = 0.0f, sy = 0.0f, sw = 0.0f;
                    const int64_t lo = std::max<int64_t>(-r, -x);
                    const int64_t hi = std::min<int64_t>(r, W - 1 - x);
                    for (int64_t i = lo; i <= hi; ++i) {
                        const std::size_t q = std::size_t(x + i);
                        if (!m[q]) continue;
                        const float wi = w[std::size_t(i + r)];
                        sx += wi * v[2 * q];
                        sy += wi * v[2 * q + 1];
                        sw += wi;
                    }
                    dst[3 * x] = sx;
                    dst[3 * x + 1] = sy;
                    dst[3 * x + 2] = sw;
                }
            };
            int64_t summed = first;
            for (int64_t y = ya; y < yb; ++y) {
                const int64_t lo = std::max<int64_t>(-r, -y);
                const int64_t hi = std::min<int64_t>(r, H - 1 - y);
                for (; summed <= y + hi; ++summed) sumAcross(summed);
                for (std::size_t x = 0; x < Ws; ++x) {
                    const std::size_t p = std::size_t(y) * Ws + x;
                    f.vectors[2 * p] = 0.0f;
                    f.vectors[2 * p + 1] = 0.0f;
                    if (!hair[p]) continue;
                    float sx = 0.0f, sy = 0.0f, sw = 0.0f;
                    for (int64_t i = lo; i <= hi; ++i) {
                        const float wi = w[std::size_t(i + r)];
                        const float* src = sumsOf(y + i) + x * 3;
                        sx += wi * src[0];
                        sy += wi * src[1];
                        sw += wi * src[2];
                    }
                    if (sw > 1e-6f) {
                        f.vectors[2 * p] = sx / sw;
                        f.vectors[2 * p + 1] = sy / sw;
                    }
                }
            }
        },
        1);
}

}  // namespace quorvane::detail
