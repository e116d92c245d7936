// The filter bank over the image pyramid, reduced to a direction, contrast
// and peak per hair pixel. Holding every level's n responses per pixel costs
// W · H · n floats (2 GiB for a 4096² photo and 32 directions), so the bank
// runs twice: once for each level's normaliser (a quantile of its peaks),
// then in bands of rows whose responses are combined and reduced at once.

#include "photos/field/orientation_filters.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cmath>

namespace quorvane::detail {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Full-size rows per task: the coarser levels recompute a row or two at each
// chunk's top, and a photo with hair in part of it still shares out evenly.
constexpr int32_t kChunkRows = 32;

struct Level {
    int64_t u = 1;
    int32_t w = 0;
    int32_t h = 0;
    RefImage image;                // empty at level 0, which reads the full-size grey
    std::vector<uint8_t> ownHair;  // empty at level 0, which reads the full-size hair
    const uint8_t* hair = nullptr;
    float z = 1e-6f;
};

// A level pixel is hair when some full-size hair pixel maps into it; the
// last level row and column take every full-size row and column past them.
std::vector<uint8_t> levelHairOf(const std::vector<uint8_t>& hair, int32_t W, int32_t H, const Level& L) {
    std::vector<uint8_t> out(std::size_t(L.w) * std::size_t(L.h), 0);
    quorvane::parallelRange(
        0, std::size_t(L.h),
        [&](std::size_t ly) {
            const int64_t y0 = int64_t(ly) * L.u;
            const int64_t y1 = ly + 1 == std::size_t(L.h) ? H : std::min<int64_t>(H, y0 + L.u);
            uint8_t* row = out.data() + ly * std::size_t(L.w);
            for (int64_t y = y0; y < y1; ++y)
                for (int32_t x = 0; x < W; ++x)
                    if (hair[std::size_t(y) * std::size_t(W) + std::size_t(x)])
                        row[std::size_t(std::min<int64_t>(x / L.u, L.w - 1))] = 1;
        },
        8);
    return out;
}

// The level row a full-size row samples from first; bilinear weights as the
// accumulation computes them.
float levelCoordinate(int32_t x, float uf, int32_t size) {
    return std::clamp((float(x) + 0.5f) / uf - 0.5f, 0.0f, float(size - 1));
}

// The 0.9 quantile of the level's peaks, which are written at its hair pixels
// i as peaks[i · stride]; false when a response is not finite.
bool normaliseLevel(const GreyPlane& plane, const GaborBank& bank, Level& L, float* peaks, std::size_t stride) {
    const std::size_t w = std::size_t(L.w);
    const std::size_t N = bank.n;
    std::vector<uint8_t> rowFinite(std::size_t(L.h), 1);
    quorvane::parallelRange(
        0, std::size_t(L.h),
        [&](std::size_t y) {
            std::vector<float> patch(bank.taps);
            std::vector<float> r(N);
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = y * w + x;
                if (!L.hair[i]) continue;
                gaborRespondAt(plane, bank, int64_t(x), int64_t(y), patch.data(), r.data());
                peaks[i * stride] = *std::max_element(r.begin(), r.end());
                for (float v : r)
                    if (!std::isfinite(v)) rowFinite[y] = 0;
            }
        },
        2);
    L.z = floorQuantile(peaks, stride, L.hair, w * std::size_t(L.h), 0.9, 1e-6f);
    return std::find(rowFinite.begin(), rowFinite.end(), 0) == rowFinite.end();
}

// The responses of the two level rows a full-size row blends, n per pixel
// at hair pixels only. Full-size rows run downwards, so a row computed for
// one is kept while the next still reads it.
class LevelRows {
public:
    const float* at(int32_t x, int32_t y, std::size_t n) const {
        const std::size_t s = row_[0] == y ? 0 : 1;
        return values_[s].data() + std::size_t(x) * n;
    }

    // Makes rows a and b (a ≤ b) held.
    void hold(const GreyPlane& plane, const GaborBank& bank, const Level& L, int32_t a, int32_t b,
              std::vector<float>& patch) {
        for (const int32_t y : {a, b}) {
            if (row_[0] == y || row_[1] == y) continue;
            // The slot not holding the other wanted row.
            const std::size_t s = (row_[0] == a || row_[0] == b) ? 1 : 0;
            row_[s] = y;
            values_[s].resize(std::size_t(L.w) * bank.n);
            const uint8_t* hair = L.hair + std::size_t(y) * std::size_t(L.w);
            for (int32_t x = 0; x < L.w; ++x)
                if (hair[x])
                    gaborRespondAt(plane, bank, x, y, patch.data(), values_[s].data() + std::size_t(x) * bank.n);
        }
    }

private:
    int32_t row_[2] = {-1, -1};
    std::vector<float> values_[2];
};

// The corner count fixed at compile time lets the orientations run as vectors.
template <int C>
void blendCorners(const float* const* corner, const float* weight, float T, float z, std::size_t N, float* a) {
    for (std::size_t k = 0; k < N; ++k) {
        float s = 0.0f;
        for (int c = 0; c < C; ++c) s += weight[c] * corner[c][k];
        a[k] += s / T / z;
    }
}

// a_k += (Σ weight · R_k(corner)) / T / z over the level's hair corners of (x, y).
void addLevel(const Level& L, const LevelRows& rows, int32_t x, int32_t y, std::size_t N, float* a) {
    const float uf = float(L.u);
    const float gx = levelCoordinate(x, uf, L.w);
    const float gy = levelCoordinate(y, uf, L.h);
    const int32_t x0 = int32_t(gx);
    const int32_t y0 = int32_t(gy);
    const int32_t x1 = std::min(x0 + 1, L.w - 1);
    const int32_t y1 = std::min(y0 + 1, L.h - 1);
    const float fx = gx - float(x0);
    const float fy = gy - float(y0);
    const int32_t cx[4] = {x0, x1, x0, x1};
    const int32_t cy[4] = {y0, y0, y1, y1};
    const float cw[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    const float* corner[4];
    float weight[4];
    int used = 0;
    float T = 0.0f;
    for (int c = 0; c < 4; ++c) {
        if (!L.hair[std::size_t(cy[c]) * std::size_t(L.w) + std::size_t(cx[c])]) continue;
        corner[used] = rows.at(cx[c], cy[c], N);
        weight[used] = cw[c];
        T += cw[c];
        ++used;
    }
    if (!(T > 0.0f)) return;
    switch (used) {
        case 1:
            blendCorners<1>(corner, weight, T, L.z, N, a);
            break;
        case 2:
            blendCorners<2>(corner, weight, T, L.z, N, a);
            break;
        case 3:
            blendCorners<3>(corner, weight, T, L.z, N, a);
            break;
        default:
            blendCorners<4>(corner, weight, T, L.z, N, a);
            break;
    }
}

// The interpolated peak's direction, the contrast and the peak of n responses.
void reduceResponses(const float* a, std::size_t nn, float& angle, float& contrast, float& peak) {
    std::size_t o = 0;
    double sum = 0.0;
    for (std::size_t k = 0; k < nn; ++k) {
        if (a[k] > a[o]) o = k;
        sum += a[k];
    }
    const float p = a[o];
    const float mean = float(sum / double(nn));
    const float am = a[(o + nn - 1) % nn];
    const float ap = a[(o + 1) % nn];
    const float den = am - 2.0f * p + ap;
    float delta = 0.0f;
    if (std::fabs(den) > 1e-12f) delta = std::clamp((am - ap) * 0.5f / den, -0.5f, 0.5f);
    angle = float(std::fmod((double(o) + double(delta)) * kPi / double(nn) + kPi, kPi));
    contrast = p > 1e-9f ? std::clamp((p - mean) / p, 0.0f, 1.0f) : 0.0f;
    peak = p;
}

}  // namespace

void levelDirections(const RefImage& grey, const std::vector<uint8_t>& hair, int32_t n, int32_t scales, float lambda,
                     OrientationField& f) {
    const int32_t W = grey.width;
    const int32_t H = grey.height;
    const std::size_t N = std::size_t(n);
    const GaborBank bank = gaborBank(n, lambda);
    std::vector<Level> levels(static_cast<std::size_t>(scales));
    bool fullFinite = true;
    // The peaks wait in the output: the full-size level's in the angles,
    // which the bands write at every hair pixel after, and a coarser level's
    // (a quarter the size or less) in the second vector components, which
    // are zeroed again at once.
    for (int32_t l = 0; l < scales; ++l) {
        Level& L = levels[std::size_t(l)];
        L.u = int64_t(1) << std::min(l, 62);
        L.w = int32_t(std::max<int64_t>(1, W / L.u));
        L.h = int32_t(std::max<int64_t>(1, H / L.u));
        if (l > 0) L.image = resampleImage(grey, L.w, L.h);
        if (l > 0) L.ownHair = levelHairOf(hair, W, H, L);
        L.hair = l == 0 ? hair.data() : L.ownHair.data();
        float* peaks = l == 0 ? f.angle.data() : f.vectors.data() + 1;
        const std::size_t stride = l == 0 ? 1 : 2;
        const bool finite = normaliseLevel(greyPlaneOf(l == 0 ? grey : L.image), bank, L, peaks, stride);
        if (l == 0) fullFinite = finite;
        if (l > 0)
            for (std::size_t i = 0; i < std::size_t(L.w) * std::size_t(L.h); ++i) peaks[i * stride] = 0.0f;
    }
    // With every full-size response finite, its level maps each pixel onto
    // itself with weight 1 and its neighbours with weight 0, so its share is
    // R / z to the bit and needs no rows around the pixel.
    const std::size_t chunks = (std::size_t(H) + kChunkRows - 1) / kChunkRows;
    quorvane::parallelRange(
        0, chunks,
        [&](std::size_t chunk) {
            const int32_t ya = int32_t(chunk) * kChunkRows;
            const int32_t yb = std::min(H, ya + kChunkRows);
            std::vector<float> patch(bank.taps);
            std::vector<LevelRows> rows(levels.size());
            std::vector<GreyPlane> planes(levels.size());
            for (std::size_t l = 0; l < levels.size(); ++l) planes[l] = greyPlaneOf(l == 0 ? grey : levels[l].image);
            std::vector<float> a(N);
            for (int32_t y = ya; y < yb; ++y) {
                for (std::size_t l = fullFinite ? 1 : 0; l < levels.size(); ++l) {
                    const Level& L = levels[l];
                    const int32_t y0 = int32_t(levelCoordinate(y, float(L.u), L.h));
                    rows[l].hold(planes[l], bank, L, y0, std::min(y0 + 1, L.h - 1), patch);
                }
                for (int32_t x = 0; x < W; ++x) {
                    const std::size_t p = std::size_t(y) * std::size_t(W) + std::size_t(x);
                    if (!hair[p]) continue;
                    if (fullFinite) {
                        gaborRespondAt(planes[0], bank, x, y, patch.data(), a.data());
                        for (std::size_t k = 0; k < N; ++k) a[k] = a[k] / levels[0].z;
                    } else {
                        std::fill(a.begin(), a.end(), 0.0f);
                        addLevel(levels[0], rows[0], x, y, N, a.data());
                    }
                    for (std::size_t l = 1; l < levels.size(); ++l) addLevel(levels[l], rows[l], x, y, N, a.data());
                    reduceResponses(a.data(), N, f.angle[p], f.confidence[p], f.vectors[2 * p]);
                }
            }
        },
        1);
}

}  // namespace quorvane::detail
