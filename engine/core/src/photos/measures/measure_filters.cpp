/*
 * Numeric filters for images and one-dimensional profiles: Gaussian smoothing, trend removal,
 * repeat detection, ridge detection and box morphology. Images are row-major vectors that must
 * hold at least width times height values. The image blur and smoothProfile share one kernel
 * builder and both repeat the edge value beyond the border. Nothing is kept between calls, and the
 * parallel loops write only to their own output row.
 */
#include "photos/measures/measure_filters.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The radius is three sigmas rounded up, so sigma 1.5 gives radius 5 and 11 weights.
std::vector<float> normalisedKernel(float sigma) {
    double rd = std::ceil(3.0 * double(sigma));
    // Written as a negation so that a NaN sigma also ends up with radius 1.
    if (!(rd >= 1.0)) rd = 1.0;
    const int64_t r = int64_t(rd);
    std::vector<float> w(std::size_t(2 * r + 1));
    double sum = 0.0;
    for (int64_t i = -r; i <= r; ++i) {
        // Setting the centre directly avoids 0/0 when sigma is 0. The other weights then become 0
        // and the kernel leaves its input as it was.
        const double v = i == 0 ? 1.0 : std::exp(-double(i * i) / (2.0 * double(sigma) * double(sigma)));
        w[std::size_t(i + r)] = float(v);
        sum += v;
    }
    // Weights summing to 1 keep a flat input at its level.
    for (float& v : w) v = float(double(v) / sum);
    return w;
}

}  // namespace

// A Gaussian separates into a row pass and a column pass, so each pixel costs two runs of 2r + 1
// reads instead of a full square.
std::vector<float> gaussianBlur(const std::vector<float>& values, int32_t width, int32_t height, float sigma) {
    const std::size_t W = std::size_t(std::max(width, 0));
    const std::size_t H = std::size_t(std::max(height, 0));
    std::vector<float> tmp(W * H, 0.0f);
    std::vector<float> out(W * H, 0.0f);
    if (tmp.empty()) return out;
    const std::vector<float> w = normalisedKernel(sigma);
    const int64_t r = int64_t(w.size() / 2);
    const int64_t Wi = int64_t(W);
    const int64_t Hi = int64_t(H);
    parallelRange(
        0, H,
        [&](std::size_t y) {
            const float* src = values.data() + y * W;
            for (int64_t x = 0; x < Wi; ++x) {
                float s = 0.0f;
                for (int64_t i = -r; i <= r; ++i)
                    s += w[std::size_t(i + r)] * src[std::clamp<int64_t>(x + i, 0, Wi - 1)];
                tmp[y * W + std::size_t(x)] = s;
            }
        },
        16);
    // This pass reads rows of tmp other than its own, so the row pass must have finished before it
    // starts.
    parallelRange(
        0, H,
        [&](std::size_t yu) {
            const int64_t y = int64_t(yu);
            for (std::size_t x = 0; x < W; ++x) {
                float s = 0.0f;
                for (int64_t i = -r; i <= r; ++i)
                    s += w[std::size_t(i + r)] * tmp[std::size_t(std::clamp<int64_t>(y + i, 0, Hi - 1)) * W + x];
                out[yu * W + x] = s;
            }
        },
        16);
    return out;
}

std::vector<float> smoothProfile(const std::vector<float>& values, float sigma) {
    const int64_t n = int64_t(values.size());
    std::vector<float> out(values.size(), 0.0f);
    if (n == 0) return out;
    const std::vector<float> w = normalisedKernel(sigma);
    const int64_t r = int64_t(w.size() / 2);
    for (int64_t k = 0; k < n; ++k) {
        float s = 0.0f;
        for (int64_t i = -r; i <= r; ++i)
            s += w[std::size_t(i + r)] * values[std::size_t(std::clamp<int64_t>(k + i, 0, n - 1))];
        out[std::size_t(k)] = s;
    }
    return out;
}

// Subtracts the least-squares line in place. For 3, 5, 7 the slope is 2 and the intercept 3,
// leaving zeros.
void detrend(std::vector<float>& y) {
    const double n = double(y.size());
    if (y.empty()) return;
    double si = 0.0, sy = 0.0, siy = 0.0, sii = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        si += double(i);
        sy += y[i];
        siy += double(i) * y[i];
        sii += double(i) * double(i);
    }
    const double den = n * sii - si * si;
    // A single value makes den zero; the slope is then 0 and the value itself is removed as the
    // mean.
    const double b = std::fabs(den) > 1e-12 ? (n * siy - sy * si) / den : 0.0;
    const double a = (sy - b * si) / n;
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = float(double(y[i]) - (b * double(i) + a));
}

// Returns the lag and height of the first repeat past the central lobe, or {-1, 0} when there is
// none. minLag sets the smallest lag considered.
std::pair<int32_t, float> autocorrelationPeak(const std::vector<float>& y, int32_t minLag) {
    const std::size_t n = y.size();
    if (n == 0) return {-1, 0.0f};
    double mu = 0.0;
    for (float v : y) mu += v;
    mu /= double(n);
    double var = 0.0;
    for (float v : y) var += (v - mu) * (v - mu);
    var /= double(n);
    // A flat signal has no repeat, and its variance would be a zero divisor below.
    if (var < 1e-12) return {-1, 0.0f};
    const std::size_t m = n / 2;
    std::vector<double> r;
    for (std::size_t j = 0; j <= m + 1 && j < n; ++j) {
        double s = 0.0;
        for (std::size_t k = 0; k + j < n; ++k) s += (y[k + j] - mu) * (y[k] - mu);
        // Dividing by the number of overlapping pairs keeps long lags from fading merely because
        // fewer samples meet. Lag 0 comes out as 1.
        r.push_back(s / (var * double(n - j)));
    }
    // Neighbouring samples resemble each other, so the search waits until the correlation first
    // drops to 0 or below. A wave of period 10 does so near lag 3 and peaks near 10. If it never
    // drops, first stays at m and no peak is found.
    std::size_t first = m;
    for (std::size_t j = 1; j < r.size(); ++j)
        if (r[j] <= 0.0) {
            first = j;
            break;
        }
    const std::size_t from = std::max<std::size_t>(first + 1, std::size_t(std::max(minLag, 0)));
    for (std::size_t j = std::max<std::size_t>(from, 1); j < m && j + 1 < r.size(); ++j)
        if (r[j] > r[j - 1] && r[j] >= r[j + 1]) return {int32_t(j), float(r[j])};
    return {-1, 0.0f};
}

// Divides by n, not n - 1, so a single value gives 0.
float populationDeviation(const std::vector<float>& y) {
    if (y.empty()) return 0.0f;
    double mu = 0.0;
    for (float v : y) mu += v;
    mu /= double(y.size());
    double var = 0.0;
    for (float v : y) var += (v - mu) * (v - mu);
    return float(std::sqrt(var / double(y.size())));
}

// Finds bright and dark lines from the eigenvalues of the second differences at each pixel. The
// angle runs along the line and is stored even where strength is 0. Border pixels keep 0 for both,
// as they lack neighbours.
RidgeMap ridgeFilter(const std::vector<float>& S, int32_t width, int32_t height) {
    const std::size_t W = std::size_t(std::max(width, 0));
    const std::size_t H = std::size_t(std::max(height, 0));
    RidgeMap out;
    out.strength.assign(W * H, 0.0f);
    out.angle.assign(W * H, 0.0f);
    if (W < 3 || H < 3) return out;
    auto at = [&](int64_t x, int64_t y) { return S[std::size_t(y) * W + std::size_t(x)]; };
    const int64_t Wi = int64_t(W);
    const int64_t Hi = int64_t(H);
    parallelRange(
        1, H - 1,
        [&](std::size_t yu) {
            const int64_t y = int64_t(yu);
            for (int64_t x = 1; x + 1 < Wi; ++x) {
                const float c = at(x, y);
                const float fxx = at(x - 1, y) - 2.0f * c + at(x + 1, y);
                const float fyy = at(x, y - 1) - 2.0f * c + at(x, y + 1);
                const float fxy = (at(x + 1, y + 1) - at(x - 1, y + 1) - at(x + 1, y - 1) + at(x - 1, y - 1)) / 4.0f;
                const float half = (fxx - fyy) / 2.0f;
                const float l = std::sqrt(half * half + fxy * fxy);
                const float m = (fxx + fyy) / 2.0f;
                const float e1 = m + l;
                const float e2 = m - l;
                // The eigenvalue of larger magnitude belongs to the direction across the line, and
                // its sign tells dark from bright.
                const float big = std::fabs(e2) <= std::fabs(e1) ? e1 : e2;
                const float small = std::fabs(e2) <= std::fabs(e1) ? e2 : e1;
                // Curving both ways marks a blob: magnitudes 4 and 1 leave 2, while 4 and 2 leave
                // 0.
                float strength = std::max(std::fabs(big) - 2.0f * std::fabs(small), 0.0f);
                float ex = fxy;
                float ey = big - fxx;
                // This eigenvector form vanishes for a vertical line. A column of 1 on 0 has fxx =
                // -2 and big = -2, so both parts are 0; the second form gives (-2, 0), which
                // points across it.
                if (std::fabs(ex) + std::fabs(ey) < 1e-9f) {
                    ex = big - fyy;
                    ey = fxy;
                }
                // The quarter turn goes from across the line to along it. The result is not
                // reduced to a half turn, so compare it modulo pi.
                const float angle = std::atan2(ey, ex) + float(kPi / 2);
                const float len = std::sqrt(ex * ex + ey * ey);
                if (strength > 0.0f && len > 1e-9f) {
                    // A line, not an edge: both sides differ from it the same way.
                    const float ux = ex / len;
                    const float uy = ey / len;
                    // Looks two pixels to each side across the line, held inside the image.
                    const int64_t px = std::clamp<int64_t>(std::lround(float(x) + 2.0f * ux), 0, Wi - 1);
                    const int64_t py = std::clamp<int64_t>(std::lround(float(y) + 2.0f * uy), 0, Hi - 1);
                    const int64_t mx = std::clamp<int64_t>(std::lround(float(x) - 2.0f * ux), 0, Wi - 1);
                    const int64_t my = std::clamp<int64_t>(std::lround(float(y) - 2.0f * uy), 0, Hi - 1);
                    const float dp = at(px, py) - c;
                    const float dm = at(mx, my) - c;
                    // Opposite signs mean a slope from one side to the other. The weaker side must
                    // also reach 0.35 of the stronger: differences of -1 and -0.3 are rejected.
                    if (dp * dm <= 0.0f ||
                        0.35f * std::max(std::fabs(dp), std::fabs(dm)) > std::min(std::fabs(dp), std::fabs(dm)))
                        strength = 0.0f;
                }
                out.strength[yu * W + std::size_t(x)] = strength;
                out.angle[yu * W + std::size_t(x)] = angle;
            }
        },
        16);
    return out;
}

// Dilates or erodes with a square of side 2 * radius + 1, as a row pass followed by a column pass.
// Any non-zero byte counts as set, and the output holds only 0 and 1.
std::vector<uint8_t> boxMorphology(const std::vector<uint8_t>& bytes, int32_t width, int32_t height, int32_t radius,
                                   bool dilate) {
    const int64_t W = std::max(width, 0);
    const int64_t H = std::max(height, 0);
    const int64_t r = std::max(radius, 0);
    // The neutral start for each case: 0 for the maximum, 1 for the minimum.
    const uint8_t start = dilate ? 0 : 1;
    std::vector<uint8_t> rows(bytes.size(), 0);
    std::vector<uint8_t> out(bytes.size(), 0);
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            uint8_t v = start;
            // The window is cut at the border, so pixels outside the image neither grow nor erode
            // the shape.
            for (int64_t i = std::max<int64_t>(0, x - r); i <= std::min(W - 1, x + r); ++i) {
                const uint8_t b = bytes[std::size_t(y * W + i)] ? 1 : 0;
                v = dilate ? std::max(v, b) : std::min(v, b);
            }
            rows[std::size_t(y * W + x)] = v;
        }
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            uint8_t v = start;
            for (int64_t i = std::max<int64_t>(0, y - r); i <= std::min(H - 1, y + r); ++i) {
                const uint8_t b = rows[std::size_t(i * W + x)];
                v = dilate ? std::max(v, b) : std::min(v, b);
            }
            out[std::size_t(y * W + x)] = v;
        }
    return out;
}

namespace detail {

// Both angles describe undirected lines, so they are compared modulo pi. For 0.1 and 3.1 the
// difference of 3.0 folds to about 0.14, which is not a crossing; more than about 30 degrees is.
bool crossesFlow(float theta, float ridgeAngle) {
    const float d = std::fmod(std::fabs(theta - ridgeAngle), float(kPi));
    return std::min(d, float(kPi) - d) > 0.5235988f;
}

}  // namespace detail

}  // namespace quorvane
