#pragma once
// The anchor of the orientation field: the same bank of even Gabor filters
// run plainly over the same pyramid levels, on bare arrays and std::thread,
// to the same bits (each orientation sums its taps in tap order). Each
// pixel's responses are reduced to their largest, which is all it keeps.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace plain_orientation {

// (2R + 1)² taps per orientation, tap-major: bank[t * n + k].
inline std::vector<float> gaborBank(int n, float wavelength, int& radius) {
    const double pi = 3.14159265358979323846;
    const int R = int(std::ceil(1.8 * double(wavelength)));
    const int side = 2 * R + 1;
    const double lambda = wavelength, sAcross = 0.45 * lambda, sAlong = 0.6 * lambda;
    std::vector<float> bank(std::size_t(side) * side * n);
    std::vector<double> kv(std::size_t(side) * side), ev(kv.size());
    for (int k = 0; k < n; ++k) {
        const double theta = double(k) * pi / double(n), c = std::cos(theta), s = std::sin(theta);
        double sumK = 0, sumE = 0;
        for (int dy = -R; dy <= R; ++dy)
            for (int dx = -R; dx <= R; ++dx) {
                const double along = dx * c + dy * s, across = dy * c - dx * s;
                const double e =
                    std::exp(-0.5 * (across * across / (sAcross * sAcross) + along * along / (sAlong * sAlong)));
                const std::size_t i = std::size_t(dy + R) * side + std::size_t(dx + R);
                ev[i] = e;
                kv[i] = std::cos(2.0 * pi * across / lambda) * e;
                sumK += kv[i];
                sumE += e;
            }
        double sumAbs = 0;
        for (std::size_t i = 0; i < kv.size(); ++i) {
            kv[i] -= sumK / sumE * ev[i];
            sumAbs += std::fabs(kv[i]);
        }
        for (std::size_t i = 0; i < kv.size(); ++i) bank[i * n + std::size_t(k)] = float(kv[i] / sumAbs);
    }
    radius = R;
    return bank;
}

// The largest of the n absolute responses at every pixel of a w × h image
// (clamp-to-edge patches), rows shared out to `threads` threads; n fixed at
// compile time keeps the sums in registers.
template <int n>
void peakResponses(const float* image, int w, int h, const std::vector<float>& bank, int R, float* peaks,
                   unsigned threads) {
    const int side = 2 * R + 1;
    const std::size_t taps = std::size_t(side) * side;
    std::atomic<int> nextRow{0};
    auto work = [&] {
        std::vector<float> patch(taps);
        for (int y; (y = nextRow.fetch_add(1)) < h;)
            for (int x = 0; x < w; ++x) {
                std::size_t t = 0;
                for (int dy = -R; dy <= R; ++dy) {
                    const int sy = std::clamp(y + dy, 0, h - 1);
                    for (int dx = -R; dx <= R; ++dx)
                        patch[t++] = image[std::size_t(sy) * w + std::clamp(x + dx, 0, w - 1)];
                }
                float acc[n] = {};
                for (std::size_t tt = 0; tt < taps; ++tt) {
                    const float p = patch[tt];
                    const float* b = bank.data() + tt * n;
                    for (int k = 0; k < n; ++k) acc[k] += b[k] * p;
                }
                float best = 0.0f;
                for (int k = 0; k < n; ++k) best = std::max(best, std::fabs(acc[k]));
                peaks[std::size_t(y) * w + x] = best;
            }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
}

}  // namespace plain_orientation
