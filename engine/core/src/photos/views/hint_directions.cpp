#include "photos/views/hint_directions.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace quorvane {

namespace {

// The part [t0, t1] of the segment from (px, py) by (dx, dy) inside the box,
// or false when it misses the box.
bool clipToBox(double px, double py, double dx, double dy, const double box[4], double& t0, double& t1) {
    t0 = 0.0;
    t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {px - box[0], box[2] - px, py - box[1], box[3] - py};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0.0) {
            if (q[k] < 0.0) return false;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    return t0 <= t1;
}

}  // namespace

int32_t hintWindow(float radius) {
    const float window = std::ceil(2.5f * radius);
    return window >= 0.0f && window < 1e6f ? int32_t(window) : (window >= 1e6f ? 1000000 : 0);
}

std::vector<HintSample> hintSamples(const ReferenceView& view, float scale, int32_t width, int32_t height,
                                    float radius) {
    std::vector<HintSample> samples;
    // applyHints spreads a sample over the pixels within its window of the
    // pixel it truncates to: one farther than that from every side of the
    // image adds nothing, and the stroke is walked only where it may add.
    // The box is a few pixels wider still so that rounding of the positions
    // never drops a sample that reaches the image.
    const double reach = double(hintWindow(radius)) + 1.0 + 4.0;
    const double box[4] = {-reach, -reach, double(std::max(width, 0)) + reach, double(std::max(height, 0)) + reach};
    for (const HintStroke& stroke : view.hints) {
        for (std::size_t i = 1; i < stroke.points.size(); ++i) {
            const float px = stroke.points[i - 1][0] * scale, py = stroke.points[i - 1][1] * scale;
            const float qx = stroke.points[i][0] * scale, qy = stroke.points[i][1] * scale;
            const float dx = qx - px, dy = qy - py;
            const float g = std::sqrt(dx * dx + dy * dy);
            // Also skips points that are not finite, whose count would be unbounded.
            if (!(g >= 1e-6f) || !std::isfinite(g) || g > 1e7f) continue;
            const int n = std::max(int(std::ceil(g)), 1);
            double t0 = 0.0, t1 = 1.0;
            if (!clipToBox(px, py, dx, dy, box, t0, t1)) continue;
            // Sample j lies at (j + 0.5) / n along the segment; one more on
            // each side covers the rounding of the clip.
            const int first = std::max(int(std::floor(t0 * n - 0.5)) - 1, 0);
            const int last = std::min(int(std::ceil(t1 * n - 0.5)) + 1, n - 1);
            for (int j = first; j <= last; ++j) {
                const float t = (float(j) + 0.5f) / float(n);
                samples.push_back({px + t * dx, py + t * dy, dx / g, dy / g, uint8_t(stroke.directed ? 1 : 0)});
            }
        }
    }
    if (!view.hintImage.valid() || view.hintImage.channels != 4 || width < 1 || height < 1) return samples;
    const RefImage image = resampleImage(view.hintImage, width, height);
    const std::size_t n = std::size_t(width) * std::size_t(height);
    std::vector<float> bright(n);
    std::vector<uint8_t> painted(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float* p = &image.pixels[i * 4];
        bright[i] = (p[0] + p[1] + p[2]) / 3.0f;
        painted[i] = p[3] >= 0.5f ? 1 : 0;
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(x);
            if (!painted[at]) continue;
            const float c = bright[at];
            int count = 0;
            double sxx = 0, sxy = 0, syy = 0, gx = 0, gy = 0, r = 0;
            float lo = c, hi = c;
            for (int j = -4; j <= 4; ++j)
                for (int i = -4; i <= 4; ++i) {
                    if (i * i + j * j > 16) continue;
                    const int32_t xx = x + i, yy = y + j;
                    if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                    const std::size_t k = std::size_t(yy) * std::size_t(width) + std::size_t(xx);
                    if (!painted[k]) continue;
                    const float e = bright[k] - c;
                    ++count;
                    sxx += i * i;
                    sxy += i * j;
                    syy += j * j;
                    gx += i * e;
                    gy += j * e;
                    r += std::sqrt(double(i * i + j * j)) * std::fabs(e);
                    lo = std::min(lo, bright[k]);
                    hi = std::max(hi, bright[k]);
                }
            if (count < 4) continue;
            const double phi = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
            double dx = std::cos(phi), dy = std::sin(phi);
            const double along = dx * gx + dy * gy;
            const bool directed = hi - lo > 0.05f && r > 1e-9 && std::fabs(along) > 0.3 * r;
            if (directed && along < 0.0) {
                dx = -dx;
                dy = -dy;
            }
            samples.push_back({float(x) + 0.5f, float(y) + 0.5f, float(dx), float(dy), uint8_t(directed ? 1 : 0)});
        }
    return samples;
}

void applyHints(PreparedView& view, const std::vector<HintSample>& samples, float radius, float lineRadius) {
    if (samples.empty()) return;
    const int32_t w = view.width, h = view.height;
    const std::size_t n = std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0));
    std::vector<float> lineSum(2 * n, 0.0f), lineWeight(n, 0.0f), dirSum(2 * n, 0.0f), dirWeight(n, 0.0f);
    const float a = radius, b = lineRadius;
    const int32_t e = hintWindow(a);
    for (const HintSample& s : samples) {
        if (!(std::fabs(s.x) < 1e9f) || !(std::fabs(s.y) < 1e9f)) continue;
        const int64_t X = int64_t(s.x), Y = int64_t(s.y);
        const int64_t x0 = std::max<int64_t>(X - e, 0), x1 = std::min<int64_t>(X + e, w - 1);
        const int64_t y0 = std::max<int64_t>(Y - e, 0), y1 = std::min<int64_t>(Y + e, h - 1);
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x) {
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
    if (view.field && view.field->width == w && view.field->height == h && view.field->vectors.size() >= 2 * n) {
        auto hinted = std::make_shared<OrientationField>(*view.field);
        for (std::size_t i = 0; i < n; ++i) {
            const float lx = lineSum[2 * i], ly = lineSum[2 * i + 1];
            const float len = std::sqrt(lx * lx + ly * ly);
            if (!(lineWeight[i] > 1e-6f) || !(len > 1e-6f)) continue;
            const float wgt = std::min(lineWeight[i] / std::max(b, 1.0f), 1.0f);
            hinted->vectors[2 * i] = wgt * (lx / len) + (1.0f - wgt) * hinted->vectors[2 * i];
            hinted->vectors[2 * i + 1] = wgt * (ly / len) + (1.0f - wgt) * hinted->vectors[2 * i + 1];
        }
        view.field = std::move(hinted);
    }
    view.hintDirections.assign(3 * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const float dx = dirSum[2 * i], dy = dirSum[2 * i + 1];
        const float len = std::sqrt(dx * dx + dy * dy);
        if (!(len > 1e-6f)) continue;
        view.hintDirections[3 * i] = dx / len;
        view.hintDirections[3 * i + 1] = dy / len;
        view.hintDirections[3 * i + 2] =
            std::min(dirWeight[i] / std::max(a, 1.0f), 1.0f) * std::min(len / std::max(dirWeight[i], 1e-6f), 1.0f);
    }
}

}  // namespace quorvane
