#include <quorvane/orientation_field.h>

#include "photos/orientation_filters.h"

#include <quorvane/parallel.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

constexpr double kPi = 3.14159265358979323846;

// 1 where the (stretched) mask is hair; all 1 without a mask.
std::vector<uint8_t> hairBytesOf(const RefImage& mask, int32_t W, int32_t H) { return maskBytes(mask, W, H); }

// Grey outside the hair from the hair around it, so the filters never see
// the backdrop's edge.
void fillBackdrop(std::vector<float>& g, const std::vector<uint8_t>& hair, int32_t W, int32_t H, float lambda) {
    const std::size_t N = g.size();
    double sum = 0.0;
    std::size_t count = 0;
    std::vector<float> gh(N, 0.0f);
    std::vector<float> m(N, 0.0f);
    for (std::size_t i = 0; i < N; ++i)
        if (hair[i]) {
            sum += g[i];
            ++count;
            gh[i] = g[i];
            m[i] = 1.0f;
        }
    const float t = count ? float(sum / double(count)) : 0.5f;
    const std::vector<float> b1 = gaussianSum(gh, W, H, 1, 2.0f * lambda);
    const std::vector<float> b2 = gaussianSum(m, W, H, 1, 2.0f * lambda);
    const std::vector<float> b3 = gaussianSum(gh, W, H, 1, 8.0f * lambda);
    const std::vector<float> b4 = gaussianSum(m, W, H, 1, 8.0f * lambda);
    for (std::size_t i = 0; i < N; ++i) {
        if (hair[i]) continue;
        if (b2[i] > 0.05f)
            g[i] = b1[i] / b2[i];
        else if (b4[i] > 0.02f)
            g[i] = b3[i] / b4[i];
        else
            g[i] = t;
    }
}

bool allFinite(const std::vector<float>& values, std::size_t rows) {
    const std::size_t per = rows ? values.size() / rows : 0;
    std::vector<uint8_t> rowFinite(rows, 1);
    parallelRange(
        0, rows,
        [&](std::size_t r) {
            for (std::size_t i = r * per; i < (r + 1) * per; ++i)
                if (!std::isfinite(values[i])) {
                    rowFinite[r] = 0;
                    return;
                }
        },
        8);
    return std::find(rowFinite.begin(), rowFinite.end(), 0) == rowFinite.end();
}

// Every level's normalised responses summed, n per full-size pixel.
std::vector<float> accumulateLevels(const RefImage& grey, const std::vector<uint8_t>& hair, int32_t n, int32_t scales,
                                    float lambda) {
    std::vector<float> acc;
    const int32_t W = grey.width;
    const int32_t H = grey.height;
    const std::size_t N = std::size_t(n);
    for (int32_t l = 0; l < scales; ++l) {
        const int64_t u = int64_t(1) << std::min(l, 62);
        const int32_t w = int32_t(std::max<int64_t>(1, W / u));
        const int32_t h = int32_t(std::max<int64_t>(1, H / u));
        const RefImage level = l == 0 ? grey : resampleImage(grey, w, h);
        std::vector<uint8_t> levelHair(std::size_t(w) * std::size_t(h), 0);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                if (hair[std::size_t(y) * std::size_t(W) + std::size_t(x)]) {
                    const int64_t lx = std::min<int64_t>(x / u, w - 1);
                    const int64_t ly = std::min<int64_t>(y / u, h - 1);
                    levelHair[std::size_t(ly) * std::size_t(w) + std::size_t(lx)] = 1;
                }
        std::vector<float> R = gaborResponses(level, levelHair, n, lambda);
        std::vector<float> levelPeak(levelHair.size(), 0.0f);
        parallelRange(
            0, std::size_t(h),
            [&](std::size_t ly) {
                for (std::size_t i = ly * std::size_t(w); i < (ly + 1) * std::size_t(w); ++i)
                    if (levelHair[i])
                        levelPeak[i] = *std::max_element(R.begin() + std::ptrdiff_t(i * N),
                                                         R.begin() + std::ptrdiff_t((i + 1) * N));
            },
            8);
        std::vector<float> peaks;
        for (std::size_t i = 0; i < levelHair.size(); ++i)
            if (levelHair[i]) peaks.push_back(levelPeak[i]);
        float z = quantileOf(std::move(peaks), 0.9);
        if (!(z > 1e-6f)) z = 1e-6f;
        if (l == 0 && allFinite(R, std::size_t(h))) {
            // The full-size level maps each pixel onto itself with weight 1
            // and its neighbours with weight 0, so its share is R / z to the
            // bit; taken in place, it saves a buffer of W · H · n floats.
            parallelRange(
                0, std::size_t(H),
                [&](std::size_t y) {
                    for (std::size_t p = y * std::size_t(W); p < (y + 1) * std::size_t(W); ++p)
                        if (hair[p])
                            for (std::size_t k = 0; k < N; ++k) R[p * N + k] = R[p * N + k] / z;
                },
                8);
            acc = std::move(R);
            continue;
        }
        // W · H · n passes 2^31 on large photos: sized in 64 bits.
        if (acc.empty()) acc.assign(std::size_t(W) * std::size_t(H) * N, 0.0f);
        const float uf = float(u);
        parallelRange(
            0, std::size_t(H),
            [&](std::size_t yu) {
                const int32_t y = int32_t(yu);
                for (int32_t x = 0; x < W; ++x) {
                    const std::size_t p = yu * std::size_t(W) + std::size_t(x);
                    if (!hair[p]) continue;
                    const float gx = std::clamp((float(x) + 0.5f) / uf - 0.5f, 0.0f, float(w - 1));
                    const float gy = std::clamp((float(y) + 0.5f) / uf - 0.5f, 0.0f, float(h - 1));
                    const int32_t x0 = int32_t(gx);
                    const int32_t y0 = int32_t(gy);
                    const int32_t x1 = std::min(x0 + 1, w - 1);
                    const int32_t y1 = std::min(y0 + 1, h - 1);
                    const float fx = gx - float(x0);
                    const float fy = gy - float(y0);
                    const int32_t cx[4] = {x0, x1, x0, x1};
                    const int32_t cy[4] = {y0, y0, y1, y1};
                    const float cw[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                    std::size_t corner[4];
                    float weight[4];
                    int used = 0;
                    float T = 0.0f;
                    for (int c = 0; c < 4; ++c) {
                        const std::size_t li = std::size_t(cy[c]) * std::size_t(w) + std::size_t(cx[c]);
                        if (!levelHair[li]) continue;
                        corner[used] = li;
                        weight[used] = cw[c];
                        T += cw[c];
                        ++used;
                    }
                    if (!(T > 0.0f)) continue;
                    float* a = acc.data() + p * N;
                    for (std::size_t k = 0; k < N; ++k) {
                        float s = 0.0f;
                        for (int c = 0; c < used; ++c) s += weight[c] * R[corner[c] * N + k];
                        a[k] += s / T / z;
                    }
                }
            },
            8);
    }
    return acc;
}

void edgeFade(OrientationField& f, const std::vector<uint8_t>& hair, float fade, float lambda) {
    const int32_t W = f.width;
    const int32_t H = f.height;
    const std::size_t Ws = std::size_t(W);
    std::vector<float> D(hair.size());
    for (std::size_t i = 0; i < hair.size(); ++i) D[i] = hair[i] ? 1e9f : 0.0f;
    auto at = [&](int32_t x, int32_t y) -> float& { return D[std::size_t(y) * Ws + std::size_t(x)]; };
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            float d = at(x, y);
            if (x > 0) d = std::min(d, at(x - 1, y) + 1.0f);
            if (y > 0) {
                d = std::min(d, at(x, y - 1) + 1.0f);
                if (x > 0) d = std::min(d, at(x - 1, y - 1) + 1.4142f);
                if (x + 1 < W) d = std::min(d, at(x + 1, y - 1) + 1.4142f);
            }
            at(x, y) = d;
        }
    for (int32_t y = H - 1; y >= 0; --y)
        for (int32_t x = W - 1; x >= 0; --x) {
            float d = at(x, y);
            if (x + 1 < W) d = std::min(d, at(x + 1, y) + 1.0f);
            if (y + 1 < H) {
                d = std::min(d, at(x, y + 1) + 1.0f);
                if (x + 1 < W) d = std::min(d, at(x + 1, y + 1) + 1.4142f);
                if (x > 0) d = std::min(d, at(x - 1, y + 1) + 1.4142f);
            }
            at(x, y) = d;
        }
    const float span = fade * lambda;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const std::size_t p = std::size_t(y) * Ws + std::size_t(x);
            if (!hair[p]) continue;
            const float border = float(std::min(std::min(x + 1, y + 1), std::min(W - x, H - y)));
            const float d = std::min(D[p], border);
            const float k = std::clamp((d - 1.0f) / span, 0.0f, 1.0f);
            if (k < 1.0f) {
                f.confidence[p] *= k;
                f.vectors[2 * p] *= k;
                f.vectors[2 * p + 1] *= k;
            }
        }
}

void smoothVectors(OrientationField& f, const std::vector<uint8_t>& hair, float sigma) {
    const int32_t W = f.width;
    const int32_t H = f.height;
    const std::size_t Ws = std::size_t(W);
    double rd = std::ceil(2.5 * double(sigma));
    rd = std::min(rd, double(std::max(W, H)));
    const int64_t r = int64_t(rd);
    std::vector<float> w(std::size_t(2 * r + 1));
    for (int64_t i = -r; i <= r; ++i)
        w[std::size_t(i + r)] = float(std::exp(-double(i * i) / (2.0 * double(sigma) * double(sigma))));
    // Three sums per pixel: w·vx, w·vy and w, over hair taps only.
    std::vector<float> rows(f.vectors.size() / 2 * 3, 0.0f);
    parallelRange(
        0, std::size_t(H),
        [&](std::size_t y) {
            for (int64_t x = 0; x < W; ++x) {
                float sx = 0.0f, sy = 0.0f, sw = 0.0f;
                const int64_t lo = std::max<int64_t>(-r, -x);
                const int64_t hi = std::min<int64_t>(r, W - 1 - x);
                for (int64_t i = lo; i <= hi; ++i) {
                    const std::size_t q = y * Ws + std::size_t(x + i);
                    if (!hair[q]) continue;
                    const float wi = w[std::size_t(i + r)];
                    sx += wi * f.vectors[2 * q];
                    sy += wi * f.vectors[2 * q + 1];
                    sw += wi;
                }
                float* dst = rows.data() + (y * Ws + std::size_t(x)) * 3;
                dst[0] = sx;
                dst[1] = sy;
                dst[2] = sw;
            }
        },
        8);
    std::vector<float> out(f.vectors.size(), 0.0f);
    parallelRange(
        0, std::size_t(H),
        [&](std::size_t yu) {
            const int64_t y = int64_t(yu);
            const int64_t lo = std::max<int64_t>(-r, -y);
            const int64_t hi = std::min<int64_t>(r, H - 1 - y);
            for (std::size_t x = 0; x < Ws; ++x) {
                const std::size_t p = yu * Ws + x;
                if (!hair[p]) continue;
                float sx = 0.0f, sy = 0.0f, sw = 0.0f;
                for (int64_t i = lo; i <= hi; ++i) {
                    const float wi = w[std::size_t(i + r)];
                    const float* src = rows.data() + (std::size_t(y + i) * Ws + x) * 3;
                    sx += wi * src[0];
                    sy += wi * src[1];
                    sw += wi * src[2];
                }
                if (sw > 1e-6f) {
                    out[2 * p] = sx / sw;
                    out[2 * p + 1] = sy / sw;
                }
            }
        },
        8);
    f.vectors = std::move(out);
}

}  // namespace

namespace detail {

void fillWeakVectors(OrientationField& f, const std::vector<uint8_t>& hair, const OrientationFieldSettings& s) {
    const int32_t W = f.width;
    const int32_t H = f.height;
    const std::size_t N = hair.size();
    const float lambda = s.wavelength;
    std::vector<float> V(2 * N, 0.0f);
    std::vector<float> m(N, 0.0f);
    std::vector<float> k(N, 0.0f);
    for (std::size_t i = 0; i < N; ++i) {
        if (!hair[i]) continue;
        m[i] = 1.0f;
        if (f.confidence[i] >= s.minConfidence) {
            k[i] = 1.0f;
            V[2 * i] = f.vectors[2 * i];
            V[2 * i + 1] = f.vectors[2 * i + 1];
        }
    }
    const std::vector<float> V2 = gaussianSum(V, W, H, 2, 2.0f * lambda);
    const std::vector<float> m2 = gaussianSum(m, W, H, 1, 2.0f * lambda);
    const std::vector<float> k2 = gaussianSum(k, W, H, 1, 2.0f * lambda);
    const std::vector<float> V6 = gaussianSum(V, W, H, 2, 6.0f * lambda);
    const std::vector<float> m6 = gaussianSum(m, W, H, 1, 6.0f * lambda);
    for (std::size_t i = 0; i < N; ++i) {
        if (!hair[i] || f.confidence[i] >= s.minConfidence) continue;
        // Divided by the hair weight: fewer confident neighbours, a weaker fill.
        if (k2[i] > 0.25f * m2[i] && m2[i] > 1e-6f) {
            f.vectors[2 * i] = V2[2 * i] / m2[i];
            f.vectors[2 * i + 1] = V2[2 * i + 1] / m2[i];
        } else if (m6[i] > 1e-6f) {
            f.vectors[2 * i] = V6[2 * i] / m6[i];
            f.vectors[2 * i + 1] = V6[2 * i + 1] / m6[i];
        }
    }
}

}  // namespace detail

OrientationField orientationField(const RefImage& input, const RefImage& mask, const OrientationFieldSettings& s) {
    const float lambda = s.wavelength;
    gaborRadius(lambda);
    const RefImage greyCopy = input.channels > 1 ? greyImage(input) : RefImage{};
    const RefImage& source = input.channels > 1 ? greyCopy : input;
    const int32_t W = std::max(source.width, 0);
    const int32_t H = std::max(source.height, 0);
    const std::size_t N = std::size_t(W) * std::size_t(H);
    if (s.orientations > kMaxOrientations)
        throw std::invalid_argument("orientationField: the orientation count must be at most " +
                                    std::to_string(kMaxOrientations));
    const int32_t n = std::max(s.orientations, 4);
    const int32_t S = std::max(s.scales, 1);
    OrientationField f;
    f.width = W;
    f.height = H;
    f.angle.assign(N, 0.0f);
    f.confidence.assign(N, 0.0f);
    f.vectors.assign(2 * N, 0.0f);
    if (N == 0 || source.pixels.size() < N) return f;

    const bool hasMask = mask.valid();
    const std::vector<uint8_t> hair = hairBytesOf(mask, W, H);
    RefImage grey;
    grey.width = W;
    grey.height = H;
    grey.channels = 1;
    grey.pixels.assign(source.pixels.begin(), source.pixels.begin() + std::ptrdiff_t(N));
    if (hasMask) fillBackdrop(grey.pixels, hair, W, H, lambda);

    const std::size_t nn = std::size_t(n);
    std::vector<float> acc = accumulateLevels(grey, hair, n, S, lambda);

    std::vector<float> contrast(N, 0.0f);
    std::vector<float> peak(N, 0.0f);
    parallelRange(
        0, std::size_t(H),
        [&](std::size_t y) {
            for (std::size_t i = y * std::size_t(W); i < (y + 1) * std::size_t(W); ++i) {
                if (!hair[i]) continue;
                const float* a = acc.data() + i * nn;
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
                f.angle[i] = float(std::fmod((double(o) + double(delta)) * kPi / double(nn) + kPi, kPi));
                contrast[i] = p > 1e-9f ? std::clamp((p - mean) / p, 0.0f, 1.0f) : 0.0f;
                peak[i] = p;
            }
        },
        8);
    std::vector<float> hairContrasts;
    std::vector<float> hairPeaks;
    for (std::size_t i = 0; i < N; ++i)
        if (hair[i]) {
            hairContrasts.push_back(contrast[i]);
            hairPeaks.push_back(peak[i]);
        }
    acc = std::vector<float>();
    float qc = quantileOf(std::move(hairContrasts), 0.75);
    float qp = quantileOf(std::move(hairPeaks), 0.5);
    if (!(qc > 1e-6f)) qc = 1e-6f;
    if (!(qp > 1e-6f)) qp = 1e-6f;
    parallelRange(
        0, std::size_t(H),
        [&](std::size_t y) {
            for (std::size_t i = y * std::size_t(W); i < (y + 1) * std::size_t(W); ++i) {
                if (!hair[i]) continue;
                const float c = std::min(contrast[i] / qc, 1.0f) * std::min(peak[i] / (0.5f * qp), 1.0f);
                f.confidence[i] = c;
                const double a2 = 2.0 * double(f.angle[i]);
                f.vectors[2 * i] = float(double(c) * std::cos(a2));
                f.vectors[2 * i + 1] = float(double(c) * std::sin(a2));
            }
        },
        8);
    if (hasMask && s.edgeFade > 0.0f) edgeFade(f, hair, s.edgeFade, lambda);
    if (s.fillWeak) detail::fillWeakVectors(f, hair, s);
    if (s.smoothSigma > 0.0f) smoothVectors(f, hair, s.smoothSigma);
    return f;
}

}  // namespace quorvane
