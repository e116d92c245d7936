/*
 * Reads a field of hair directions stored as vectors at twice the angle, so a direction and its
 * opposite are one value and can be averaged. Point sampling blends such vectors and halves the
 * angle again; the picture and the masked smoothing work on the arrays directly. The curl
 * measurement builds on the sampling: it walks streamlines of one field, records how far a second
 * field deviates from them, and looks for a repeating period in that signal. Nothing here changes
 * its input fields.
 */
#include <quorvane/photos/orientation_field.h>

#include "photos/field/orientation_filters.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The bilinear sample of sampleImage over the two channels of vectors.
void sampleVectors(const OrientationField& f, float x, float y, float& vx, float& vy) {
    // Pixel centres lie at half coordinates, so x = 3.5 gives xs = 3 and reads column 3 alone,
    // while x = 4 blends columns 3 and 4 equally. The clamp makes the outer half pixel repeat the
    // border and keeps the indices inside the image.
    float xs = x - 0.5f;
    float ys = y - 0.5f;
    xs = std::clamp(xs, 0.0f, float(f.width - 1));
    ys = std::clamp(ys, 0.0f, float(f.height - 1));
    const int32_t x0 = int32_t(xs);
    const int32_t y0 = int32_t(ys);
    const int32_t x1 = std::min(x0 + 1, f.width - 1);
    const int32_t y1 = std::min(y0 + 1, f.height - 1);
    const float fx = xs - float(x0);
    const float fy = ys - float(y0);
    const std::size_t W = std::size_t(f.width);
    auto at = [&](int32_t px, int32_t py, int c) { return f.vectors[2 * (std::size_t(py) * W + std::size_t(px)) + c]; };
    for (int c = 0; c < 2; ++c) {
        const float v = ((1.0f - fx) * at(x0, y0, c) + fx * at(x1, y0, c)) * (1.0f - fy) +
                        ((1.0f - fx) * at(x0, y1, c) + fx * at(x1, y1, c)) * fy;
        (c == 0 ? vx : vy) = v;
    }
}

// The deviations along one streamline through (x, y): the side -1 walk
// reversed, then the side +1 walk.
std::vector<float> curlProfile(const OrientationField& field, const OrientationField& flow, const RefImage& mask,
                               float x, float y) {
    const int32_t W = field.width;
    const int32_t H = field.height;
    std::vector<float> walks[2];
    for (int side = 0; side < 2; ++side) {
        const float i = side == 0 ? -1.0f : 1.0f;
        float px = x;
        float py = y;
        float prevX = 0.0f;
        float prevY = 0.0f;
        for (int step = 0; step < 64; ++step) {
            if (!insideMask(mask, W, H, px, py)) break;
            float lx, ly, ls, fx, fy, fs;
            if (!flow.sample(px, py, lx, ly, ls) || !field.sample(px, py, fx, fy, fs)) break;
            if (ls < 0.05f) break;
            // The sampled direction has an arbitrary sign, so the first step fixes which way this
            // side goes; later samples are flipped to agree with the previous step, or the walk
            // could turn back on itself.
            if (step == 0) {
                prevX = i * lx;
                prevY = i * ly;
            }
            float ux = lx;
            float uy = ly;
            if (ux * prevX + uy * prevY < 0.0f) {
                ux = -ux;
                uy = -uy;
            }
            // Signed angle from the flow to the field, in radians. The field's direction has no
            // sign either, so the angle is folded by half turns into ±π/2: 170° becomes −10°. The
            // fold also cancels the flip of u, so both walks report a deviation with the same
            // sign.
            float a = std::atan2(ux * fy - uy * fx, uy * fy + ux * fx);
            if (a > float(kPi / 2)) a -= float(kPi);
            if (a < -float(kPi / 2)) a += float(kPi);
            walks[side].push_back(a);
            // u has unit length, so successive samples are one pixel apart and a lag in the
            // profile is a distance in pixels.
            px += ux;
            py += uy;
            prevX = ux;
            prevY = uy;
        }
    }
    // Both walks begin at (x, y), so a non-empty profile holds that point twice, side by side in
    // the middle.
    std::vector<float> profile(walks[0].rbegin(), walks[0].rend());
    profile.insert(profile.end(), walks[1].begin(), walks[1].end());
    return profile;
}

}  // namespace

bool OrientationField::sample(float x, float y, float& dx, float& dy, float& strength) const {
    // The negated comparisons also reject NaN coordinates.
    if (!(x >= 0.0f) || !(y >= 0.0f) || x >= float(width) || y >= float(height)) return false;
    if (vectors.size() < 2 * std::size_t(width) * std::size_t(height)) return false;
    float vx = 0.0f;
    float vy = 0.0f;
    sampleVectors(*this, x, y, vx, vy);
    // Opposing neighbours cancel in the blend, so strength drops where directions disagree. With
    // almost nothing left the angle is meaningless, and a fixed (1, 0) is returned with the tiny
    // strength; callers must check strength as well as the result.
    strength = std::sqrt(vx * vx + vy * vy);
    if (strength <= 1e-6f) {
        dx = 1.0f;
        dy = 0.0f;
    } else {
        const float theta = std::atan2(vy, vx) / 2.0f;
        dx = std::cos(theta);
        dy = std::sin(theta);
    }
    return true;
}

// Hue shows the direction over half a turn and brightness the confidence or vector length, as
// three bytes per pixel. The vector (0, −1) halves to −45°, wraps to 135°, gives h = 4.5 and so
// sector 4 with f = 0.5: (128, 0, 255) at full brightness.
std::vector<uint8_t> orientationFieldPicture(const OrientationField& field, bool fromVectors) {
    const std::size_t N = std::size_t(std::max(field.width, 0)) * std::size_t(std::max(field.height, 0));
    std::vector<uint8_t> out(3 * N, 0);
    for (std::size_t i = 0; i < N; ++i) {
        double theta = 0.0;
        double c = 0.0;
        if (fromVectors) {
            const double vx = field.vectors[2 * i];
            const double vy = field.vectors[2 * i + 1];
            theta = std::fmod(std::atan2(vy, vx) / 2.0 + kPi, kPi);
            c = std::sqrt(vx * vx + vy * vy);
        } else {
            theta = field.angle[i];
            c = field.confidence[i];
        }
        // The cap keeps an angle of π in the last sector instead of wrapping to the first. The
        // negated test below turns NaN into 0, as the one on v does, since min and clamp let NaN
        // through.
        double h = std::min(theta / kPi, 0.99999);
        if (!(h >= 0.0)) h = 0.0;
        h *= 6.0;
        const double fl = std::floor(h);
        const int sector = int(fl) % 6;
        const double f = h - fl;
        double rgb[3] = {0, 0, 0};
        switch (sector) {
            case 0:
                rgb[0] = 1, rgb[1] = f, rgb[2] = 0;
                break;
            case 1:
                rgb[0] = 1 - f, rgb[1] = 1, rgb[2] = 0;
                break;
            case 2:
                rgb[0] = 0, rgb[1] = 1, rgb[2] = f;
                break;
            case 3:
                rgb[0] = 0, rgb[1] = 1 - f, rgb[2] = 1;
                break;
            case 4:
                rgb[0] = f, rgb[1] = 0, rgb[2] = 1;
                break;
            default:
                rgb[0] = 1, rgb[1] = 0, rgb[2] = 1 - f;
                break;
        }
        double v = std::clamp(c, 0.0, 1.0);
        if (!(v >= 0.0)) v = 0.0;
        for (int k = 0; k < 3; ++k) out[3 * i + std::size_t(k)] = uint8_t(std::lround(rgb[k] * 255.0 * v));
    }
    return out;
}

// Sums the vectors and the mask with the same weights and divides, giving a weighted mean over
// hair pixels alone, so the background does not dilute strands near the mask's edge. Vectors
// outside the hair become zero; angle and confidence stay as copied.
OrientationField smoothOrientationField(const OrientationField& field, const RefImage& mask, float sigma) {
    OrientationField out = field;
    const int32_t W = field.width;
    const int32_t H = field.height;
    const std::size_t N = std::size_t(std::max(W, 0)) * std::size_t(std::max(H, 0));
    if (N == 0 || field.vectors.size() < 2 * N) return out;
    const std::vector<uint8_t> hair = maskBytes(mask, W, H);
    std::vector<float> m(N, 0.0f);
    std::vector<float> P(2 * N, 0.0f);
    for (std::size_t i = 0; i < N; ++i)
        if (hair[i]) {
            m[i] = 1.0f;
            P[2 * i] = field.vectors[2 * i];
            P[2 * i + 1] = field.vectors[2 * i + 1];
        }
    const std::vector<float> A = gaussianSum(P, W, H, 2, sigma);
    const std::vector<float> B = gaussianSum(m, W, H, 1, sigma);
    for (std::size_t i = 0; i < N; ++i) {
        if (m[i] > 0.0f && B[i] > 1e-6f) {
            out.vectors[2 * i] = A[2 * i] / B[i];
            out.vectors[2 * i + 1] = A[2 * i + 1] / B[i];
        } else {
            out.vectors[2 * i] = 0.0f;
            out.vectors[2 * i + 1] = 0.0f;
        }
    }
    return out;
}

CurlMeasures measureCurls(const OrientationField& field, const OrientationField& flow, const RefImage& mask) {
    CurlMeasures out;
    const int32_t W = field.width;
    const int32_t H = field.height;
    if (W < 1 || H < 1) return out;
    // Start points form a grid with about 40 along the longer side, but never closer than 8
    // pixels: 4096 gives a spacing of 102, 200 gives 8.
    int32_t g = std::max(W, H) / 40;
    if (g < 9) g = 8;
    std::vector<float> periods;
    std::vector<float> amplitudes;
    for (int32_t y = g / 2; y < H; y += g)
        for (int32_t x = g / 2; x < W; x += g) {
            const float px = float(x) + 0.5f;
            const float py = float(y) + 0.5f;
            if (!insideMask(mask, W, H, px, py)) continue;
            const std::vector<float> a = curlProfile(field, flow, mask, px, py);
            if (a.size() < 48) continue;
            // Counted before the tests below, so straight or irregular strands lower
            // periodicShare.
            ++out.profiles;
            const std::size_t n = a.size();
            double mu = 0.0;
            for (float v : a) mu += v;
            mu /= double(n);
            double var = 0.0;
            for (float v : a) var += (v - mu) * (v - mu);
            var /= double(n);
            // A nearly constant deviation has no wave to measure, and the autocorrelation divides
            // by var.
            if (var < 1e-6) continue;
            const std::size_t m = n / 2;
            std::vector<double> r(m + 1);
            for (std::size_t j = 0; j <= m; ++j) {
                double s = 0.0;
                for (std::size_t k = 0; k + j < n; ++k) s += (a[k + j] - mu) * (a[k] - mu);
                // Dividing by the n − j overlapping pairs keeps long lags from shrinking merely
                // because fewer samples overlap; r[0] is 1.
                r[j] = s / (double(n - j) * var);
            }
            // Correlation is high at short lags for any smooth signal, so the peak search starts
            // only after the first drop to zero or below. A sine of period 24 crosses near lag 6
            // and peaks near 24. Without a crossing j0 stays m and no peak is found.
            std::size_t j0 = m;
            for (std::size_t j = 1; j < m; ++j)
                if (r[j] <= 0.0) {
                    j0 = j;
                    break;
                }
            std::size_t found = 0;
            for (std::size_t j = j0 + 1; j < m; ++j)
                if (r[j] > r[j - 1] && r[j] >= r[j + 1]) {
                    found = j;
                    break;
                }
            if (found == 0 || found < 4 || r[found] < 0.2) continue;
            periods.push_back(float(found));
            // A sine of amplitude A has variance A² / 2, so a variance of 0.02 gives 0.2 radians.
            amplitudes.push_back(float(std::sqrt(2.0 * var)));
        }
    out.periodicShare = out.profiles ? float(periods.size()) / float(out.profiles) : 0.0f;
    out.period = medianOf(periods);
    out.amplitude = medianOf(amplitudes);
    return out;
}

}  // namespace quorvane
